#pragma once
// The engine's one clock: every pause, poll and timer period is scaled by it, so tests and the
// demo can run minutes of engine time in seconds. Network time-outs are not scaled.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tavrel {

class EngineClock {
public:
    // Sees every pause before it starts, with the name of the pass or thread that pauses (tests
    // check pauses this way). It runs where the pause runs: it must not wait for the engine.
    using Observer = std::function<void(std::chrono::milliseconds engineTime, const std::string& who)>;

    explicit EngineClock(double scale = 1.0) : scale_(scale) {}

    // Real time = engine time * scale (0.01 makes five minutes three seconds).
    void setScale(double scale) { scale_.store(scale > 0 ? scale : 1.0); }
    double scale() const { return scale_.load(); }
    // Rounded to whole milliseconds (timer periods).
    std::chrono::milliseconds toReal(std::chrono::milliseconds engineTime) const;
    // Kept to the nanosecond: a 19 ms poll at scale 0.01 is 190 µs, never 0.
    std::chrono::nanoseconds toRealPrecise(std::chrono::milliseconds engineTime) const;

    // Shortest real sleep of a pause that is not zero: at any scale a poll loop never spins.
    static constexpr std::chrono::microseconds kMinRealPause{50};
    // The real length of a pause of engineTime: scaled, not below kMinRealPause unless zero.
    std::chrono::nanoseconds pauseLength(std::chrono::milliseconds engineTime) const;

    // How late pauses woke after their time, counted in buckets of these upper bounds (ms) and
    // one beyond: the loop's pauses report here, the status endpoint shows it.
    static constexpr std::array<int, 13> kLatenessBoundsMs = {1, 2, 5, 10, 20, 30, 40, 50, 75, 100, 200, 500, 1000};
    using Lateness = std::array<std::uint64_t, kLatenessBoundsMs.size() + 1>;
    void noteLateness(std::chrono::nanoseconds late) const;
    Lateness lateness() const;

    void setObserver(Observer observer);
    // Tells the observer of a pause about to start (the loop's pauses call it).
    void observe(std::chrono::milliseconds engineTime, const std::string& who) const;

private:
    std::atomic<double> scale_;
    mutable std::mutex mutex_;
    std::shared_ptr<const Observer> observer_;  // guarded by mutex_
    mutable std::array<std::atomic<std::uint64_t>, kLatenessBoundsMs.size() + 1> lateness_{};
};

}  // namespace tavrel
