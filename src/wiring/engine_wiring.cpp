#include "wiring/engine_wiring.h"

#include "engine/pass_context.h"
#include "farm/farm_scheduler.h"
#include "workers/claim_thread.h"
#include "workers/job_discovery.h"
#include "workers/task_thread.h"
#include "workers/work_job.h"

namespace tavrel {
namespace {

// Awaited by the login pass: it ends before the farm workers start. Part of the login pass, it
// keeps the pass's period: it never waits out a connection's back-off.
Task<void> discoverForPass(EngineContext& context, RunToken token, JobFlags flags) {
    const PassContext pass(context, std::move(token), "discovery", PassContext::Backoff::none);
    co_await discoverJobPages(pass, flags);
}

}  // namespace

WorkerLaunchers workerLaunchers() {
    WorkerLaunchers launchers;
    launchers.discoverJobPages = discoverForPass;
    launchers.workJob = startWorkJob;
    launchers.farmScheduler = startFarmScheduler;
    launchers.seedRefresh = startSeedRefresh;
    launchers.claim = startClaimPass;
    launchers.userTask = startTaskPass;
    return launchers;
}

EngineOptions engineOptions(SessionTimeouts timeouts, std::optional<ConnectOverride> connectTo) {
    return EngineOptions{.timeouts = timeouts, .connectTo = std::move(connectTo), .launchers = workerLaunchers()};
}

}  // namespace tavrel
