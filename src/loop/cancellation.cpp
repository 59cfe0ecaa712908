#include "loop/cancellation.h"

#include <iterator>
#include <utility>

namespace tavrel {

void Cancellation::cancel() {
    if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
    // The registrations belong to the loop; the owner of the cancellation keeps it alive until
    // the run's coroutines have ended, and this keeps it alive until the loop has fired it.
    loop_.post([self = shared_from_this()] { self->fire(); });
}

void Cancellation::fire() {
    // Callbacks cancel timers and socket waits, whose handlers run later on the loop, so the
    // registrations outlive this walk; a callback may still take out its own.
    for (auto at = waits_.begin(); at != waits_.end();) {
        const auto next = std::next(at);
        auto callback = std::exchange(*at, [] {});
        callback();
        at = next;
    }
}

}  // namespace tavrel
