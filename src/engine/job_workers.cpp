#include "engine/job_workers.h"

#include <algorithm>

namespace tavrel {
namespace {

bool anyOf(const JobFlags& flags, std::size_t first, std::size_t last) {
    for (std::size_t k = first; k <= last; ++k)
        if (flags[k] != 0) return true;
    return false;
}

// False when the task was noted already.
bool noteTask(RunJobs& jobs, std::int32_t id) {
    if (std::find(jobs.tasks.begin(), jobs.tasks.end(), id) != jobs.tasks.end()) return false;
    jobs.tasks.push_back(id);
    return true;
}

// The workers of the built-in jobs `flags` and of the chosen user tasks that do not run yet, in
// the order the first pass starts them.
void startMissingWorkers(EngineContext& context, const RunToken& token, const JobFlags& flags) {
    RunJobs& jobs = token.state->jobs;
    const WorkerLaunchers& start = context.options.launchers;
    if (!jobs.workJob && anyOf(flags, 0, 3) && start.workJob) {
        jobs.workJob = true;
        start.workJob(context, token);
    }
    if (!jobs.farmScheduler && anyOf(flags, 4, 6) && start.farmScheduler) {
        jobs.farmScheduler = true;
        start.farmScheduler(context, token);
    }
    if (!start.userTask) return;
    const std::vector<CTask>& known = token.state->plan().tasks;
    for (; jobs.tasksStarted < jobs.tasks.size(); ++jobs.tasksStarted) {
        const std::int32_t id = jobs.tasks[jobs.tasksStarted];
        const auto task = std::find_if(known.begin(), known.end(), [&](const CTask& t) { return t.id == id; });
        if (task != known.end()) start.userTask(context, token, *task);
    }
}

// After the run's own discovery, the pages of a job it did not look for are read before the
// job's worker starts: the farm scheduler would otherwise find no farm page.
Task<void> startLiveJobs(EngineContext& context, RunToken token) {
    RunState& run = *token.state;
    const auto& discover = context.options.launchers.discoverJobPages;
    if (discover && run.farmPagesDiscovered.load() != 0) co_await discover(context, token, run.jobs.chosen);
    const RunScope scope = context.scope(token);
    if (!scope) co_return;
    startMissingWorkers(context, token, run.jobs.chosen);
}

}  // namespace

void beginJobWorkers(EngineContext& context, const RunToken& token, const JobFlags& flags,
                     const std::vector<CTask>& tasks) {
    RunJobs& jobs = token.state->jobs;
    // Jobs live changes brought during the pass, maybe after its discovery: their pages first.
    bool brought = false;
    for (std::size_t k = 0; k < flags.size(); ++k) {
        brought = brought || (jobs.chosen[k] != 0 && flags[k] == 0);
        jobs.chosen[k] |= flags[k];
    }
    // The tasks the pass collected first: the order in which their workers always started.
    std::vector<std::int32_t> live;
    live.swap(jobs.tasks);
    for (const CTask& task : tasks) noteTask(jobs, task.id);
    for (const std::int32_t id : live) noteTask(jobs, id);
    jobs.begun = true;
    startMissingWorkers(context, token, flags);
    if (brought) context.spawnPass("job-start", startLiveJobs(context, token));
}

void takeLiveJobs(EngineContext& context, const RunToken& token, std::size_t i) {
    RunJobs& jobs = token.state->jobs;
    const AccountPlan& plan = token.state->planOf(i);
    bool more = false;
    for (std::size_t k = 0; k < plan.builtinTasks.size(); ++k) {
        if (!plan.builtinTasks[k] || jobs.chosen[k] != 0) continue;
        jobs.chosen[k] = 1;
        more = true;
    }
    for (const std::int32_t id : plan.userTasks) more = noteTask(jobs, id) || more;
    if (more && jobs.begun) context.spawnPass("job-start", startLiveJobs(context, token));
}

JobFlags chosenJobs(const RunState& run, const JobFlags& collected) {
    JobFlags flags = collected;
    for (std::size_t k = 0; k < flags.size(); ++k) flags[k] |= run.jobs.chosen[k];
    return flags;
}

}  // namespace tavrel
