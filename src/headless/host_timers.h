#pragma once
// The runner's timers: periodic, in real milliseconds, served by one scheduling thread. Each tick
// runs the handler on a thread of its own, as the window's timers do.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace tavrel {

class HostTimers {
public:
    HostTimers();
    ~HostTimers();
    HostTimers(const HostTimers&) = delete;
    HostTimers& operator=(const HostTimers&) = delete;

    void arm(int id, std::int64_t realMilliseconds);
    void kill(int id);
    void killAll();
    void setHandler(std::function<void(int)> handler);
    bool armed(int id) const;

private:
    using Clock = std::chrono::steady_clock;
    struct Timer {
        Clock::duration period;
        Clock::time_point due;
    };
    void loop();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, Timer> timers_;
    std::function<void(int)> handler_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tavrel
