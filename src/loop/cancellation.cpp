#include "loop/cancellation.h"

#include <utility>

namespace tavrel {

void Cancellation::cancel() {
    if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
    // The registrations belong to the loop; the owner of the cancellation keeps it alive until
    // the run's coroutines have ended, and this keeps it alive until the loop has fired it.
    loop_.post([self = shared_from_this()] { self->fire(); });
}

Cancellation::Registration::Registration(Cancellation& owner, TimedWait& wait)
    : owner_(&owner), wait_(&wait), next_(owner.first_) {
    if (next_) next_->previous_ = this;
    owner.first_ = this;
    ++owner.waiting_;
}

void Cancellation::Registration::unlink() {
    if (!owner_) return;
    (previous_ ? previous_->next_ : owner_->first_) = next_;
    if (next_) next_->previous_ = previous_;
    --owner_->waiting_;
    owner_ = nullptr;
    previous_ = next_ = nullptr;
}

void Cancellation::fire() {
    // Each registration is taken out before its wait is woken: a wake only posts the waiting
    // coroutine's resumption, so nothing else leaves the list during the walk.
    while (first_) {
        Registration* registration = first_;
        registration->unlink();
        registration->wait_->wake();
    }
}

}  // namespace tavrel
