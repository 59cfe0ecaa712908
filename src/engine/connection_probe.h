#pragma once
// The probe of a down connection: one exchange per cool-down until one is answered.
#include "engine/engine_context.h"

namespace tavrel {

// Runs while connection `index` is down (or until its run ends): waits the cool-down on the engine
// clock, probes, and doubles the cool-down after each probe without an answer.
Task<void> probeConnection(EngineContext& context, RunToken token, int index);

}  // namespace tavrel
