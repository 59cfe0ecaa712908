#pragma once
#include "engine/engine_context.h"

namespace tavrel {

// 全部退出: disables 1006 and starts runLogout on its own thread.
void logoutAll(EngineContext& context);

// Thread routine: closes the request gate, ends the run, kills the timers, sends the exit request
// for every online account (600 ms apart), writes the 退出 log, enables the settings buttons and
// releases the sessions.
void runLogout(EngineContext& context);

}  // namespace tavrel
