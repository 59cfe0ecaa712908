#pragma once
#include <chrono>

#include "engine/engine_context.h"

namespace tavrel {

// 全部退出: disables 1006, closes the request gate, ends the run at once (every pause, token wait
// and exchange of the run ends with it, and engineRunning reads 0 for good), kills the timers,
// then starts runLogout on the loop.
void logoutAll(EngineContext& context);

// Waits for login posts under way, sends the exit request for every online account (600 ms after
// each that went out; walks per address side by side), writes the 退出 log, enables the settings
// buttons and releases the sessions of `run` (null when no run was there). A row says 退出江湖:完成
// only for an exit that went out whole; the progress counts the online accounts only.
Task<void> runLogout(EngineContext& context, std::shared_ptr<RunState> run);

// How long each exit request of one walk of the logout may take (its answer is waited for only
// briefly once it has gone out, see httpLogoutGet). 3 s each until the walk's exits have taken
// 60 s together, then 300 ms each (enough for a request over a kept-alive connection), so that a
// game or a proxy that takes them slowly or not at all holds a walk of n accounts at most about
// 60 s + n × 0.3 s besides its 600 ms spacing. Each walk has its own.
class ExitDeadlines {
public:
    static constexpr std::chrono::milliseconds kEach{3000};
    static constexpr std::chrono::milliseconds kTogether{60'000};
    static constexpr std::chrono::milliseconds kOnceSpent{300};

    std::chrono::milliseconds next() const;
    void took(std::chrono::steady_clock::duration time);

private:
    std::chrono::steady_clock::duration spent_{0};
};

}  // namespace tavrel
