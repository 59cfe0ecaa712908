#pragma once
#include <chrono>

#include "engine/engine_context.h"

namespace tavrel {

// 全部退出: disables 1006, closes the request gate, ends the run at once (every pause, token wait
// and exchange of the run ends with it, and engineRunning reads 0 for good), kills the timers,
// then starts runLogout on the loop.
void logoutAll(EngineContext& context);

// Waits for login posts under way, sends the exit request for every online account (600 ms
// apart), writes the 退出 log, enables the settings buttons and releases the sessions of `run`
// (null when no run was there).
Task<void> runLogout(EngineContext& context, std::shared_ptr<RunState> run);

// How long each exit request of one logout may take to go out (it is done once sent: its answer
// is not waited for). 3 s each until the exit requests have taken 60 s together, then 300 ms each
// (enough to reach a game that takes connections), so that a game that takes them slowly or not
// at all holds a logout of n accounts at most about 60 s + n × 0.3 s besides its 600 ms spacing.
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
