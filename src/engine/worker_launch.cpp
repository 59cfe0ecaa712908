#include "engine/worker_launch.h"

namespace tavrel {

// Each entry starts its worker's thread. Until a worker is built its entry stays empty and
// the run simply goes without it:
//   claim          salary and coin claims (claim thread with the timer id)
//   seedRefresh    seed refresh
//   workJob        work job
//   farmScheduler  farm scheduler
//   userTask       user task runner
WorkerLaunchers defaultWorkerLaunchers() {
    return WorkerLaunchers{};
}

}  // namespace tavrel
