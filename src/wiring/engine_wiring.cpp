#include "wiring/engine_wiring.h"

#include "engine/pass_context.h"
#include "farm/farm_scheduler.h"
#include "workers/claim_thread.h"
#include "workers/job_discovery.h"
#include "workers/task_thread.h"
#include "workers/work_job.h"

namespace tavrel {

WorkerLaunchers workerLaunchers() {
    WorkerLaunchers launchers;
    // In the login pass's own thread: it ends before the farm workers start.
    launchers.discoverJobPages = [](EngineContext& context, const RunToken& token, const JobFlags& flags) {
        discoverJobPages(PassContext(context, token), flags);
    };
    launchers.workJob = [](EngineContext& context, const RunToken& token) {
        context.startEngineThread("work-job", ThreadPriority::BelowNormal,
                                  [&context, token] { runWorkJob(PassContext(context, token)); });
    };
    launchers.farmScheduler = startFarmScheduler;
    launchers.seedRefresh = startSeedRefresh;
    launchers.claim = startClaimThread;
    launchers.userTask = startTaskThread;
    return launchers;
}

EngineOptions engineOptions(SessionTimeouts timeouts, std::optional<ConnectOverride> connectTo) {
    return EngineOptions{.timeouts = timeouts, .connectTo = std::move(connectTo), .launchers = workerLaunchers()};
}

}  // namespace tavrel
