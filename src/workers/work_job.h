#pragma once
// The work job: every online account with 采冰, 采矿, 伐木 or 炼铁 chosen posts its work forms
// again and again; a work status answer goes to the row and the 工作 log.
#include <string>
#include <string_view>

#include "engine/pass_context.h"
#include "engine/run_state.h"
#include "workers/site_pages.h"

namespace tavrel {

// Reads one work kind's two pages from its entry page (the folder's show.asp, the form it posts
// to, and the record page linked from it). Found when both were set; `paths` keeps what was set
// until a step failed.
Task<PageRead> discoverWorkPaths(const PassContext& pass, std::u16string_view entryPageUrl,
                                 DiscoveredPages::WorkPaths& paths);

// The work job: passes until the run stops.
Task<void> runWorkJob(EngineContext& context, RunToken token);
// Starts it on the loop (the workJob launcher).
void startWorkJob(EngineContext& context, const RunToken& token);

}  // namespace tavrel
