#pragma once
// Failover (the run's RunChoices::failover, off by default): the accounts of a connection that has been
// down for long log in over a spare connection, one that no group travels over. Only at a login:
// a session never changes its address while it lasts, and an account goes home again at its
// first login after its own connection came back.
#include "engine/pass_context.h"

namespace tavrel {

// Before an offline account's login: picks the connection its new session travels over.
void routeLogin(const AccountStep& step);
// Before an online account's save point: when its own connection has been down for long and a
// spare is up, its session there is given up (the account is shown offline and logs in over the
// spare in this pass's login walk). True when it was; call while no report scope is held.
bool leaveForSpare(const AccountStep& step);

}  // namespace tavrel
