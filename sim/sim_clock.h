#pragma once
// Simulated game time: runs at `scale` times real time from a fixed start (day 0, 08:00), and
// can be pushed forward, so tests can ripen crops in milliseconds. Not thread-safe on its own.
#include <chrono>
#include <cstdint>

namespace tavrel::sim {

class SimClock {
public:
    explicit SimClock(double scale = 1.0);
    std::int64_t nowMs() const;
    void setScale(double scale);  // keeps the current simulated time
    double scale() const { return scale_; }
    void advance(std::chrono::milliseconds simulated);

private:
    using Real = std::chrono::steady_clock;
    Real::time_point realStart_;
    std::int64_t simStartMs_;
    double scale_;
};

}  // namespace tavrel::sim
