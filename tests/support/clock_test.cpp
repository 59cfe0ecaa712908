#include "support/clock.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/threads.h"

using namespace std::chrono_literals;

TEST(EngineClock, ScalesEngineTimeToRealTime) {
    tavrel::EngineClock clock(0.01);
    EXPECT_EQ(clock.toReal(300000ms), 3000ms);
    clock.setScale(0);  // nonsense scale falls back to 1
    EXPECT_EQ(clock.toReal(5ms), 5ms);
}

TEST(EngineClock, InterruptWakesSleepers) {
    tavrel::EngineClock clock(1.0);
    std::atomic<int> woken{0};
    for (int i = 0; i < 3; ++i)
        tavrel::startThread("sleeper", tavrel::ThreadPriority::BelowNormal, [&] {
            if (!clock.sleepFor(std::chrono::hours(1))) ++woken;
        });
    // Keep interrupting until every sleeper has gone (a sleeper may not have started yet).
    for (int i = 0; i < 2000 && woken < 3; ++i) {
        clock.interruptSleepers();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(tavrel::waitForThreads(10s));
    EXPECT_EQ(woken, 3);
}

TEST(EngineClock, ShortSleepRunsOut) {
    tavrel::EngineClock clock(0.001);
    EXPECT_TRUE(clock.sleepFor(1000ms));  // one real millisecond
}
