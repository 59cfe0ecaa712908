#pragma once
// Failover (the run's RunChoices::failover, off by default): the accounts of a connection that has been
// down for long log in over a spare connection, one that no group travels over. Only at a login:
// a session never changes its address while it lasts, and an account goes home again at its
// first login after its own connection came back.
#include "engine/pass_context.h"

namespace tavrel {

// Before an offline account's login: picks the connection its new session travels over.
void routeLogin(const AccountStep& step);
// Before an online account's save point: when the line its session travels over is down (its own
// for long, or the spare it is on) and its next login would go over another line that is up, its
// session is given up (the account is shown offline and logs in over that line in this pass's
// login walk). True when it was; call while no report scope is held.
bool leaveDownLine(const AccountStep& step);

}  // namespace tavrel
