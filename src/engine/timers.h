#pragma once
#include "engine/engine_context.h"

namespace tavrel {

// A tick of timer 100000001, 100000002 or 100000003 (on the timers' thread, or a test's): it
// starts the tick's pass on the loop and returns.
void dispatchTimer(EngineContext& context, int timerId);

}  // namespace tavrel
