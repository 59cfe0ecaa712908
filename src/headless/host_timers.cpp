/*
 * Keeps periodic timers in one map and serves them from one thread, which sleeps until the
 * earliest due time and starts a thread for the tick. The mutex guards the map, the handler and
 * the stop flag; arming and stopping wake the sleeper so that it looks again.
 */
#include "headless/host_timers.h"

#include <algorithm>

#include "support/threads.h"

namespace tavrel {

HostTimers::HostTimers() : thread_([this] { loop(); }) {}

HostTimers::~HostTimers() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void HostTimers::arm(int id, std::int64_t realMilliseconds) {
    {
        std::lock_guard lock(mutex_);
        // A period of 0 would tick without end; one millisecond is the shortest.
        const auto period = std::chrono::milliseconds(std::max<std::int64_t>(realMilliseconds, 1));
        timers_[id] = Timer{period, Clock::now() + period};
    }
    changed_.notify_all();
}

void HostTimers::kill(int id) {
    std::lock_guard lock(mutex_);
    // Needs no wake-up: the loop looks at the map again at the old due time. A tick already
    // started still runs.
    timers_.erase(id);
}

void HostTimers::killAll() {
    std::lock_guard lock(mutex_);
    timers_.clear();
}

void HostTimers::setHandler(std::function<void(int)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

bool HostTimers::armed(int id) const {
    std::lock_guard lock(mutex_);
    return timers_.count(id) != 0;
}

void HostTimers::loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (timers_.empty()) {
            changed_.wait(lock);
            continue;
        }
        auto next = timers_.begin();
        for (auto it = timers_.begin(); it != timers_.end(); ++it)
            if (it->second.due < next->second.due) next = it;
        const auto due = next->second.due;
        if (Clock::now() < due) {
            changed_.wait_until(lock, due);
            continue;  // armed, killed or stopped meanwhile: look again
        }
        const int id = next->first;
        next->second.due = due + next->second.period;
        // Missed ticks are dropped: with period 100 and due 1000, a look at 1250 runs one tick and
        // sets 1350, not 1100.
        if (next->second.due < Clock::now()) next->second.due = Clock::now() + next->second.period;
        if (auto handler = handler_) startThread("timer-tick", ThreadPriority::Normal, [handler, id] { handler(id); });
    }
}

}  // namespace tavrel
