#include "engine/timers.h"

#include "engine/control_ids.h"
#include "engine/login_pass.h"

namespace tavrel {

void dispatchTimer(EngineContext& context, int timerId) {
    // The token first: once the logout has bumped the run number engineRunning already reads 0,
    // so a tick that was under way when the timers were killed starts nothing.
    const RunToken token = context.currentRun();
    if (!token.state || token.state->engineRunning.load() != 1) return;
    switch (timerId) {
    case ids::kPassTimer:
        // A pass still walking the accounts keeps the slot: this tick is skipped rather than
        // starting a second pass over the same accounts.
        if (!context.takePassSlot(token, false)) return;
        startLoginPass(context, token);
        return;
    case ids::kCoinTimer:
    case ids::kSalaryTimer:
        if (const auto& claim = context.options.launchers.claim) claim(context, token, timerId);
        return;
    default: return;
    }
}

}  // namespace tavrel
