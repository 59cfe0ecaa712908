#pragma once
// The engine's periodic timers (coin claim, salary claim, login pass): armed with a period of
// engine time, ticking on the engine clock. One loop serves them all and calls the tick handler on
// its own thread; it runs only while a timer is armed. Re-arming replaces the period and starts
// it over; a killed timer ticks no more.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "support/clock.h"

namespace tavrel {

class EngineTimers {
public:
    using Tick = std::function<void(int timerId)>;
    // Starts the loop body on an engine thread (throws when no thread can be had).
    using LoopStarter = std::function<void(std::function<void()> body)>;
    // Sees every arm (the period in real milliseconds) and kill (-1), on the calling thread.
    using Observer = std::function<void(int timerId, std::int64_t realMilliseconds)>;

    explicit EngineTimers(const EngineClock& clock) : clock_(clock) {}
    EngineTimers(const EngineTimers&) = delete;
    EngineTimers& operator=(const EngineTimers&) = delete;

    // Set once, before the first arm. Manual timers never tick by themselves: tests tick them
    // through the engine, so that nothing hangs on wall-clock luck.
    void setup(Tick tick, LoopStarter startLoop, bool manual, Observer observer);

    void arm(int timerId, std::chrono::milliseconds engineTime);
    void kill(int timerId);
    void killAll();

    bool armed(int timerId) const;
    // Real milliseconds of the armed period, -1 when not armed.
    std::int64_t realPeriod(int timerId) const;

private:
    using Clock = std::chrono::steady_clock;
    struct Timer {
        Clock::duration period;
        Clock::time_point due;
        std::int64_t realMilliseconds;
    };
    void loop();

    const EngineClock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, Timer> timers_;
    Tick tick_;
    LoopStarter startLoop_;
    Observer observer_;
    bool manual_ = false;
    bool loopRunning_ = false;
};

}  // namespace tavrel
