#pragma once
// What every pass and engine thread shares: the settings (read-only while the engine runs), the
// host, the row store, the timers, the log, the clock, the event loop with its multi handle, the
// run number guard, the state of the current run and the count of the engine's passes and threads.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_host.h"
#include "engine/engine_timers.h"
#include "engine/pass_log.h"
#include "engine/run_state.h"
#include "engine/worker_launch.h"
#include "log/operation_log.h"
#include "log/queued_log.h"
#include "loop/cancellation.h"
#include "loop/event_loop.h"
#include "net/curl_multi.h"
#include "net/connect_override.h"
#include "net/session_timeouts.h"
#include "settings/records.h"
#include "support/clock.h"
#include "support/hold_mark.h"
#include "support/thread_group.h"
#include "support/threads.h"
#include "support/utf.h"

namespace tavrel {

class EngineContext;

// How an engine is set up beyond its settings. The wiring above the engine fills the workers.
struct EngineOptions {
    SessionTimeouts timeouts;  // the game's by default; tests shorten them
    std::optional<ConnectOverride> connectTo;  // tests and the demo point at the simulator
    WorkerLaunchers launchers;  // empty: the run goes without workers
    // Position of each account in the whole list when the engine runs a part of it (a shard),
    // so that groups and proxies stay those of the whole list; empty: the list is whole.
    std::vector<std::size_t> globalIndex;
    // The folder whose proxy pool file the start reads (TavrelProxies.txt); none: no pool.
    std::optional<std::filesystem::path> proxyPoolFolder;
    // The folder whose runner choices file the start reads (TavrelChoices.txt); none: only the two
    // switches below.
    std::optional<std::filesystem::path> choicesFolder;
    // Accounts kept out of every run from its start (paused in the runner), by index.
    std::vector<std::size_t> pausedAtStart;
    // The start writes the settings file first; a shard, holding only part of the list, must not.
    bool saveSettingsAtStart = true;
    // Tests tick the timers by hand (Engine::onTimer) and watch them through the observer.
    bool manualTimers = false;
    EngineTimers::Observer timerObserver;
    // Walks that go account by account run one per connection side by side instead of one over
    // the whole list, in every run whatever the choices file says (off: as the file says).
    bool walksPerAddress = false;
    // The accounts of a connection down for long log in over a spare one (see engine/failover.h),
    // in every run whatever the choices file says (off: as the file says).
    bool failover = false;
    // Connections to one address (the game, or one proxy) and in all, used at once; more
    // exchanges queue for them.
    MultiLimits connections{.maxHostConnections = 128, .maxTotalConnections = 1024};
};

// The engine run a thread was started for, with that run's state. Every start and every logout
// bumps the run number, so a thread of a finished run sees itself as stale and stops acting.
struct RunToken {
    const EngineContext* context = nullptr;
    std::uint64_t run = 0;
    std::shared_ptr<RunState> state;

    bool current() const;
};

// Held while a thread applies the result of a step (cells, colours, online, cookie, timers).
// The logout waits for every holder before it writes its own cells, so a thread of the old run
// never writes after the logout began. Never hold it across a sleep or an exchange, and never
// take it twice on one thread (the mark checks that before the lock is taken).
class RunScope {
public:
    RunScope(std::shared_mutex& gate, const RunToken& token) : mark_(&gate), lock_(gate), current_(token.current()) {}
    explicit operator bool() const { return current_; }

private:
    HoldMark mark_;
    std::shared_lock<std::shared_mutex> lock_;
    bool current_;
};

// The login-pass slot as the pass that took it holds it: given back once, by release() or at the
// latest when the holder goes, and only if this holder still has it.
class PassSlot {
public:
    PassSlot() = default;
    PassSlot(EngineContext& context, std::uint64_t ticket) : context_(&context), ticket_(ticket) {}
    PassSlot(PassSlot&& other) noexcept
        : context_(std::exchange(other.context_, nullptr)), ticket_(std::exchange(other.ticket_, 0)) {}
    PassSlot& operator=(PassSlot&& other) noexcept {
        if (this != &other) {
            release();
            context_ = std::exchange(other.context_, nullptr);
            ticket_ = std::exchange(other.ticket_, 0);
        }
        return *this;
    }
    PassSlot(const PassSlot&) = delete;
    PassSlot& operator=(const PassSlot&) = delete;
    ~PassSlot() { release(); }

    explicit operator bool() const { return context_ != nullptr; }
    inline void release();

private:
    EngineContext* context_ = nullptr;
    std::uint64_t ticket_ = 0;
};

class EngineContext : public std::enable_shared_from_this<EngineContext> {
public:
    EngineContext(const CTavrelData& root, EngineHost& host, LogSink& log, EngineOptions options)
        : multi_(std::make_unique<CurlMulti>(loop, options.connections)),
          root(root),
          host(host),
          log(log),
          options(std::move(options)) {}
    // The multi handle belongs to the loop: it goes there, before the loop stops.
    ~EngineContext() {
        releaseThreads();
        if (loop.onLoop()) {
            multi_.reset();
            return;
        }
        std::promise<void> gone;
        loop.post([&] {
            multi_.reset();
            gone.set_value();
        });
        gone.get_future().wait();
    }
    EngineContext(const EngineContext&) = delete;
    EngineContext& operator=(const EngineContext&) = delete;

    // First, so that it is the last to go: every pass and exchange of the engine runs on it.
    EventLoop loop;

private:
    std::unique_ptr<CurlMulti> multi_;

    std::shared_ptr<Cancellation> shutdown_ = std::make_shared<Cancellation>(loop);

public:
    // Every exchange of the engine's passes.
    CurlMulti& multi() { return *multi_; }
    // The engine's end (its destructor): what outlives a run's end (the logout's own requests,
    // login posts under way) ends here.
    Cancellation& shutdown() { return *shutdown_; }

    const CTavrelData& root;
    EngineHost& host;
    // The log the passes write to: the files are written by the queue's own thread, never on
    // the loop.
    QueuedLog log;
    EngineOptions options;
    EngineClock clock;
    // What the engine shows: hosts read it, writing never waits for them.
    RowStore rows;
    // Timers 100000001-100000003, on the clock above.
    EngineTimers timers{clock};
    // True inside startEngine.
    std::atomic<bool> starting{false};
    // The latest start got as far as its first login pass: set before `starting` clears, so a
    // caller that saw the start end reads its outcome here, not from the messages it showed.
    std::atomic<bool> startRan{false};
    // The latest logout: the accounts it sent an exit for (or gave up on) so far, of how many
    // online accounts it found; both 0 until it has counted them.
    std::atomic<std::size_t> logoutPassed{0};
    std::atomic<std::size_t> logoutTotal{0};

    // The state of the current run; null before the first start, after a failed start and after
    // the logout.
    std::shared_ptr<RunState> state() const { return state_.get(); }

    // A token of the current run's state. Its run number is the state's own, so once the run has
    // ended (its state is kept until the logout drops it) the token is stale, never a current
    // looking token of a stopped run.
    RunToken currentRun() const {
        std::lock_guard lock(runMutex_);
        std::shared_ptr<RunState> state = state_.get();
        const std::uint64_t run = state ? state->run : runNumber_.load();
        return RunToken{this, run, std::move(state)};
    }

    // The runner choices a run takes: those of the choices file, with what the options switch on.
    RunChoices choicesWith(RunChoices fromFile) const {
        fromFile.walksPerAddress = fromFile.walksPerAddress || options.walksPerAddress;
        fromFile.failover = fromFile.failover || options.failover;
        return fromFile;
    }

    // A new run begins (engine start): its state, with the plan read from the settings now (and
    // the proxy pool and the runner choices the start read), is made and becomes the current one.
    RunToken beginRun(std::vector<ProxyEntry> proxyPool = {}, RunChoices fileChoices = {}) {
        RunPlan plan = makeRunPlan(root);
        plan.proxyPool = std::move(proxyPool);
        plan.choices = choicesWith(fileChoices);
        std::lock_guard lock(runMutex_);
        const std::uint64_t run = runNumber_.load() + 1;
        auto state = std::make_shared<RunState>(run, std::move(plan), std::make_shared<Cancellation>(loop));
        for (const std::size_t i : options.pausedAtStart)
            if (i < state->accountCount()) state->account(i).hold.store(static_cast<int>(AccountHold::paused));
        state_.set(state);
        runNumber_.store(run);
        return RunToken{this, run, std::move(state)};
    }

    // The run ends (logout, failed start, the engine's end): every pass of it becomes stale, its
    // pauses, token waits and exchanges end at once, and this returns only when nothing is still
    // applying a result of the old run. Then engineRunning is cleared: after the run number moved
    // on and the last holder of the scope let go, no pass (a first pass arming the timers as it
    // ends) can set it again. The state stays readable until dropRun(). Any thread, the loop's
    // too, but never one that holds the run scope.
    void endRun() {
        std::shared_ptr<RunState> ended;
        {
            std::lock_guard lock(runMutex_);
            runNumber_.fetch_add(1);
            ended = state_.get();
        }
        if (ended) ended->cancel().cancel();
        {
            const HoldMark mark(&applyGate_);
            std::unique_lock barrier(applyGate_);
        }
        if (ended) ended->engineRunning.store(0);
    }

    // Lets go of the ended run's state and closes its connection.
    void dropRun() {
        std::shared_ptr<RunState> ended;
        state_.update([&](std::shared_ptr<RunState>& held) { ended.swap(held); });
        if (ended && ended->connection) ended->connection->close();
    }

    bool isCurrent(std::uint64_t run) const { return runNumber_.load() == run; }

    RunScope scope(const RunToken& token) const { return RunScope(applyGate_, token); }

    // One login pass per run at a time: a timer tick that finds a pass of the current run still
    // walking is skipped (an empty slot). The first pass of a new run always takes the slot.
    // Each take is a holder of its own, so a pass gives back only what it took, and only once.
    PassSlot takePassSlot(const RunToken& token, bool force) {
        std::lock_guard lock(passMutex_);
        if (!force && passHolder_ != 0 && passRun_ == token.run) return {};
        passHolder_ = ++passTickets_;
        passRun_ = token.run;
        return PassSlot(*this, passHolder_);
    }
    // Whether a login pass holds the slot now.
    bool passSlotTaken() const {
        std::lock_guard lock(passMutex_);
        return passHolder_ != 0;
    }

    // Starts an engine thread, counted so that busy() and waitIdle() see it. The context waits for
    // it before it goes (releaseThreads), so the thread never uses the context past its end. Only
    // work that blocks (the start's file and first page, the timers) runs on a thread: passes run
    // on the loop (spawnPass).
    void startEngineThread(std::string name, ThreadPriority priority, std::function<void()> body) {
        {
            std::lock_guard lock(threadMutex_);
            ++threads_;
        }
        try {
            ownThreads_.start(name, priority, [this, name, body = std::move(body)]() mutable {
                struct Done {
                    EngineContext& context;
                    ~Done() { context.threadEnded(); }
                } done{*this};
                // What the thread held (pass slot, run scope) goes back as the exception
                // unwinds; the engine goes on, and the death is told once.
                try {
                    body();
                } catch (const std::exception& e) {
                    reportDeath(name, e.what());
                } catch (...) {
                    reportDeath(name, "unknown exception");
                }
                body = nullptr;
            });
        } catch (...) {
            threadEnded();  // no thread came: busy() and waitIdle() must not wait for it
            throw;
        }
    }

    // Starts a pass as a coroutine on the loop (any thread), counted like a thread until it ends.
    // The coroutine must not own the context: the engine outlives its passes (waitIdle).
    void spawnPass(std::string name, Task<void> body) {
        {
            std::lock_guard lock(threadMutex_);
            ++passes_;
        }
        loop.spawn(name, counted(name, std::move(body)));
    }

    // Engine threads now running (the loop's and the log writer's included), and passes on the
    // loop.
    int threadCount() const {
        std::lock_guard lock(threadMutex_);
        return threads_ + 2;
    }
    int passCount() const {
        std::lock_guard lock(threadMutex_);
        return passes_;
    }
    // Something of the engine still runs: a thread of its own or a pass.
    bool active() const {
        std::lock_guard lock(threadMutex_);
        return threads_ + passes_ > 0;
    }

    // The engine's end: waits until no engine thread holds anything of the context any more (the
    // count above drops a moment before), and starts none after. Never on an engine thread.
    void releaseThreads() { ownThreads_.waitAll(); }

    // Real time: until no engine thread and no pass is left, and what they logged is written.
    bool waitIdle(std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        {
            std::unique_lock lock(threadMutex_);
            if (!threadsChanged_.wait_until(lock, until, [&] { return threads_ + passes_ == 0; })) return false;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        return log.flush(std::max(left, std::chrono::milliseconds(0)));
    }

private:
    friend class PassSlot;
    void releasePassSlot(std::uint64_t ticket) {
        std::lock_guard lock(passMutex_);
        if (passHolder_ == ticket) passHolder_ = 0;
    }

    // Runs the pass and counts it down on every way out; a pass that throws is told as dead.
    Task<void> counted(std::string name, Task<void> body);

    void passEnded() {
        std::lock_guard lock(threadMutex_);
        --passes_;
        threadsChanged_.notify_all();
    }

    // On stderr and in the log category "线程异常"; never throws, even when memory ran out.
    void reportDeath(const std::string& name, const char* what) noexcept {
        std::fprintf(stderr, "tavrel: engine %s ended by an exception: %s\n", name.c_str(), what);
        try {
            PassLog line;
            line.add(fromUtf8(name), u"线程异常结束:", fromUtf8(what));
            log.append(u"线程异常", line.text());
        } catch (...) {
            // stderr has it
        }
    }

    void threadEnded() {
        std::lock_guard lock(threadMutex_);
        --threads_;
        threadsChanged_.notify_all();
    }

    mutable std::mutex runMutex_;
    std::atomic<std::uint64_t> runNumber_{0};
    Shared<std::shared_ptr<RunState>> state_;
    mutable std::shared_mutex applyGate_;
    mutable std::mutex passMutex_;
    std::uint64_t passHolder_ = 0;  // ticket of the slot's holder, 0 when free
    std::uint64_t passTickets_ = 0;
    std::uint64_t passRun_ = 0;
    mutable std::mutex threadMutex_;
    mutable std::condition_variable threadsChanged_;
    int threads_ = 0;
    int passes_ = 0;
    ThreadGroup ownThreads_;
};

inline bool RunToken::current() const { return context != nullptr && context->isCurrent(run); }

inline void PassSlot::release() {
    if (context_) context_->releasePassSlot(ticket_);
    context_ = nullptr;
    ticket_ = 0;
}

}  // namespace tavrel
