#pragma once
// Messages to the service manager (systemd's Type=notify): READY=1 once the engine's first pass
// has ended, WATCHDOG=1 while the engine shows signs of life, STOPPING=1 at the logout. Without a
// service manager (no NOTIFY_SOCKET) nothing is sent.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tavrel {

class Engine;

class ServiceNotifier {
public:
    explicit ServiceNotifier(Engine& engine);
    ~ServiceNotifier();
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

    void start();
    // The logout begins: STOPPING=1, and no more READY or WATCHDOG.
    void stopping();

private:
    void loop();
    bool engineAlive() const;

    Engine& engine_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::chrono::microseconds watchdog_{0};
    std::thread thread_;
};

}  // namespace tavrel
