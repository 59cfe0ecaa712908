#pragma once
// Presence numbers: what the engine counts, in memory only, about each account and about a run
// (for the account tooltip and the runner's status endpoint). Counting never changes what the
// engine sends or when.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace tavrel {

// Kinds of failure, as the status endpoint names them.
enum class FailureKind { Connect, Cookie, Login, Drop };
inline constexpr std::size_t kFailureKinds = 4;
inline constexpr std::array<std::string_view, kFailureKinds> kFailureKindNames{"connect", "cookie", "login", "drop"};

// The answer kept with a failure is cut to this many code units.
inline constexpr std::size_t kFailureAnswerLimit = 2048;

// One account's numbers at one moment. Times are Unix seconds; 0 for never.
struct PresenceNumbers {
    std::int64_t onlineSince = 0;  // 0 while offline
    std::int64_t onlineSeconds = 0;  // this run, the current stretch included
    int logins = 0;  // this run
    int drops = 0;
    int loginsToday = 0;  // since local midnight
    int dropsToday = 0;
    std::u16string lastFailure;
    std::int64_t lastFailureTime = 0;
    FailureKind lastFailureKind = FailureKind::Connect;
    std::u16string lastFailurePage;  // the path asked for
    std::u16string lastFailureAnswer;  // the start of its answer, if any came
    std::int64_t chatWaitMs = 0;  // engine time the account's next chat post waits (the game said too fast)

    bool operator==(const PresenceNumbers&) const = default;
};

// One account's counters in a run; written by the pass that logs it in or sees it drop.
class AccountPresence {
public:
    void loggedIn();
    // The account was found logged out (not by our own logout).
    void dropped();
    void failed(FailureKind kind, std::u16string_view text, std::u16string_view page, std::u16string_view answer = {});
    PresenceNumbers numbers() const;

private:
    void rollDay(std::int64_t now);

    mutable std::mutex mutex_;
    PresenceNumbers n_;
    std::int64_t day_ = 0;
};

// Pass durations in real seconds; upper bounds of the buckets, the last one unbounded.
inline constexpr std::array<double, 8> kPassBuckets{0.5, 1, 5, 15, 60, 300, 900, 3600};

struct PassHistogram {
    std::array<std::uint64_t, kPassBuckets.size()> counts{};  // cumulative as Prometheus wants it
    std::uint64_t count = 0;
    double sum = 0;
};

// A run's numbers: exchanges, failures by kind, pass durations, and when the engine last did
// something (for a watchdog).
class RunCounters {
public:
    void exchanged(bool ok) {
        (ok ? exchanges_ : failedExchanges_).fetch_add(1, std::memory_order_relaxed);
        if (ok) lastSuccess_.store(now(), std::memory_order_relaxed);
        touch();
    }
    // Real time since the run's last exchange that got an answer (since the run began, before the
    // first).
    std::chrono::steady_clock::duration sinceLastSuccess() const {
        return std::chrono::steady_clock::now() -
               std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastSuccess_.load()));
    }
    void failed(FailureKind kind) { failures_[static_cast<std::size_t>(kind)].fetch_add(1, std::memory_order_relaxed); }
    void passBegan() { touch(); }
    // A farm sweep found the account's previous pass of the kind still running.
    void farmPassSkipped() { farmSkipped_.fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t farmPassesSkipped() const { return farmSkipped_.load(std::memory_order_relaxed); }
    void passEnded(std::chrono::steady_clock::duration took);

    std::uint64_t exchanges() const { return exchanges_.load(std::memory_order_relaxed); }
    std::uint64_t failedExchanges() const { return failedExchanges_.load(std::memory_order_relaxed); }
    std::uint64_t failures(FailureKind kind) const {
        return failures_[static_cast<std::size_t>(kind)].load(std::memory_order_relaxed);
    }
    PassHistogram passes() const;
    std::chrono::steady_clock::time_point lastActivity() const {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastActivity_.load()));
    }

private:
    static std::chrono::steady_clock::rep now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }
    void touch() { lastActivity_.store(now(), std::memory_order_relaxed); }

    std::atomic<std::uint64_t> exchanges_{0}, failedExchanges_{0}, farmSkipped_{0};
    std::array<std::atomic<std::uint64_t>, kFailureKinds> failures_{};
    std::atomic<std::chrono::steady_clock::rep> lastActivity_{now()}, lastSuccess_{now()};
    mutable std::mutex passMutex_;
    PassHistogram passes_;
};

// "在线 2时05分 · 登陆 3 掉线 1 (今日 1/0) · 最后失败 12:01:33 存点:连接服务器失败": the tooltip's line.
std::u16string presenceLine(const PresenceNumbers& n, std::int64_t now);

}  // namespace tavrel
