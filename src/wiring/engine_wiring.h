#pragma once
// Everything an engine needs beyond its settings, filled in one place: the job page discovery
// and the starters of every worker. A new worker is added here and nowhere else.
#include "engine/engine_context.h"

namespace tavrel {

WorkerLaunchers workerLaunchers();

// Options of an engine with every worker; time-outs and connect-to override as given.
EngineOptions engineOptions(SessionTimeouts timeouts = {}, std::optional<ConnectOverride> connectTo = {});

}  // namespace tavrel
