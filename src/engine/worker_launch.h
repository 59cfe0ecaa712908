#pragma once
// The one place where the workers of a run are started: the salary and coin claims, the seed
// refresh, the work job, the farm scheduler and the user tasks, plus the job page discovery.
// The first login pass calls these starters at its end, in the order and under the conditions of
// beginRunning (pass_end.cpp, with job_workers.h for the jobs' workers, which a live change may
// also start); the timer ticks of the claims call `claim`. Each starter starts
// its pass on the engine's loop through EngineContext::spawnPass and gives it the run token, so
// that the worker stops acting once its run has ended. The wiring above the engine fills them; an
// empty entry simply goes without that worker.
#include <array>
#include <functional>

#include "loop/event_loop.h"
#include "settings/records.h"

namespace tavrel {

class EngineContext;
struct RunToken;

// Flags in the order 采冰, 采矿, 伐木, 炼铁, 种花, 养猪, 种药: 1 when some account chose the job.
using JobFlags = std::array<int, 7>;

struct WorkerLaunchers {
    // Job page discovery, awaited by the login pass after the first verified login.
    std::function<Task<void>(EngineContext&, RunToken, JobFlags)> discoverJobPages;
    // Claim pass for timer 100000001 (coin claim) or 100000002 (salary claim).
    std::function<void(EngineContext&, const RunToken&, int timerId)> claim;
    // Seed refresh.
    std::function<void(EngineContext&, const RunToken&)> seedRefresh;
    // Work job.
    std::function<void(EngineContext&, const RunToken&)> workJob;
    // Farm scheduler (it starts the farm passes).
    std::function<void(EngineContext&, const RunToken&)> farmScheduler;
    // One user task, with its own copy of the task.
    std::function<void(EngineContext&, const RunToken&, const CTask&)> userTask;
};

}  // namespace tavrel
