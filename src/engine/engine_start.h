#pragma once
#include "engine/engine_context.h"

namespace tavrel {

// 全部登陆, on the window's thread: checks, settings file, sessions, login page, derived paths,
// and the first pass on its own thread. A failed start shows why, enables the settings buttons
// again and releases the sessions it created.
void startEngine(EngineContext& context);

// 1014, 1015, 1017, 1016, 1005 in this order.
void enableSettingsControls(EngineHost& host, bool enabled);

}  // namespace tavrel
