#pragma once
// The engine as the window and the headless runner see it.
#include <memory>

#include "engine/engine_host.h"
#include "settings/records.h"

namespace tavrel {

class Engine {
public:
    Engine(CTavrelData& root, EngineHost& host);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Button 1005 全部登陆 (on the window's thread).
    void startEngine();
    // Button 1006 全部退出: disables 1006 and starts the logout thread.
    void logoutAll();
    // Timer ticks (called by the host on a thread of its own).
    void onTimer(int timerId);

    // True while the engine runs or is starting or stopping: the window refuses to close and
    // refuses the start, settings and exit commands.
    bool busy() const;
    // Waits (real time) until the engine's threads have ended, e.g. before the program exits.
    bool waitIdle(std::chrono::milliseconds timeout);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrel
