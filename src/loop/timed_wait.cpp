/*
 * Suspends a coroutine by storing its completion handler and parking the wait with the loop's
 * timer source, plus a timer when there is a deadline. A wake and a passed deadline meet in
 * finish(), which posts the handler, so whichever comes second finds nothing left to resume.
 */
#include "loop/timed_wait.h"

#include <asio/execution/context.hpp>
#include <asio/io_context.hpp>
#include <asio/query.hpp>
#include <asio/this_coro.hpp>

namespace tavrel {

TimerSource& timersOf(const asio::any_io_executor& executor) {
    return asio::use_service<TimerSource>(asio::query(executor, asio::execution::context));
}

TimedWait::~TimedWait() {
    if (source_ && timer_) source_->cancel(timer_);
    if (resume_) {
        source_->unpark(*this);
        dropResume();
    }
}

Task<bool> TimedWait::until(Clock::time_point deadline) {
    if (woken_) {
        woken_ = false;
        co_return true;
    }
    source_ = &timersOf(co_await asio::this_coro::executor);
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this, deadline](auto handler) {
            suspend(std::move(handler));
            source_->park(*this);
            if (deadline != Clock::time_point::max())
                timer_ = source_->schedule(deadline, &TimedWait::deadlinePassed, this);
        },
        asio::use_awaitable);
    // A wake() that lands after the deadline posted the handler but before this line still counts:
    // it finds no resume_, sets woken_, and the wait reports true.
    const bool woken = woken_;
    woken_ = false;
    co_return woken;
}

void TimedWait::wake() { finish(true); }

void TimedWait::deadlinePassed(void* self) {
    auto& wait = *static_cast<TimedWait*>(self);
    wait.timer_ = 0;  // the source has let go of it
    wait.finish(false);
}

void TimedWait::finish(bool woken) {
    if (!resume_) {
        if (woken) woken_ = true;  // for the wait to come
        return;
    }
    if (timer_) {
        source_->cancel(timer_);
        timer_ = 0;
    }
    woken_ = woken;
    source_->unpark(*this);
    // post() moves the handler out, so dropResume() then destroys only the emptied holder.
    resume_->post();
    dropResume();
}

void TimedWait::abandon() {
    if (timer_) {
        source_->cancel(timer_);
        timer_ = 0;
    }
    dropResume();  // the handler goes, and with it the coroutine's frames
}

void TimedWait::dropResume() {
    Resume* const resume = resume_;
    // Cleared first, because destroying the handler can destroy the frame that holds this wait,
    // whose destructor must then find nothing to drop.
    resume_ = nullptr;
    if (!resume) return;
    if (inPlace_)
        resume->~Resume();
    else
        delete resume;
}

}  // namespace tavrel
