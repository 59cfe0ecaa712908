#pragma once
// The one place where the workers of a run are started: the salary and coin claims, the seed
// refresh, the work job, the farm scheduler and the user tasks. The first login pass calls these
// starters at its end, in the order and under the conditions of beginRunning (pass_end.cpp); the
// timer ticks of the claims call `claim`. Each starter starts its thread through
// EngineContext::startEngineThread and gives it the run token, so that the worker stops acting
// once its run has ended.
#include <functional>

#include "settings/records.h"

namespace tavrel {

class EngineContext;
struct RunToken;

struct WorkerLaunchers {
    // Claim thread for timer 100000001 (coin claim) or 100000002 (salary claim).
    std::function<void(EngineContext&, const RunToken&, int timerId)> claim;
    // Seed refresh thread, priority below normal.
    std::function<void(EngineContext&, const RunToken&)> seedRefresh;
    // Work job thread, priority below normal.
    std::function<void(EngineContext&, const RunToken&)> workJob;
    // Farm scheduler thread, normal priority.
    std::function<void(EngineContext&, const RunToken&)> farmScheduler;
    // One user task thread, normal priority, with its own copy of the task.
    std::function<void(EngineContext&, const RunToken&, const CTask&)> userTask;
};

// The starters of the workers that exist. Workers not yet built start nothing.
WorkerLaunchers defaultWorkerLaunchers();

}  // namespace tavrel
