#include "engine/job_discovery.h"

namespace tavrel {

// Marks the discovery as done for this run; the page reading itself comes with the farm and
// work jobs.
void discoverJobPages(CTavrelData& root, const JobFlags& anyTaskFlags) {
    (void)anyTaskFlags;
    root.engine.farmPagesDiscovered.store(1);
}

}  // namespace tavrel
