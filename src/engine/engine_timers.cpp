#include "engine/engine_timers.h"

#include <algorithm>

namespace tavrel {

void EngineTimers::setup(Tick tick, LoopStarter startLoop, bool manual, Observer observer) {
    std::lock_guard lock(mutex_);
    tick_ = std::move(tick);
    startLoop_ = std::move(startLoop);
    manual_ = manual;
    observer_ = std::move(observer);
}

void EngineTimers::arm(int timerId, std::chrono::milliseconds engineTime) {
    // A period of 0 would tick without end; one millisecond is the shortest.
    const std::int64_t real = std::max<std::int64_t>(clock_.toReal(engineTime).count(), 1);
    Observer observer;
    bool start = false;
    {
        std::lock_guard lock(mutex_);
        const auto period = std::chrono::milliseconds(real);
        timers_[timerId] = Timer{period, Clock::now() + period, real};
        observer = observer_;
        if (!manual_ && !loopRunning_ && startLoop_) loopRunning_ = start = true;
    }
    changed_.notify_all();
    if (observer) observer(timerId, real);
    if (!start) return;
    try {
        startLoop_([this] { loop(); });
    } catch (...) {
        std::lock_guard lock(mutex_);
        loopRunning_ = false;
        throw;
    }
}

void EngineTimers::kill(int timerId) {
    Observer observer;
    {
        std::lock_guard lock(mutex_);
        timers_.erase(timerId);
        observer = observer_;
    }
    changed_.notify_all();
    if (observer) observer(timerId, -1);
}

void EngineTimers::killAll() {
    {
        std::lock_guard lock(mutex_);
        timers_.clear();
    }
    changed_.notify_all();
}

bool EngineTimers::armed(int timerId) const {
    std::lock_guard lock(mutex_);
    return timers_.count(timerId) != 0;
}

std::int64_t EngineTimers::realPeriod(int timerId) const {
    std::lock_guard lock(mutex_);
    const auto it = timers_.find(timerId);
    return it == timers_.end() ? -1 : it->second.realMilliseconds;
}

// Ends as soon as no timer is armed, so that an engine without a run holds no thread; the next
// arm starts it again.
void EngineTimers::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (timers_.empty()) {
            loopRunning_ = false;
            return;
        }
        auto next = timers_.begin();
        for (auto it = timers_.begin(); it != timers_.end(); ++it)
            if (it->second.due < next->second.due) next = it;
        const auto due = next->second.due;
        if (Clock::now() < due) {
            changed_.wait_until(lock, due);
            continue;  // armed, killed or due meanwhile: look again
        }
        const int id = next->first;
        next->second.due = due + next->second.period;
        if (next->second.due < Clock::now()) next->second.due = Clock::now() + next->second.period;
        Tick tick = tick_;
        lock.unlock();
        try {
            if (tick) tick(id);
        } catch (...) {
            // The loop ends with the exception (its thread tells why); the next arm starts another.
            lock.lock();
            loopRunning_ = false;
            throw;
        }
        lock.lock();
    }
}

}  // namespace tavrel
