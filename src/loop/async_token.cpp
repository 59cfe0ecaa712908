#include "loop/async_token.h"

#include <algorithm>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace tavrel {

// A waiter sleeps on a timer that never expires by itself; the hand-over or the run's end
// cancels it.
struct AsyncToken::Waiter {
    asio::steady_timer& wake;
    bool granted = false;
};

Task<AsyncTokenHolder> AsyncToken::take(Cancellation& cancel) {
    if (cancel.cancelled()) co_return AsyncTokenHolder();
    if (free_ && waiting_.empty()) {
        free_ = false;
        co_return AsyncTokenHolder(*this);
    }
    asio::steady_timer wake(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    Waiter waiter{wake};
    waiting_.push_back(&waiter);
    {
        const auto registration = cancel.onCancel([&wake] { wake.cancel(); });
        asio::error_code ignored;
        co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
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
    next->wake.cancel();
}

}  // namespace tavrel
