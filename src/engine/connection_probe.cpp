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
    std::uint64_t episode = health.downs();
    std::uint32_t failedProbes = 0;
    while (health.down()) {
        // A connection that came back and went down again meanwhile starts from the first cool-down.
        if (health.downs() != episode) {
            episode = health.downs();
            failedProbes = 0;
        }
        const bool waited = co_await pass.pause(ConnectionHealth::coolDown(failedProbes));
        if (!waited) co_return;
        if (!health.down()) co_return;
        const bool answered = co_await pass.probe(index);
        if (answered) co_return;
        ++failedProbes;
    }
}

}  // namespace tavrel
