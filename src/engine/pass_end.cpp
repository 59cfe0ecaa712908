// End of a pass: its log, and at the end of the first pass of a run the move to Running: the
// timers, the workers, and the 全部退出 button.
#include <chrono>

#include "engine/control_ids.h"
#include "engine/login_pass.h"
#include "log/operation_log.h"

namespace tavrel {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kCoinClaimPeriod{3'605'000};
constexpr milliseconds kPassPeriod{300'000};
constexpr milliseconds kWorkerDelay{3000};

bool anyOf(const JobFlags& flags, std::size_t first, std::size_t last) {
    for (std::size_t k = first; k <= last; ++k)
        if (flags[k] != 0) return true;
    return false;
}

// The first pass of a run ends here. Holding the run scope while arming and starting keeps a
// logout that began meanwhile from being followed by timers or workers of its stopped run.
void beginRunning(EngineContext& context, const RunToken& token, const PassState& pass) {
    CTavrelData& root = context.root;
    const WorkerLaunchers& start = context.launchers;
    {
        const auto scope = context.scope(token);
        if (!scope || root.engine.engineRunning.load() != 0) return;
        root.engine.engineRunning.store(1);
        context.host.armTimer(ids::kCoinTimer, context.clock().toReal(kCoinClaimPeriod).count());
        if (root.parameter.salaryEnabled != 0 && start.claim) start.claim(context, token, ids::kSalaryTimer);
        context.host.armTimer(ids::kPassTimer, context.clock().toReal(kPassPeriod).count());
        const CFlowerPig& farm = root.flowerPig;
        if ((farm.refreshSeeds != 0 || farm.refreshPiglets != 0 || farm.refreshHerbSeeds != 0) && start.seedRefresh)
            start.seedRefresh(context, token);
    }
    context.clock().sleepFor(kWorkerDelay);
    const auto scope = context.scope(token);
    if (!scope) return;
    if (anyOf(pass.anyTaskFlags, 0, 3) && start.workJob) start.workJob(context, token);
    if (anyOf(pass.anyTaskFlags, 4, 6) && start.farmScheduler) start.farmScheduler(context, token);
    if (start.userTask)
        for (const CTask& task : pass.collectedTasks) start.userTask(context, token, task);
    context.host.enableControl(ids::kLogoutAll, true);
}

}  // namespace

void endPass(EngineContext& context, const RunToken& token, PassState& pass) {
    // Also a pass whose run ended writes what it did.
    appendLog(u"登陆存点", pass.log.text());
    beginRunning(context, token, pass);
}

}  // namespace tavrel
