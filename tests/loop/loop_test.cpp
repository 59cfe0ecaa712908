#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "loop/async_token.h"
#include "loop/cancellation.h"
#include "loop/event_loop.h"
#include "loop/pause.h"
#include "loop/timed_wait.h"
#include "support/threads.h"

using namespace std::chrono_literals;
using tavrel::AsyncToken;
using tavrel::AsyncTokenHolder;
using tavrel::Cancellation;
using tavrel::EngineClock;
using tavrel::EventLoop;
using tavrel::Task;

namespace {

// Runs fn on the loop and waits for it (the loop's own objects are touched only there).
template <typename F>
auto onLoop(EventLoop& loop, F fn) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    loop.post([&task] { task(); });
    return result.get();
}

// A coroutine made from a lambda: the lambda is kept in the frame, so its captures outlive the
// expression that started it.
template <typename F>
Task<void> body(F fn) {
    co_await fn();
}

}  // namespace

TEST(LoopPause, WaitsScaledEngineTimeAndIsSeenByTheObserver) {
    EventLoop loop;
    EngineClock clock(0.001);
    std::atomic<long long> observed{0};
    clock.setObserver([&](std::chrono::milliseconds t, const std::string&) { observed = t.count(); });
    auto cancel = std::make_shared<Cancellation>(loop);
    std::promise<bool> done;
    loop.spawn("pause", body([&]() -> Task<void> { done.set_value(co_await tavrel::pause(clock, 2000ms, *cancel)); }));
    EXPECT_TRUE(done.get_future().get());
    EXPECT_EQ(observed, 2000);
    EXPECT_TRUE(loop.waitIdle(10s));
}

TEST(LoopPause, CancelEndsEveryPauseAtOnceAndLaterOnesAtTheStart) {
    EventLoop loop;
    EngineClock clock(1.0);
    auto cancel = std::make_shared<Cancellation>(loop);
    constexpr int kPauses = 2000;
    std::atomic<int> ended{0}, early{0};
    for (int i = 0; i < kPauses; ++i)
        loop.spawn("sleeper", body([&]() -> Task<void> {
                       const bool slept = co_await tavrel::pause(clock, std::chrono::hours(1), *cancel);
                       if (!slept) ++early;
                       ++ended;
                   }));
    // Every sleeper is registered before the cancel: they wait on the loop's timers.
    while (onLoop(loop, [&] { return cancel->waiting(); }) < kPauses) std::this_thread::sleep_for(1ms);
    cancel->cancel();
    ASSERT_TRUE(loop.waitIdle(30s));
    EXPECT_EQ(early, kPauses);
    EXPECT_EQ(onLoop(loop, [&] { return cancel->waiting(); }), 0u);

    std::promise<bool> after;
    loop.spawn("late", body([&]() -> Task<void> { after.set_value(co_await tavrel::pause(clock, 1h, *cancel)); }));
    EXPECT_FALSE(after.get_future().get());
}

// A cancel from another thread racing the start of a wait is never lost.
TEST(LoopPause, ACancelRacingTheWaitIsNeverLost) {
    EventLoop loop;
    EngineClock clock(1.0);
    for (int i = 0; i < 2000; ++i) {
        auto cancel = std::make_shared<Cancellation>(loop);
        loop.spawn("racer", body([cancel, &clock]() -> Task<void> { co_await tavrel::pause(clock, 1h, *cancel); }));
        if (i % 2) std::this_thread::yield();
        cancel->cancel();
    }
    EXPECT_TRUE(loop.waitIdle(30s));
}

TEST(LoopPause, TenThousandPausesShareTheLoopsOneThread) {
    EventLoop loop;
    // Counted with the loop up (a sanitizer may add a thread of its own at the first start).
    const int withLoop = tavrel::processThreadCount();
    EngineClock clock(0.01);
    auto cancel = std::make_shared<Cancellation>(loop);
    std::atomic<int> done{0};
    std::atomic<bool> offLoop{false};
    for (int i = 0; i < 10000; ++i)
        loop.spawn("pass", body([&, i]() -> Task<void> {
                       for (int k = 0; k < 3; ++k) {
                           co_await tavrel::pause(clock, std::chrono::milliseconds(100 + i % 50), *cancel);
                           if (!loop.onLoop()) offLoop = true;
                       }
                       ++done;
                   }));
    EXPECT_EQ(tavrel::processThreadCount(), withLoop);
    ASSERT_TRUE(loop.waitIdle(60s));
    EXPECT_EQ(done, 10000);
    EXPECT_FALSE(offLoop);
}

TEST(LoopToken, WaitersAreServedInTheOrderTheyCame) {
    EventLoop loop;
    auto cancel = std::make_shared<Cancellation>(loop);
    AsyncToken token;
    std::vector<int> order;
    auto first = std::make_shared<AsyncTokenHolder>();
    onLoop(loop, [&] {
        *first = token.tryTake();
        return 0;
    });
    ASSERT_TRUE(*first);
    for (int i = 0; i < 5; ++i)
        loop.spawn("waiter", body([&, i]() -> Task<void> {
                       auto held = co_await token.take(*cancel);
                       if (held) order.push_back(i);
                   }));
    while (onLoop(loop, [&] { return token.waiting(); }) < 5) std::this_thread::sleep_for(1ms);
    // A newcomer never jumps the queue, even when it asks as the token comes back.
    onLoop(loop, [&] {
        first->release();
        return static_cast<bool>(token.tryTake());
    });
    ASSERT_TRUE(loop.waitIdle(10s));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(onLoop(loop, [&] { return token.isFree(); }));
}

TEST(LoopToken, TheRunsEndEmptiesTheQueueAndLeavesTheTokenFree) {
    EventLoop loop;
    auto cancel = std::make_shared<Cancellation>(loop);
    AsyncToken token;
    auto held = std::make_shared<AsyncTokenHolder>();
    onLoop(loop, [&] {
        *held = token.tryTake();
        return 0;
    });
    std::atomic<int> empty{0};
    for (int i = 0; i < 100; ++i)
        loop.spawn("waiter", body([&]() -> Task<void> {
                       const auto held = co_await token.take(*cancel);
                       if (!held) ++empty;
                   }));
    while (onLoop(loop, [&] { return token.waiting(); }) < 100) std::this_thread::sleep_for(1ms);
    cancel->cancel();
    ASSERT_TRUE(loop.waitIdle(10s));
    EXPECT_EQ(empty, 100);
    EXPECT_TRUE(onLoop(loop, [&] {
        held->release();
        return token.isFree() && token.waiting() == 0;
    }));
}

// Waiters of other runs leave the queue from its front, middle and end; the rest keep their order.
TEST(LoopToken, WaitersThatLeaveAnywhereInTheQueueLeaveTheOthersInOrder) {
    EventLoop loop;
    AsyncToken token;
    std::vector<std::shared_ptr<Cancellation>> runs;
    for (int i = 0; i < 5; ++i) runs.push_back(std::make_shared<Cancellation>(loop));
    auto held = std::make_shared<AsyncTokenHolder>();
    onLoop(loop, [&] {
        *held = token.tryTake();
        return 0;
    });
    std::vector<int> served, left;
    for (int i = 0; i < 5; ++i)
        loop.spawn("waiter", body([&, i]() -> Task<void> {
                       auto mine = co_await token.take(*runs[static_cast<std::size_t>(i)]);
                       (mine ? served : left).push_back(i);
                   }));
    while (onLoop(loop, [&] { return token.waiting(); }) < 5) std::this_thread::sleep_for(1ms);
    for (const int i : {2, 0, 4}) runs[static_cast<std::size_t>(i)]->cancel();
    while (onLoop(loop, [&] { return token.waiting(); }) > 2) std::this_thread::sleep_for(1ms);
    onLoop(loop, [&] {
        held->release();
        return 0;
    });
    ASSERT_TRUE(loop.waitIdle(10s));
    EXPECT_EQ(served, (std::vector<int>{1, 3}));
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<int>{0, 2, 4}));
    EXPECT_TRUE(onLoop(loop, [&] { return token.isFree() && token.waiting() == 0; }));
}

// The token handed to a waiter in the same turn as the run's end goes back, not to a finished run.
TEST(LoopToken, AHandOverAtTheRunsEndIsGivenBack) {
    EventLoop loop;
    auto cancel = std::make_shared<Cancellation>(loop);
    AsyncToken token;
    auto held = std::make_shared<AsyncTokenHolder>();
    onLoop(loop, [&] {
        *held = token.tryTake();
        return 0;
    });
    std::promise<bool> got;
    loop.spawn("waiter", body([&]() -> Task<void> { got.set_value(static_cast<bool>(co_await token.take(*cancel))); }));
    while (onLoop(loop, [&] { return token.waiting(); }) < 1) std::this_thread::sleep_for(1ms);
    cancel->cancel();
    onLoop(loop, [&] {
        held->release();  // before the cancel's own wake-up has run
        return 0;
    });
    EXPECT_FALSE(got.get_future().get());
    ASSERT_TRUE(loop.waitIdle(10s));
    EXPECT_TRUE(onLoop(loop, [&] { return token.isFree(); }));
}

// The engine's end destroys the frames of passes still waiting for a token (the token lives on in
// the run's state): they leave the queue as they go, and the holder's give-back touches none of
// them. One waiter is handed the token in the loop's last turn and never resumes: it passes it on.
TEST(LoopToken, WaitersWhoseFramesAreDestroyedLeaveTheQueue) {
    for (const bool handedOver : {false, true}) {
        SCOPED_TRACE(handedOver);
        AsyncToken token;
        AsyncTokenHolder held;
        std::shared_ptr<Cancellation> cancel;  // outlives the frames, as the run's state does
        {
            EventLoop loop;
            cancel = std::make_shared<Cancellation>(loop);
            auto holder = std::make_shared<AsyncTokenHolder>();
            onLoop(loop, [&] {
                *holder = token.tryTake();
                return 0;
            });
            for (int i = 0; i < 3; ++i)
                loop.spawn("waiter", body([&]() -> Task<void> {
                               auto mine = co_await token.take(*cancel);
                               tavrel::TimedWait parked;  // holds the token until the loop goes
                               co_await parked.until(tavrel::TimedWait::Clock::time_point::max());
                           }));
            while (onLoop(loop, [&] { return token.waiting(); }) < 3) std::this_thread::sleep_for(1ms);
            onLoop(loop, [&] {
                if (handedOver)
                    holder->release();  // to the first waiter, whose resumption is queued
                else
                    held = std::move(*holder);
                return 0;
            });
        }
        EXPECT_EQ(token.waiting(), 0u);
        held.release();
        EXPECT_TRUE(token.isFree());
    }
}

TEST(EventLoopTest, AnExceptionEndsOnlyItsCoroutine) {
    EventLoop loop;
    std::promise<std::string> told;
    loop.setDeathReport([&](const std::string& name, const std::string& what) { told.set_value(name + ": " + what); });
    loop.spawn("thrower", body([]() -> Task<void> {
                   throw std::runtime_error("boom");
                   co_return;
               }));
    EXPECT_EQ(told.get_future().get(), "thrower: boom");
    std::promise<int> after;
    loop.spawn("after", body([&]() -> Task<void> {
                   after.set_value(7);
                   co_return;
               }));
    EXPECT_EQ(after.get_future().get(), 7);
    EXPECT_TRUE(loop.waitIdle(10s));
}

// A coroutine spawned on the loop's own thread begins after its spawner has let go of the loop,
// so a spawner holding a lock (a run scope) never has the new coroutine run into it.
TEST(EventLoopTest, ACoroutineSpawnedOnTheLoopBeginsAfterItsSpawner) {
    EventLoop loop;
    std::atomic<int> began{0};
    std::promise<std::vector<int>> seen;
    loop.post([&] {
        std::vector<int> order;
        for (int i = 0; i < 3; ++i) {
            loop.spawn("child", body([&]() -> Task<void> {
                           ++began;
                           co_return;
                       }));
            order.push_back(began.load());
        }
        seen.set_value(order);
    });
    EXPECT_EQ(seen.get_future().get(), (std::vector<int>{0, 0, 0}));
    ASSERT_TRUE(loop.waitIdle(10s));
    EXPECT_EQ(began.load(), 3);
}
