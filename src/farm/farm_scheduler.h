#pragma once
// The farm scheduler: every checkInterval minutes one pass per online account and chosen farm
// kind, never a second pass of an account and kind while its previous one still runs. Each sweep
// takes the list as it is then (live changes add accounts).
#include <chrono>

#include "engine/engine_context.h"
#include "engine/run_plan.h"

namespace tavrel {

// Sweeps until the run ends, starting the farm passes on the loop. A pass still running when
// its next sweep comes is skipped, counted and said once in the account's row.
Task<void> runFarmScheduler(EngineContext& context, RunToken token);

// Starters for the wiring: the scheduler and the seed refresh, on the loop.
void startFarmScheduler(EngineContext& context, const RunToken& token);
void startSeedRefresh(EngineContext& context, const RunToken& token);

}  // namespace tavrel
