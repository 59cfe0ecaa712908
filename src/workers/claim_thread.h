#pragma once
// The salary and coin claims: one short pass over the accounts per timer tick, one log entry,
// and the timer re-armed for the next pass.
#include "engine/engine_context.h"

namespace tavrel {

// What a claim pass starts with; the pass owns it.
struct ClaimArgs {
    EngineContext* context = nullptr;
    RunToken token;
    int timerId = 0;  // 100000001 coin claim, 100000002 salary claim
};

// Stops its timer, claims for every online account, logs under "工资金币" and re-arms the
// timer. A pass whose run has ended writes nothing more and re-arms nothing.
Task<void> claimPass(ClaimArgs args);

// Starts one claim pass on the loop (the claim launcher).
void startClaimPass(EngineContext& context, const RunToken& token, int timerId);

}  // namespace tavrel
