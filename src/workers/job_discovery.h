#pragma once
// Job page discovery: once per run, right after the first login, the pages the workers really
// talk to are read from the entry pages the user configured, and published as a whole. Later
// login passes call it again (at most once a pass): it then reads again only the pages an
// exchange failed to read, a few times a run, and fills in only what is still empty. A job a
// live change brings later gets a look for its own pages. One look at a time.
#include "engine/pass_context.h"
#include "engine/worker_launch.h"

namespace tavrel {

// Reads the pages of the chosen jobs (flags in the order 采冰 ... 种药) and publishes them on the
// run; once the run has published, only those of jobs no look was for yet and those that could
// not be read (while looks are left).
// Publishes nothing when the run ended meanwhile.
Task<void> discoverJobPages(const PassContext& pass, const JobFlags& flags);

}  // namespace tavrel
