#pragma once
// The workers of a run's jobs (the work job, the farm scheduler, one per user task). The end of
// the first pass starts those of the jobs chosen by then; a live change that brings a job no
// worker serves starts that worker, after a look for the job's pages when the run's discovery
// has already read the others. On the loop, under the run scope; each worker at most once a run,
// none for a run that has ended.
#include <cstddef>
#include <vector>

#include "engine/engine_context.h"
#include "engine/worker_launch.h"

namespace tavrel {

// The first pass ends: the workers of the built-in jobs `flags`, of the user tasks `tasks`, and
// of what live changes brought meanwhile.
void beginJobWorkers(EngineContext& context, const RunToken& token, const JobFlags& flags,
                     const std::vector<CTask>& tasks);

// A live change set account i's choices: a job no account had yet gets its worker (at the end of
// the first pass, when that has not come yet).
void takeLiveJobs(EngineContext& context, const RunToken& token, std::size_t i);

// The built-in jobs `collected` by a pass together with those live changes brought: what the
// job page discovery reads pages for.
JobFlags chosenJobs(const RunState& run, const JobFlags& collected);

}  // namespace tavrel
