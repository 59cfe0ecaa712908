#include "loop/async_token.h"

#include <algorithm>

#include "loop/timed_wait.h"

namespace tavrel {

// A waiter sleeps without a deadline; the hand-over or the run's end wakes it.
struct AsyncToken::Waiter {
    TimedWait& wake;
    bool granted = false;
};

Task<AsyncTokenHolder> AsyncToken::take(Cancellation& cancel) {
    if (cancel.cancelled()) co_return AsyncTokenHolder();
    if (free_ && waiting_.empty()) {
        free_ = false;
        co_return AsyncTokenHolder(*this);
    }
    TimedWait wake;
    Waiter waiter{wake};
    waiting_.push_back(&waiter);
    {
        const auto registration = cancel.onCancel(wake);
        co_await wake.until(TimedWait::Clock::time_point::max());
    }
    if (!waiter.granted) {
        waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &waiter));
        co_return AsyncTokenHolder();
    }
    AsyncTokenHolder held(*this);
    // Handed over as the run ended: pass it on rather than act in a finished run.
    if (cancel.cancelled()) co_return AsyncTokenHolder();
    co_return held;
}

AsyncTokenHolder AsyncToken::tryTake() {
    if (!free_ || !waiting_.empty()) return AsyncTokenHolder();
    free_ = false;
    return AsyncTokenHolder(*this);
}

void AsyncToken::giveBack() {
    if (waiting_.empty()) {
        free_ = true;
        return;
    }
    Waiter* next = waiting_.front();
    waiting_.pop_front();
    next->granted = true;
    next->wake.wake();
}

}  // namespace tavrel
