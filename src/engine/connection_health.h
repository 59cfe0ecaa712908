#pragma once
// How one connection (the direct one or a proxy) fares in a run: its answered and failed
// exchanges, the failures in a row that make workers back off, and whether it is down.
//
// Back-off: while the game or a proxy does not answer, workers pause before each exchange over
// that connection for a time that grows with its failures, so a dead address is not hammered,
// and answers over another address neither end nor share it; the next exchange over it that gets
// an answer ends it. The login pass (with the job page discovery inside it) never pauses for it
// and keeps its period, so the accounts come back as soon as the game does; nor does a pass while
// it holds an account's token (the token's other users would wait as long).
//
// Down: an address that does not take exchanges at all (refused, timed out before the request
// went out, its name unknown, a proxy that fails its handshake or refuses us) stops carrying them:
// exchanges over it then fail at once without going out, the walks skip its accounts, and one
// probe per cool-down asks whether it is back; the first answer over it, the probe's or any
// other, brings it back. A time-out once the request went out is a slow game, not a dead address:
// it counts for the back-off only.
//
// Written on the engine's loop; read from anywhere (the status endpoint).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace tavrel {

class ConnectionHealth {
public:
    // Failures in a row that cost nothing: a lost answer or a pass's own retries are no outage.
    static constexpr std::uint32_t kFreeFailures = 10;
    static constexpr std::chrono::milliseconds kFirstPause{2'000};  // engine time
    static constexpr std::chrono::milliseconds kLongestPause{120'000};
    // Unreachable exchanges in a row that take the connection down. One pass makes several
    // exchanges per account, so five is about two accounts' worth: a single lost connect (which
    // the session already tried twice) never takes an address down, while a dead one is found
    // before a walk has spent a minute of time-outs on it.
    static constexpr std::uint32_t kDownAfter = 5;
    // Engine time between probes of a down connection: doubles after each failed probe.
    static constexpr std::chrono::milliseconds kFirstCoolDown{5'000};
    static constexpr std::chrono::milliseconds kLongestCoolDown{300'000};
    // Failed probes after which the connection counts as down for long (5 s + 10 s + ... + 80 s:
    // about 2.5 minutes of engine time), long enough that a restarting proxy is no reason to move
    // accounts (failover).
    static constexpr std::uint32_t kLongDownProbes = 5;

    // The cool-down after `failedProbes` failed probes.
    static std::chrono::milliseconds coolDown(std::uint32_t failedProbes) {
        const std::uint32_t doublings = std::min<std::uint32_t>(failedProbes, 16);
        return std::min(kFirstCoolDown * (std::int64_t{1} << doublings), kLongestCoolDown);
    }

    // An exchange got an answer. True when it brought the connection back.
    bool answered() {
        answered_.fetch_add(1, std::memory_order_relaxed);
        failures_.store(0, std::memory_order_relaxed);
        unreachable_.store(0, std::memory_order_relaxed);
        lastSuccess_.store(now(), std::memory_order_relaxed);
        failedProbes_.store(0, std::memory_order_relaxed);
        return down_.exchange(false);
    }
    // An exchange got no answer; `unreachable` when the address itself did not take it, with
    // what went wrong. True when this failure took the connection down.
    bool failed(bool unreachable, std::string_view error) {
        failed_.fetch_add(1, std::memory_order_relaxed);
        failures_.fetch_add(1, std::memory_order_relaxed);
        {
            std::lock_guard lock(mutex_);
            lastError_.assign(error);
        }
        // An address that took the connection but gave no usable answer is reachable.
        if (!unreachable) {
            unreachable_.store(0, std::memory_order_relaxed);
            return false;
        }
        if (unreachable_.fetch_add(1, std::memory_order_relaxed) + 1 < kDownAfter) return false;
        const bool wentDown = !down_.exchange(true);
        if (wentDown) {
            failedProbes_.store(0, std::memory_order_relaxed);
            downs_.fetch_add(1, std::memory_order_relaxed);
        }
        return wentDown;
    }
    void probed() { probes_.fetch_add(1, std::memory_order_relaxed); }
    void probeFailed() { failedProbes_.fetch_add(1, std::memory_order_relaxed); }
    // Failed probes since the connection went down.
    std::uint32_t failedProbes() const { return failedProbes_.load(std::memory_order_relaxed); }
    bool downLong() const { return down() && failedProbes() >= kLongDownProbes; }
    // One prober per connection: true when the caller is to start it; it calls probingEnded()
    // as it ends.
    bool startProbing() { return !probing_.exchange(true); }
    void probingEnded() { probing_.store(false); }

    bool down() const { return down_.load(); }
    std::uint32_t failures() const { return failures_.load(std::memory_order_relaxed); }
    std::uint64_t answeredCount() const { return answered_.load(std::memory_order_relaxed); }
    std::uint64_t failedCount() const { return failed_.load(std::memory_order_relaxed); }
    std::uint64_t probes() const { return probes_.load(std::memory_order_relaxed); }
    std::uint64_t downs() const { return downs_.load(std::memory_order_relaxed); }
    // What the last failed exchange met (libcurl's words or the proxy's status; never a
    // credential).
    std::string lastError() const {
        std::lock_guard lock(mutex_);
        return lastError_;
    }

    // The pause before a worker's next exchange: none up to kFreeFailures, then kFirstPause,
    // doubling with every further kFreeFailures failures, at most kLongestPause.
    std::chrono::milliseconds pause() const {
        const std::uint32_t n = failures();
        if (n < kFreeFailures) return std::chrono::milliseconds(0);
        const std::uint32_t doublings = std::min<std::uint32_t>((n - kFreeFailures) / kFreeFailures, 16);
        return std::min(kFirstPause * (std::int64_t{1} << doublings), kLongestPause);
    }

    // Real time since the last exchange that got an answer (since the run began, before the first).
    std::chrono::steady_clock::duration sinceLastSuccess() const {
        return std::chrono::steady_clock::now() -
               std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastSuccess_.load()));
    }

private:
    static std::chrono::steady_clock::rep now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

    std::atomic<std::uint32_t> failures_{0};
    std::atomic<std::uint32_t> unreachable_{0};
    std::atomic<std::uint32_t> failedProbes_{0};
    std::atomic<bool> down_{false};
    std::atomic<bool> probing_{false};
    std::atomic<std::uint64_t> answered_{0}, failed_{0}, probes_{0}, downs_{0};
    std::atomic<std::chrono::steady_clock::rep> lastSuccess_{now()};
    mutable std::mutex mutex_;
    std::string lastError_;
};

}  // namespace tavrel
