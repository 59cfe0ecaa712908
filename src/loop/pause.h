#pragma once
// A pause of engine time as a timer on the loop: the coroutine waits, the thread does not.
#include <chrono>
#include <string>

#include "loop/cancellation.h"
#include "loop/event_loop.h"
#include "support/clock.h"

namespace tavrel {

// Waits engineTime on the clock (scaled); false, at once, when the run is or becomes cancelled.
// `who` names the pausing pass for the clock's observer.
Task<bool> pause(const EngineClock& clock, std::chrono::milliseconds engineTime, Cancellation& cancel,
                 const std::string& who = {});

}  // namespace tavrel
