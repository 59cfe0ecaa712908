#pragma once
#include "engine/engine_context.h"

namespace tavrel {

// 全部登陆, called on the window's thread and returning at once: the checks that need no game
// here, then on an engine thread of its own the settings file, sessions, login page, derived
// paths and the first pass. `starting` holds until that thread has started the pass or failed.
// A failed start shows why, enables the settings buttons again and releases the sessions it
// created.
void startEngine(EngineContext& context);

// 1014, 1015, 1017, 1016, 1005 in this order.
void enableSettingsControls(RowStore& rows, bool enabled);

}  // namespace tavrel
