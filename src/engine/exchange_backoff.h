#pragma once
// Consecutive failed exchanges over one connection (the direct one or a proxy; no answer:
// refused, reset, timed out). While the game or a proxy is down, workers pause before each
// exchange over that connection for a time that grows with its failures, so a dead address is not
// hammered, and answers over another address neither end nor share it; the next exchange over it
// that gets an answer ends it. The login pass (with the job page discovery inside it) never
// pauses for it and keeps its period, so the accounts come back as soon as the game does; nor
// does a pass while it holds an account's token (the token's other users would wait as long).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace tavrel {

class ExchangeBackoff {
public:
    // Failures in a row that cost nothing: a lost answer or a pass's own retries are no outage.
    static constexpr std::uint32_t kFreeFailures = 10;
    static constexpr std::chrono::milliseconds kFirstPause{2'000};  // engine time
    static constexpr std::chrono::milliseconds kLongestPause{120'000};

    void record(bool ok) {
        if (ok) {
            failures_.store(0, std::memory_order_relaxed);
            lastSuccess_.store(now(), std::memory_order_relaxed);
        } else {
            failures_.fetch_add(1, std::memory_order_relaxed);
        }
    }

    std::uint32_t failures() const { return failures_.load(std::memory_order_relaxed); }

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
    std::atomic<std::chrono::steady_clock::rep> lastSuccess_{now()};
};

}  // namespace tavrel
