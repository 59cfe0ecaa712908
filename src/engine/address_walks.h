#pragma once
// Walks that go account by account, as one walk over the whole list or, with walks per address
// chosen (the run's RunChoices::walksPerAddress), as one walk per connection side by side: within a
// connection the accounts keep their order and pauses, and one slow address no longer holds up
// the accounts of another.
#include <cstddef>
#include <functional>
#include <vector>

#include "engine/pass_context.h"

namespace tavrel {

using AccountWalk = std::vector<std::size_t>;

// Accounts `accounts` (list order) as the walks go through them: all in one walk, or one walk
// per connection in the order of the connections' first accounts.
std::vector<AccountWalk> addressWalks(bool perAddress, const RunState& run, const AccountWalk& accounts);
inline std::vector<AccountWalk> addressWalks(const PassContext& pass, const AccountWalk& accounts) {
    return addressWalks(pass.run().plan().choices.walksPerAddress, pass.run(), accounts);
}
// The connection that carries account i's exit request: the direct one, or with walks per address
// the account's own, so that the walks' exits do not all leave from one address at once.
int exitConnection(bool perAddress, const RunState& run, std::size_t i);

// Every account of the run, in list order.
AccountWalk allAccounts(const RunState& run);

// The connection whose accounts one of addressWalks' walks holds; -1 for the one walk over all.
int walkConnection(const RunState& run, const AccountWalk& walk);
// The accounts of the run now on `connection` (-1: all), in list order. A walk that lasts the
// run takes them anew each round: live changes add accounts.
AccountWalk accountsOn(const RunState& run, int connection);

// Takes `step` to the accounts of `walk` one by one, in their order, while it returns true (the
// run goes on). Once an exchange of the pass over an address has timed out, that address's
// remaining accounts wait until the others' have had their step: one hung address does not hold
// up the rest of a single walk for a time-out per account. Every account gets its step.
Task<bool> inTurn(const PassContext& pass, const AccountWalk& walk, const std::function<Task<bool>(std::size_t)>& step);

// Runs `walk` over each of the walks side by side on the loop and returns when all have ended.
// `walk` must outlive the call (its coroutines run while this one waits).
Task<void> sideBySide(const std::vector<AccountWalk>& walks, std::function<Task<void>(const AccountWalk&)> walk);

}  // namespace tavrel
