/*
 * Splits a run's accounts into walks by connection and drives coroutines over them. Within a walk
 * the steps follow one another, while separate walks are awaited together.
 */
#include "engine/address_walks.h"

#include <asio/experimental/awaitable_operators.hpp>

namespace tavrel {
namespace {

// Joins the walks by recursion: three become w0 && (w1 && w2), which ends when all have ended. The
// references stay valid because sideBySide is suspended meanwhile. The caller rules out an empty
// list, as walks[first] is read unchecked.
Task<void> fromWalk(const std::vector<AccountWalk>& walks, const std::function<Task<void>(const AccountWalk&)>& walk,
                    std::size_t first) {
    using asio::experimental::awaitable_operators::operator&&;
    if (first + 1 >= walks.size()) {
        co_await walk(walks[first]);
        co_return;
    }
    co_await (walk(walks[first]) && fromWalk(walks, walk, first + 1));
}

}  // namespace

int exitConnection(bool perAddress, const RunState& run, std::size_t i) {
    return perAddress ? run.connectionOfAccount(i) : 0;
}

AccountWalk allAccounts(const RunState& run) {
    AccountWalk all(run.accountCount());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    return all;
}

int walkConnection(const RunState& run, const AccountWalk& walk) {
    return run.plan().choices.walksPerAddress && !walk.empty() ? run.connectionOf(run.groupOf(walk.front())) : -1;
}

AccountWalk accountsOn(const RunState& run, int connection) {
    AccountWalk on;
    for (std::size_t i = 0; i < run.accountCount(); ++i)
        if (connection < 0 || run.connectionOf(run.groupOf(i)) == connection) on.push_back(i);
    return on;
}

// Accounts 0 to 3 on connections 2, 0, 2, 1 give the walks {0, 2}, {1} and {3}.
std::vector<AccountWalk> addressWalks(bool perAddress, const RunState& run, const AccountWalk& accounts) {
    if (!perAddress) return {accounts};
    std::vector<AccountWalk> walks;
    std::vector<int> connections;  // of each walk
    for (const std::size_t i : accounts) {
        const int connection = run.connectionOf(run.groupOf(i));
        std::size_t w = 0;
        while (w < connections.size() && connections[w] != connection) ++w;
        if (w == connections.size()) {
            connections.push_back(connection);
            walks.emplace_back();
        }
        walks[w].push_back(i);
    }
    // An empty account list still yields one empty walk, as it does without splitting.
    if (walks.empty()) walks.emplace_back();
    return walks;
}

Task<bool> inTurn(const PassContext& pass, const AccountWalk& walk,
                  const std::function<Task<bool>(std::size_t)>& step) {
    AccountWalk later;
    for (const std::size_t i : walk) {
        // Asked afresh before each account, so a time-out during one step already defers later
        // accounts on that connection.
        if (pass.timedOutOn(pass.run().connectionOfAccount(i))) {
            later.push_back(i);
            continue;
        }
        const bool current = co_await step(i);
        if (!current) co_return false;
    }
    // No time-out check here, so deferred accounts are not put off twice; a false from any step
    // still ends the walk before the rest get theirs.
    for (const std::size_t i : later) {
        const bool current = co_await step(i);
        if (!current) co_return false;
    }
    co_return true;
}

// Taking the function by value keeps it in this coroutine's frame for as long as the walks use it.
Task<void> sideBySide(const std::vector<AccountWalk>& walks, std::function<Task<void>(const AccountWalk&)> walk) {
    if (walks.empty()) co_return;
    co_await fromWalk(walks, walk, 0);
}

}  // namespace tavrel
