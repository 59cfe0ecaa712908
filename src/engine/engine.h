#pragma once
// The engine as the window and the headless runner see it.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "engine/engine_context.h"
#include "engine/engine_host.h"
#include "engine/live_change.h"
#include "engine/presence.h"
#include "log/operation_log.h"
#include "settings/records.h"
#include "settings/run_choices.h"
#include "support/clock.h"

namespace tavrel {

// How far the logout under way has come; total is 0 while none runs.
struct LogoutProgress {
    std::size_t passed = 0;
    std::size_t total = 0;
};

// What the window and the runner ask of the engine (a fake stands in for it in window tests).
class EngineControl {
public:
    virtual ~EngineControl() = default;
    virtual void startEngine() = 0;
    virtual void logoutAll() = 0;
    virtual void onTimer(int timerId) = 0;
    virtual bool busy() const = 0;
    virtual bool running() const = 0;
    // The start (全部登陆) is under way: it reads the login page off the window's thread.
    virtual bool starting() const { return false; }

    // The account's state in the current run (offline, no cookie, no result when none runs).
    virtual bool accountOnline(std::size_t i) const = 0;
    virtual std::u16string accountCookie(std::size_t i) const = 0;
    virtual std::u16string accountLastResult(std::size_t i) const = 0;
    // The account's presence numbers in the current run (all zero when none runs).
    virtual PresenceNumbers accountPresence(std::size_t) const { return {}; }
    // The game host of the current run ("" when none runs).
    virtual std::u16string gameHost() const = 0;
    // The logout paces itself (600 ms of engine time per exit), so callers show its progress.
    virtual LogoutProgress logoutProgress() const { return {}; }
};

class Engine final : public EngineControl {
public:
    // The engine reads `root` without locks while it runs; the window and the runner change it
    // only while the engine is stopped.
    Engine(const CTavrelData& root, EngineHost& host, LogSink& log, EngineOptions options = {});
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Button 1005 全部登陆 (on the window's thread): returns at once, the start goes on on an
    // engine thread; its messages and button states come through the row store.
    void startEngine() override;
    // Button 1006 全部退出: disables 1006, ends the run and starts the logout on the loop.
    void logoutAll() override;
    // A tick of timer 100000001-100000003 on the calling thread (the engine's timers call it;
    // tests with manual timers tick them this way).
    void onTimer(int timerId) override;

    // True while the engine runs or is starting or stopping: the window refuses to close and
    // refuses the start, settings and exit commands.
    bool busy() const override;
    // engineRunning is 1.
    bool running() const override;
    bool starting() const override;
    // Waits (real time) until no start is under way; false on time-out.
    bool waitStartEnded(std::chrono::milliseconds timeout) const;
    // The latest start got as far as its first login pass (false while it is under way, and after
    // one that failed with its message).
    bool startRan() const;
    bool timerArmed(int timerId) const;
    // The armed period in real milliseconds, -1 when the timer is not armed.
    std::int64_t timerPeriod(int timerId) const;
    // What the engine shows; hosts read it.
    RowStore& rows();
    // Waits (real time) until the engine's passes and threads have ended, e.g. before the program
    // exits.
    bool waitIdle(std::chrono::milliseconds timeout);
    // Waits (real time) until what the engine logged so far is in the log files.
    bool flushLog(std::chrono::milliseconds timeout);

    bool accountOnline(std::size_t i) const override;
    std::u16string accountCookie(std::size_t i) const override;
    std::u16string accountLastResult(std::size_t i) const override;
    PresenceNumbers accountPresence(std::size_t i) const override;
    // Engine threads now running: the loop's, the timers' while one is armed, the start's.
    int threadCount() const;
    // Passes now running on the loop.
    int passCount() const;
    std::u16string gameHost() const override;
    LogoutProgress logoutProgress() const override;

    // The engine's clock (its scale; tests observe its pauses).
    EngineClock& clock();
    const EngineClock& clock() const;
    // The state of the current run, or null (tests look inside).
    std::shared_ptr<RunState> runState() const;
    // Runs fn on the engine's loop and waits for it: what only the loop touches (the tokens) is
    // looked at there. Never from the loop itself.
    void runOnLoop(const std::function<void()>& fn);

    // Live changes of the account list while the engine runs (any thread but the loop's; each
    // returns once applied on the loop): an account added at the end, an account's settings
    // replaced (read by its passes at their next use), an account held out of the run (paused
    // or removed: it gets the exit request, the login pass and the jobs skip it) or let back in.
    LiveResult addAccount(const CAcc& account);
    LiveResult changeAccount(std::size_t i, const CAcc& account);
    LiveResult holdAccount(std::size_t i, AccountHold hold);
    // The account's hold in the current run (none when no run is on).
    AccountHold accountHold(std::size_t i) const;
    // Accounts of the current run (0 when none runs).
    std::size_t accountCount() const;
    // The runner choices in force: the current run's, or those the next start would take.
    RunChoices choices() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrel
