#include "support/clock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(EngineClock, ScalesEngineTimeToRealTime) {
    tavrel::EngineClock clock(0.01);
    EXPECT_EQ(clock.toReal(300000ms), 3000ms);
    clock.setScale(0);  // nonsense scale falls back to 1
    EXPECT_EQ(clock.toReal(5ms), 5ms);
}

TEST(EngineClock, PausesKeepSubMillisecondsAndNeverSpin) {
    const struct {
        double scale;
        std::chrono::milliseconds engine;
        std::chrono::nanoseconds real;
    } cases[] = {
        {0.01, 19ms, 190us},  // a 19 ms poll at 0.01 stays 190 µs, not 0
        {0.001, 50ms, 50us},   {1e-9, 19ms, 50us},  // never below the floor at any scale
        {1e-9, 0ms, 0ns},  // a zero pause stays zero
        {1.0, 2300ms, 2300ms},
    };
    for (const auto& c : cases) {
        tavrel::EngineClock clock(c.scale);
        EXPECT_EQ(clock.pauseLength(c.engine), c.real) << c.scale << " " << c.engine.count();
    }
}
