#include "support/clock.h"

#include <cmath>

namespace tavrel {

std::chrono::milliseconds EngineClock::toReal(std::chrono::milliseconds engineTime) const {
    const double ms = static_cast<double>(engineTime.count()) * scale();
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(ms)));
}

bool EngineClock::sleepFor(std::chrono::milliseconds engineTime) const {
    const auto until = std::chrono::steady_clock::now() + toReal(engineTime);
    std::unique_lock lock(mutex_);
    const std::uint64_t start = generation_;
    return !wake_.wait_until(lock, until, [&] { return generation_ != start; });
}

void EngineClock::interruptSleepers() {
    {
        std::lock_guard lock(mutex_);
        ++generation_;
    }
    wake_.notify_all();
}

}  // namespace tavrel
