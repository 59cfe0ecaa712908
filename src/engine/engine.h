#pragma once
// The engine as the window and the headless runner see it.
#include <chrono>
#include <memory>

#include "engine/engine_host.h"
#include "engine/worker_launch.h"
#include "net/http_exchange.h"
#include "settings/records.h"

namespace tavrel {

// What the window and the runner ask of the engine (a fake stands in for it in window tests).
class EngineControl {
public:
    virtual ~EngineControl() = default;
    virtual void startEngine() = 0;
    virtual void logoutAll() = 0;
    virtual void onTimer(int timerId) = 0;
    virtual bool busy() const = 0;
    virtual bool running() const = 0;
};

class Engine final : public EngineControl {
public:
    Engine(CTavrelData& root, EngineHost& host);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Button 1005 全部登陆 (on the window's thread).
    void startEngine() override;
    // Button 1006 全部退出: disables 1006 and starts the logout thread.
    void logoutAll() override;
    // Timer ticks (called by the host on a thread of its own).
    void onTimer(int timerId) override;

    // True while the engine runs or is starting or stopping: the window refuses to close and
    // refuses the start, settings and exit commands.
    bool busy() const override;
    // engineRunning is 1.
    bool running() const override;
    // Waits (real time) until the engine's threads have ended, e.g. before the program exits.
    bool waitIdle(std::chrono::milliseconds timeout);

    // Session time-outs of the next starts (the defaults are the game's; tests shorten them).
    void setSessionTimeouts(const SessionTimeouts& timeouts);
    // Starters of the workers of a run (the defaults start the workers that exist).
    void setWorkerLaunchers(WorkerLaunchers launchers);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrel
