#pragma once
#include "engine/engine_context.h"

namespace tavrel {

// 全部退出: disables 1006, closes the request gate and ends the run at once (every pause, token
// wait and exchange of the run ends with it), then starts runLogout on the loop.
void logoutAll(EngineContext& context);

// Waits for login posts under way, kills the timers, sends the exit request for every online
// account (600 ms apart), writes the 退出 log, enables the settings buttons and releases the
// sessions of `run` (null when no run was there).
Task<void> runLogout(EngineContext& context, std::shared_ptr<RunState> run);

}  // namespace tavrel
