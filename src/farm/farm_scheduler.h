#pragma once
// The farm scheduler: every checkInterval minutes one pass per online account and chosen farm
// kind, never a second pass of an account and kind while its previous one still runs.
#include <chrono>

#include "engine/engine_context.h"
#include "engine/run_plan.h"

namespace tavrel {

// Thread routine; ends when the run ends.
void runFarmScheduler(EngineContext& context, const RunToken& token);

// Starters for the wiring: the scheduler at normal priority, the seed refresh below normal.
void startFarmScheduler(EngineContext& context, const RunToken& token);
void startSeedRefresh(EngineContext& context, const RunToken& token);

}  // namespace tavrel
