/*
 * Tells the service manager how the engine fares, from one thread that polls the engine about
 * every 100 ms. The other methods send nothing themselves: they move phase_ under mutex_ and wake
 * the thread through changed_. The phase goes from Running to LoggingOut to Ended and never back.
 * The destructor sets Ended and joins the thread, so the engine has to outlive the notifier.
 */
#include "headless/service_notify.h"

#include <systemd/sd-daemon.h>

#include "engine/engine.h"

namespace tavrel {
namespace {

using Steady = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPoll{100};
constexpr std::chrono::milliseconds kPassPeriod{300'000};

}  // namespace

std::string logoutProgressMessage(std::size_t passed, std::size_t total) {
    const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(kLogoutStallLimit).count();
    return "EXTEND_TIMEOUT_USEC=" + std::to_string(usec) + "\nSTATUS=logging out: " + std::to_string(passed) + " of " +
           std::to_string(total) + " accounts";
}

ServiceNotifier::ServiceNotifier(Engine& engine) : engine_(engine) {}

ServiceNotifier::~ServiceNotifier() {
    {
        // The inner block gives up mutex_ before the join: the loop needs it to return from its
        // wait and see Ended.
        std::lock_guard lock(mutex_);
        phase_ = Phase::Ended;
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
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::Running) return;
    phase_ = Phase::LoggingOut;
    changed_.notify_all();
}

// Alive: the engine runs, and it exchanged with the game or began a pass within two pass periods
// (plus a minute): a pass that hangs stops the messages and the service manager restarts us.
bool ServiceNotifier::engineAlive() const {
    if (!engine_.busy()) return false;
    const auto run = engine_.runState();
    if (!run) return false;
    // toReal turns engine time into real time; where both run alike, the window is 2 * 5 + 1 = 11
    // minutes.
    const auto window = 2 * engine_.clock().toReal(kPassPeriod) + std::chrono::minutes(1);
    return Steady::now() - run->counters.lastActivity() < window;
}

// One thread sends every message, so none of the running phase follows STOPPING=1.
void ServiceNotifier::loop() {
    bool ready = false;
    bool stoppingSent = false;
    std::size_t passedSent = 0;
    Steady::time_point nextWatchdog = Steady::now();
    // Held during each send and given up only in wait_for, so stopping() cannot change the phase
    // between its check and the message.
    std::unique_lock lock(mutex_);
    while (phase_ != Phase::Ended) {
        if (phase_ == Phase::LoggingOut) {
            if (!stoppingSent) {
                stoppingSent = true;
                sd_notify(0, "STOPPING=1");
            }
            // Only a logout that moved extends the time-out.
            const LogoutProgress progress = engine_.logoutProgress();
            if (progress.total > 0 && progress.passed > passedSent) {
                passedSent = progress.passed;
                sd_notify(0, logoutProgressMessage(progress.passed, progress.total).c_str());
            }
            // Waits for Ended alone: a test for having left Running would already be true here,
            // and the loop would spin.
            changed_.wait_for(lock, kPoll, [&] { return phase_ == Phase::Ended; });
            continue;
        }
        if (!ready && engine_.running()) {
            ready = true;
            sd_notify(0, "READY=1");
        }
        if (watchdog_.count() > 0 && Steady::now() >= nextWatchdog) {
            if (engineAlive()) sd_notify(0, "WATCHDOG=1");
            // Half the interval leaves room for a late wake: 30 s gives a check every 15 s.
            nextWatchdog = Steady::now() + watchdog_ / 2;
        }
        auto wait = std::chrono::duration_cast<Steady::duration>(kPoll);
        if (watchdog_.count() > 0)
            wait = std::min(wait, std::max(Steady::duration::zero(), nextWatchdog - Steady::now()));
        changed_.wait_for(lock, wait, [&] { return phase_ != Phase::Running; });
    }
}

}  // namespace tavrel
