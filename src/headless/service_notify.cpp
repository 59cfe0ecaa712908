#include "headless/service_notify.h"

#include <systemd/sd-daemon.h>

#include "engine/engine.h"

namespace tavrel {
namespace {

using Steady = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kReadyPoll{100};
constexpr std::chrono::milliseconds kPassPeriod{300'000};

}  // namespace

ServiceNotifier::ServiceNotifier(Engine& engine) : engine_(engine) {}

ServiceNotifier::~ServiceNotifier() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

void ServiceNotifier::start() {
    if (!std::getenv("NOTIFY_SOCKET")) return;
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0) watchdog_ = std::chrono::microseconds(usec);
    thread_ = std::thread([this] { loop(); });
}

void ServiceNotifier::stopping() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    if (std::getenv("NOTIFY_SOCKET")) sd_notify(0, "STOPPING=1");
}

// Alive: the engine runs, and it exchanged with the game or began a pass within two pass periods
// (plus a minute): a pass that hangs stops the messages and the service manager restarts us.
bool ServiceNotifier::engineAlive() const {
    if (!engine_.busy()) return false;
    const auto run = engine_.runState();
    if (!run) return false;
    const auto window = 2 * engine_.clock().toReal(kPassPeriod) + std::chrono::minutes(1);
    return Steady::now() - run->counters.lastActivity() < window;
}

void ServiceNotifier::loop() {
    bool ready = false;
    Steady::time_point nextWatchdog = Steady::now();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!ready && engine_.running()) {
            ready = true;
            sd_notify(0, "READY=1");
        }
        if (watchdog_.count() > 0 && Steady::now() >= nextWatchdog) {
            if (engineAlive()) sd_notify(0, "WATCHDOG=1");
            nextWatchdog = Steady::now() + watchdog_ / 2;
        }
        auto wait = std::chrono::duration_cast<Steady::duration>(kReadyPoll);
        if (watchdog_.count() > 0)
            wait = std::min(wait, std::max(Steady::duration::zero(), nextWatchdog - Steady::now()));
        changed_.wait_for(lock, wait, [&] { return stopping_; });
    }
}

}  // namespace tavrel
