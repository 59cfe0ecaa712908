/*
 * Turns engine time into real durations, tells an observer of pauses and counts late wake-ups. The
 * scale and the counters are atomics, so the mutex covers only the observer pointer.
 */
#include "support/clock.h"

#include <algorithm>
#include <cmath>

namespace tavrel {

std::chrono::milliseconds EngineClock::toReal(std::chrono::milliseconds engineTime) const {
    const double ms = static_cast<double>(engineTime.count()) * scale();
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(ms)));
}

std::chrono::nanoseconds EngineClock::toRealPrecise(std::chrono::milliseconds engineTime) const {
    const double ns = static_cast<double>(engineTime.count()) * scale() * 1e6;
    // Beyond a century the sleep is as good as endless; keep the arithmetic finite.
    constexpr double kCentury = 3.2e18;
    return std::chrono::nanoseconds(ns < kCentury ? std::llround(ns) : static_cast<long long>(kCentury));
}

std::chrono::nanoseconds EngineClock::pauseLength(std::chrono::milliseconds engineTime) const {
    if (engineTime.count() <= 0) return std::chrono::nanoseconds(0);
    // At scale 0.01 a 1 ms pause would be 10 µs and is raised to 50 µs; 19 ms gives 190 µs and
    // stays.
    return std::max<std::chrono::nanoseconds>(toRealPrecise(engineTime), kMinRealPause);
}

void EngineClock::observe(std::chrono::milliseconds engineTime, const std::string& who) const {
    std::shared_ptr<const Observer> observer;
    {
        // Copied under the lock but called outside it: the observer may itself call setObserver,
        // and one replaced meanwhile lives until its call returns.
        std::lock_guard lock(mutex_);
        observer = observer_;
    }
    if (observer) (*observer)(engineTime, who);
}

void EngineClock::noteLateness(std::chrono::nanoseconds late) const {
    const auto ms = std::chrono::duration<double, std::milli>(late).count();
    // Bounds are inclusive: 2 ms lands in bucket 1, 2.1 ms in bucket 2, anything above 1000 ms in
    // the last.
    std::size_t bucket = 0;
    while (bucket < kLatenessBoundsMs.size() && ms > kLatenessBoundsMs[bucket]) ++bucket;
    lateness_[bucket].fetch_add(1, std::memory_order_relaxed);
}

EngineClock::Lateness EngineClock::lateness() const {
    Lateness out{};
    // Counters are read one by one, so a wake-up noted meanwhile may or may not be included.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = lateness_[i].load(std::memory_order_relaxed);
    return out;
}

void EngineClock::setObserver(Observer observer) {
    std::lock_guard lock(mutex_);
    observer_ = observer ? std::make_shared<const Observer>(std::move(observer)) : nullptr;
}

}  // namespace tavrel
