#include "engine/connection_probe.h"

#include "engine/pass_context.h"

namespace tavrel {

Task<void> probeConnection(EngineContext& context, RunToken token, int index) {
    const PassContext pass(context, std::move(token), "probe", PassContext::Backoff::none);
    ConnectionHealth& health = pass.run().health(index);
    struct Ended {
        ConnectionHealth& health;
        ~Ended() { health.probingEnded(); }
    } ended{health};
    // A connection that came back and went down again meanwhile starts from the first cool-down:
    // going down clears the failed probes.
    while (health.down()) {
        const bool waited = co_await pass.pause(ConnectionHealth::coolDown(health.failedProbes()));
        if (!waited) co_return;
        if (!health.down()) co_return;
        const bool answered = co_await pass.probe(index);
        if (answered) co_return;
        health.probeFailed();
    }
}

}  // namespace tavrel
