#include "engine/login_pass.h"

#include <chrono>

#include "codec/url.h"

namespace tavrel {

std::u16string loginBody(const CAcc& account) {
    return u"name=" + urlEncode(account.name) + u"&pass=" + urlEncode(account.password);
}

void startLoginPass(EngineContext& context, const RunToken& token, PassSlot slot) {
    context.spawnPass("login-pass", runLoginPass(context, token, std::move(slot)));
}

Task<void> runLoginPass(EngineContext& context, RunToken token, PassSlot slot) {
    // The slot goes back on every way out (a pass that died never blocks the next ticks), and
    // only the slot this pass took: a later pass that took it meanwhile keeps it.
    const PassContext pass(context, token, "login-pass", PassContext::Backoff::none);
    PassState state;
    const std::size_t count = pass.run().accountCount();
    bool current = true;
    const auto began = std::chrono::steady_clock::now();
    pass.run().counters.passBegan();
    // No pause between accounts: a pass lasts as long as its exchanges.
    for (std::size_t i = 0; current && i < count; ++i) current = co_await presenceStep(pass, i, state);
    for (std::size_t i = 0; current && i < count; ++i) current = co_await loginStep(pass, i, state);
    if (current) co_await discoverMissing(pass, state);
    pass.run().counters.passEnded(std::chrono::steady_clock::now() - began);
    // The walks are over: a tick may start the next pass while this one starts the workers.
    slot.release();
    co_await endPass(pass, state);
}

}  // namespace tavrel
