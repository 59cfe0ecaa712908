/*
 * Computes simulated time as a base plus the scaled real time since an anchor; setScale moves
 * both, while advance shifts just the base.
 */
#include "sim_clock.h"

namespace tavrel::sim {

SimClock::SimClock(double scale)
    : realStart_(Real::now()), simStartMs_(8 * 3600 * 1000), scale_(scale > 0 ? scale : 1.0) {}

std::int64_t SimClock::nowMs() const {
    double realMs = std::chrono::duration<double, std::milli>(Real::now() - realStart_).count();
    return simStartMs_ + static_cast<std::int64_t>(realMs * scale_);
}

void SimClock::setScale(double scale) {
    // Must come first, since nowMs reads the old realStart_ and scale_.
    simStartMs_ = nowMs();
    realStart_ = Real::now();
    scale_ = scale > 0 ? scale : 1.0;
}

void SimClock::advance(std::chrono::milliseconds simulated) {
    if (simulated.count() > 0) simStartMs_ += simulated.count();
}

}  // namespace tavrel::sim
