#pragma once
#include "engine/engine_context.h"

namespace tavrel {

// A tick of timer 100000001, 100000002 or 100000003, on a thread the host started for it.
void dispatchTimer(EngineContext& context, int timerId);

}  // namespace tavrel
