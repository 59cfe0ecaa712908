#include "engine/login_pass.h"

#include <chrono>
#include <functional>

#include "codec/url.h"
#include "engine/address_walks.h"
#include "engine/live_change.h"

namespace tavrel {

std::u16string loginBody(const CAcc& account) {
    return u"name=" + urlEncode(account.name) + u"&pass=" + urlEncode(account.password);
}

void startLoginPass(EngineContext& context, const RunToken& token, PassSlot slot) {
    context.spawnPass("login-pass", runLoginPass(context, token, std::move(slot)));
}

namespace {

// No pause between accounts: a pass lasts as long as its exchanges.
Task<void> bothWalks(const PassContext& pass, const AccountWalk& walk, PassState& state, bool& current) {
    const std::function<Task<bool>(std::size_t)> presence = [&](std::size_t i) { return presenceStep(pass, i, state); };
    const std::function<Task<bool>(std::size_t)> login = [&](std::size_t i) { return loginStep(pass, i, state); };
    // `current` is shared with the walks beside this one: a run that ended stops them all.
    if (!current) co_return;
    const bool presenceWent = co_await inTurn(pass, walk, presence);
    current = current && presenceWent;
    if (!current) co_return;
    const bool loginWent = co_await inTurn(pass, walk, login);
    current = current && loginWent;
}

}  // namespace

Task<void> runLoginPass(EngineContext& context, RunToken token, PassSlot slot) {
    // The slot goes back on every way out (a pass that died never blocks the next ticks), and
    // only the slot this pass took: a later pass that took it meanwhile keeps it.
    const PassContext pass(context, token, "login-pass", PassContext::Backoff::none);
    PassState state;
    const std::size_t count = pass.run().accountCount();
    bool current = true;
    const auto began = std::chrono::steady_clock::now();
    pass.run().counters.passBegan();
    const std::vector<AccountWalk> walks = addressWalks(pass, allAccounts(pass.run()));
    // Walks side by side would meet the users' tasks in another order, and the first verified
    // login (which runs the discovery) could come before every job was known.
    if (walks.size() > 1 && pass.run().farmPagesDiscovered.load() == 0) {
        const auto scope = pass.scope();
        for (std::size_t i = 0; scope && i < count; ++i) collectJobs(pass, i, state);
    }
    co_await sideBySide(walks, [&](const AccountWalk& walk) { return bothWalks(pass, walk, state, current); });
    if (current) co_await discoverMissing(pass, state);
    pass.run().counters.passEnded(std::chrono::steady_clock::now() - began);
    // The walks' steps are over: removed accounts a step still held can go now.
    reclaimRemoved(context, token);
    // The walks are over: a tick may start the next pass while this one starts the workers.
    slot.release();
    co_await endPass(pass, state);
}

}  // namespace tavrel
