#pragma once
// The engine's one clock: every pause, poll and timer period goes through it, so tests and the
// demo can run minutes of engine time in seconds. Network time-outs are not scaled.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tavrel {

class EngineClock {
public:
    explicit EngineClock(double scale = 1.0) : scale_(scale) {}

    // Real time = engine time * scale (0.01 makes five minutes three seconds).
    void setScale(double scale) { scale_.store(scale > 0 ? scale : 1.0); }
    double scale() const { return scale_.load(); }
    std::chrono::milliseconds toReal(std::chrono::milliseconds engineTime) const;

    // Sleeps for engineTime (scaled). Returns false when woken early by interruptSleepers().
    bool sleepFor(std::chrono::milliseconds engineTime) const;
    // Wakes every sleeper (logout uses it so that workers notice the stop at once).
    void interruptSleepers();

private:
    std::atomic<double> scale_;
    mutable std::mutex mutex_;
    mutable std::condition_variable wake_;
    std::uint64_t generation_ = 0;
};

}  // namespace tavrel
