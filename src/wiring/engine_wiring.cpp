#include "wiring/engine_wiring.h"

namespace tavrel {

WorkerLaunchers workerLaunchers() {
    WorkerLaunchers launchers;
    return launchers;
}

EngineOptions engineOptions(SessionTimeouts timeouts, std::optional<ConnectOverride> connectTo) {
    return EngineOptions{.timeouts = timeouts, .connectTo = std::move(connectTo), .launchers = workerLaunchers()};
}

}  // namespace tavrel
