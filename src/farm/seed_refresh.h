#pragma once
// The seed refresh: sweeps over the online accounts sending the refresh request to the farm
// pages whose switch and task are on; every 1866th sweep (the first included) reads the stock.
#include <cstddef>

#include "engine/engine_context.h"

namespace tavrel {

// Sweeps numbered 0 read the answers; the counter wraps after this many sweeps.
inline constexpr int kRefreshSweepCycle = 1866;

// Sweeps until the run ends.
Task<void> runSeedRefresh(EngineContext& context, RunToken token);

}  // namespace tavrel
