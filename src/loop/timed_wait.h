#pragma once
// One coroutine's wait on its loop's timer source: it ends when its deadline passes or when it is
// woken (a hand-over, a finished transfer, the run's end), whichever comes first. Loop only. The
// coroutine is resumed through the loop's queue, never inside the code that wakes it.
#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "loop/event_loop.h"
#include "loop/timer_source.h"

namespace tavrel {

// The timer source of the loop whose executor this is.
TimerSource& timersOf(const asio::any_io_executor& executor);

class TimedWait final : private TimerSource::Parked {
public:
    using Clock = TimerSource::Clock;

    TimedWait() = default;
    TimedWait(const TimedWait&) = delete;
    TimedWait& operator=(const TimedWait&) = delete;
    ~TimedWait();

    // Suspends until the deadline (Clock::time_point::max(): none) or wake(); true when woken.
    // A wake() that came before the wait makes it end at once, woken.
    Task<bool> until(Clock::time_point deadline);
    // Ends the wait under way (or the next one) as woken. Loop only.
    void wake();

private:
    struct Resume {
        virtual ~Resume() = default;
        virtual void post() = 0;  // hands the waiting coroutine to the loop's queue
    };
    template <typename Handler>
    struct ResumeWith final : Resume {
        explicit ResumeWith(Handler&& handler) : handler(std::move(handler)) {}
        void post() override {
            auto executor = asio::get_associated_executor(handler);
            asio::post(executor, std::move(handler));
        }
        Handler handler;
    };

    static void deadlinePassed(void* self);
    void abandon() override;
    void finish(bool woken);
    template <typename Handler>
    void suspend(Handler&& handler) {
        using Held = ResumeWith<std::decay_t<Handler>>;
        if constexpr (sizeof(Held) <= sizeof(storage_) && alignof(Held) <= alignof(std::max_align_t)) {
            resume_ = new (storage_) Held(std::forward<Handler>(handler));
            inPlace_ = true;
        } else {
            resume_ = new Held(std::forward<Handler>(handler));
            inPlace_ = false;
        }
    }
    void dropResume();

    TimerSource* source_ = nullptr;
    TimerSource::Id timer_ = 0;
    Resume* resume_ = nullptr;
    bool inPlace_ = false;
    bool woken_ = false;
    alignas(std::max_align_t) unsigned char storage_[64];
};

}  // namespace tavrel
