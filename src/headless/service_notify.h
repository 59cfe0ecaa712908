#pragma once
// Messages to the service manager (systemd's Type=notify): READY=1 once the engine's first pass
// has ended, WATCHDOG=1 while the engine shows signs of life, STOPPING=1 at the logout and then,
// while the logout moves, EXTEND_TIMEOUT_USEC with its progress, so that the stop time-out only
// ends a logout that stopped moving. Without a service manager (no NOTIFY_SOCKET) nothing is sent.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace tavrel {

class Engine;

// How long the logout may go without passing another account before the service manager's stop
// time-out applies again: longer than one account's logout can take (an exchange ends within a
// minute, and the pause between two accounts is 600 ms of engine time).
inline constexpr std::chrono::minutes kLogoutStallLimit{5};

// The message for a logout that has passed `passed` of `total` accounts.
std::string logoutProgressMessage(std::size_t passed, std::size_t total);

class ServiceNotifier {
public:
    explicit ServiceNotifier(Engine& engine);
    ~ServiceNotifier();
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

    void start();
    // The logout begins: STOPPING=1, no more READY or WATCHDOG, then the logout's progress.
    void stopping();

private:
    enum class Phase { Running, LoggingOut, Ended };
    void loop();
    bool engineAlive() const;

    Engine& engine_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Phase phase_ = Phase::Running;
    std::chrono::microseconds watchdog_{0};
    std::thread thread_;
};

}  // namespace tavrel
