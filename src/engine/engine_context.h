#pragma once
// What every engine thread shares: the settings root, the host, the run number guard and the
// count of the engine's own threads. Header-only so that the farm and worker layers, which the
// engine starts, can use it without a link cycle.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "engine/engine_host.h"
#include "engine/worker_launch.h"
#include "net/http_exchange.h"
#include "settings/records.h"
#include "support/threads.h"

namespace tavrel {

class EngineContext;

// The engine run a thread was started for. Every start and every logout bumps the run number,
// so a thread of a finished run sees itself as stale and stops acting.
struct RunToken {
    const EngineContext* context = nullptr;
    std::uint64_t run = 0;

    bool current() const;
};

// Held while a thread applies the result of a step (cells, colours, online, cookie, timers).
// The logout waits for every holder before it writes its own cells, so a thread of the old run
// never writes after the logout began. Never hold it across a sleep or an exchange, and never
// take it twice on one thread.
class RunScope {
public:
    RunScope(std::shared_mutex& gate, const RunToken& token) : lock_(gate), current_(token.current()) {}
    explicit operator bool() const { return current_; }

private:
    std::shared_lock<std::shared_mutex> lock_;
    bool current_;
};

class EngineContext : public std::enable_shared_from_this<EngineContext> {
public:
    EngineContext(CTavrelData& root, EngineHost& host) : root(root), host(host) {}
    EngineContext(const EngineContext&) = delete;
    EngineContext& operator=(const EngineContext&) = delete;

    CTavrelData& root;
    EngineHost& host;
    // Session time-outs given to createSessions (tests shorten them).
    SessionTimeouts timeouts;
    // Starters of the workers of a run (worker_launch.h).
    WorkerLaunchers launchers = defaultWorkerLaunchers();
    // True inside startEngine.
    std::atomic<bool> starting{false};

    EngineClock& clock() const { return root.engine.clock; }

    RunToken currentRun() const { return RunToken{this, root.engine.runNumber.load()}; }

    // A new run begins (engine start): returns its token.
    RunToken beginRun() { return RunToken{this, root.engine.runNumber.fetch_add(1) + 1}; }

    // The logout ends the run: every thread of it becomes stale, sleepers wake, and this returns
    // only when no thread is still applying a result of the old run.
    RunToken endRun() {
        const RunToken token{this, root.engine.runNumber.fetch_add(1) + 1};
        root.engine.clock.interruptSleepers();
        std::unique_lock barrier(applyGate_);
        return token;
    }

    RunScope scope(const RunToken& token) const { return RunScope(applyGate_, token); }

    // One login pass per run at a time: a timer tick that finds a pass of the current run still
    // walking is skipped. The first pass of a new run always takes the slot.
    bool takePassSlot(const RunToken& token, bool force) {
        std::lock_guard lock(passMutex_);
        if (!force && passActive_ && passRun_ == token.run) return false;
        passActive_ = true;
        passRun_ = token.run;
        return true;
    }
    void releasePassSlot(const RunToken& token) {
        std::lock_guard lock(passMutex_);
        if (passRun_ == token.run) passActive_ = false;
    }

    // Starts an engine thread through startThread, counted so that busy() and waitIdle() see it.
    // The thread keeps the context alive until it ends.
    void startEngineThread(std::string name, ThreadPriority priority, std::function<void()> body) {
        {
            std::lock_guard lock(threadMutex_);
            ++threads_;
        }
        startThread(std::move(name), priority, [self = shared_from_this(), body = std::move(body)]() mutable {
            struct Done {
                EngineContext& context;
                ~Done() { context.threadEnded(); }
            } done{*self};
            body();
            body = nullptr;
        });
    }

    int threadCount() const {
        std::lock_guard lock(threadMutex_);
        return threads_;
    }

    // Real time.
    bool waitIdle(std::chrono::milliseconds timeout) const {
        std::unique_lock lock(threadMutex_);
        return threadsChanged_.wait_for(lock, timeout, [&] { return threads_ == 0; });
    }

private:
    void threadEnded() {
        std::lock_guard lock(threadMutex_);
        --threads_;
        threadsChanged_.notify_all();
    }

    mutable std::shared_mutex applyGate_;
    std::mutex passMutex_;
    bool passActive_ = false;
    std::uint64_t passRun_ = 0;
    mutable std::mutex threadMutex_;
    mutable std::condition_variable threadsChanged_;
    int threads_ = 0;
};

inline bool RunToken::current() const {
    return context != nullptr && context->root.engine.runNumber.load() == run;
}

// Group of account i (integer division by accountGroupSize).
inline int accountGroup(const CTavrelData& root, std::size_t index) {
    const int size = root.engine.accountGroupSize.load();
    return static_cast<int>(index) / (size < 1 ? 1 : size);
}

}  // namespace tavrel
