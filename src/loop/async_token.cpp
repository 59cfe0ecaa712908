#include "loop/async_token.h"

#include "loop/timed_wait.h"

namespace tavrel {

// A waiter sleeps without a deadline; the hand-over or the run's end wakes it. It lives in its
// waiting coroutine's frame and leaves the queue on every way out, the frame's destruction
// included (the engine's end destroys the frames of passes still waiting): a token handed to it
// that it never took is passed on.
struct AsyncToken::Waiter {
    Waiter(AsyncToken& token, TimedWait& wake) : token(token), wake(wake) { token.enqueue(*this); }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    ~Waiter() {
        if (linked)
            token.unlink(*this);
        else if (granted)
            token.giveBack();
    }
    // The token handed to it becomes its holder's.
    AsyncTokenHolder claim() {
        granted = false;
        return AsyncTokenHolder(token);
    }

    AsyncToken& token;
    TimedWait& wake;
    bool linked = false;
    bool granted = false;
    Waiter* previous = nullptr;
    Waiter* next = nullptr;
};

void AsyncToken::enqueue(Waiter& waiter) {
    waiter.previous = last_;
    (last_ ? last_->next : first_) = &waiter;
    last_ = &waiter;
    waiter.linked = true;
    ++waiting_;
}

void AsyncToken::unlink(Waiter& waiter) {
    (waiter.previous ? waiter.previous->next : first_) = waiter.next;
    (waiter.next ? waiter.next->previous : last_) = waiter.previous;
    waiter.previous = waiter.next = nullptr;
    waiter.linked = false;
    --waiting_;
}

Task<AsyncTokenHolder> AsyncToken::take(Cancellation& cancel) {
    if (cancel.cancelled()) co_return AsyncTokenHolder();
    if (free_ && waiting_ == 0) {
        free_ = false;
        co_return AsyncTokenHolder(*this);
    }
    TimedWait wake;
    Waiter waiter(*this, wake);
    {
        const auto registration = cancel.onCancel(wake);
        co_await wake.until(TimedWait::Clock::time_point::max());
    }
    // Not handed the token: the run ended, and the waiter leaves the queue as it goes.
    if (!waiter.granted) co_return AsyncTokenHolder();
    AsyncTokenHolder held = waiter.claim();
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
