#include "engine/timers.h"

#include "engine/control_ids.h"
#include "engine/login_pass.h"

namespace tavrel {

void dispatchTimer(EngineContext& context, int timerId) {
    // A tick that was under way as the run ended (the logout kills the timers only after that)
    // finds the token stale and starts nothing.
    const RunToken token = context.currentRun();
    if (!token.state || !token.current() || token.state->engineRunning.load() != 1) return;
    switch (timerId) {
    case ids::kPassTimer: {
        // A pass still walking the accounts keeps the slot: this tick is skipped rather than
        // starting a second pass over the same accounts.
        PassSlot slot = context.takePassSlot(token, false);
        if (!slot) return;
        startLoginPass(context, token, std::move(slot));
        return;
    }
    case ids::kCoinTimer:
    case ids::kSalaryTimer:
        if (const auto& claim = context.options.launchers.claim) claim(context, token, timerId);
        return;
    default: return;
    }
}

}  // namespace tavrel
