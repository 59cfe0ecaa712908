// End of a pass: its log, and at the end of the first pass of a run the move to Running: the
// timers, the workers, and the 全部退出 button.
#include <chrono>

#include "engine/control_ids.h"
#include "engine/job_workers.h"
#include "engine/login_pass.h"

namespace tavrel {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kCoinClaimPeriod{3'605'000};
constexpr milliseconds kPassPeriod{300'000};
constexpr milliseconds kWorkerDelay{3000};

// The first pass of a run ends here. Holding the run scope while arming and starting keeps a
// logout that began meanwhile from being followed by timers or workers of its stopped run.
Task<void> beginRunning(const PassContext& pass, const PassState& state) {
    EngineContext& context = pass.engine();
    const RunToken& token = pass.token();
    const RunPlan& root = pass.settings();
    const WorkerLaunchers& start = context.options.launchers;
    {
        const auto scope = pass.scope();
        if (!scope || pass.run().engineRunning.load() != 0) co_return;
        pass.run().engineRunning.store(1);
        context.timers.arm(ids::kCoinTimer, kCoinClaimPeriod);
        if (root.parameter.salaryEnabled != 0 && start.claim) start.claim(context, token, ids::kSalaryTimer);
        context.timers.arm(ids::kPassTimer, kPassPeriod);
        const CFlowerPig& farm = root.flowerPig;
        if ((farm.refreshSeeds != 0 || farm.refreshPiglets != 0 || farm.refreshHerbSeeds != 0) && start.seedRefresh)
            start.seedRefresh(context, token);
    }
    co_await pass.pause(kWorkerDelay);
    const auto scope = pass.scope();
    if (!scope) co_return;
    beginJobWorkers(context, token, state.anyTaskFlags, state.collectedTasks);
    context.rows.enableControl(ids::kLogoutAll, true);
}

}  // namespace

Task<void> endPass(const PassContext& pass, PassState& state) {
    // Also a pass whose run ended writes what it did.
    pass.log().append(u"登陆存点", state.log.text());
    co_await beginRunning(pass, state);
}

}  // namespace tavrel
