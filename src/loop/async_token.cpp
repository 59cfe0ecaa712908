#include "loop/async_token.h"

#include "loop/timed_wait.h"

namespace tavrel {

// A waiter sleeps without a deadline; the hand-over or the run's end wakes it.
struct AsyncToken::Waiter {
    TimedWait& wake;
    bool granted = false;
    Waiter* previous = nullptr;
    Waiter* next = nullptr;
};

void AsyncToken::enqueue(Waiter& waiter) {
    waiter.previous = last_;
    (last_ ? last_->next : first_) = &waiter;
    last_ = &waiter;
    ++waiting_;
}

void AsyncToken::unlink(Waiter& waiter) {
    (waiter.previous ? waiter.previous->next : first_) = waiter.next;
    (waiter.next ? waiter.next->previous : last_) = waiter.previous;
    waiter.previous = waiter.next = nullptr;
    --waiting_;
}

Task<AsyncTokenHolder> AsyncToken::take(Cancellation& cancel) {
    if (cancel.cancelled()) co_return AsyncTokenHolder();
    if (free_ && waiting_ == 0) {
        free_ = false;
        co_return AsyncTokenHolder(*this);
    }
    TimedWait wake;
    Waiter waiter{wake};
    enqueue(waiter);
    {
        const auto registration = cancel.onCancel(wake);
        co_await wake.until(TimedWait::Clock::time_point::max());
    }
    if (!waiter.granted) {
        unlink(waiter);
        co_return AsyncTokenHolder();
    }
    AsyncTokenHolder held(*this);
    // Handed over as the run ended: pass it on rather than act in a finished run.
    if (cancel.cancelled()) co_return AsyncTokenHolder();
    co_return held;
}

AsyncTokenHolder AsyncToken::tryTake() {
    if (!free_ || waiting_ != 0) return AsyncTokenHolder();
    free_ = false;
    return AsyncTokenHolder(*this);
}

void AsyncToken::giveBack() {
    if (waiting_ == 0) {
        free_ = true;
        return;
    }
    Waiter* next = first_;
    unlink(*next);
    next->granted = true;
    next->wake.wake();
}

}  // namespace tavrel
