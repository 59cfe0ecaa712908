/*
 * Turns a span of engine time into one steady-clock deadline and sleeps on it in a TimedWait that
 * the run's cancellation can wake early.
 */
#include "loop/pause.h"

#include "loop/timed_wait.h"

namespace tavrel {

Task<bool> pause(const EngineClock& clock, std::chrono::milliseconds engineTime, Cancellation& cancel,
                 const std::string& who) {
    if (cancel.cancelled()) co_return false;
    clock.observe(engineTime, who);
    const auto deadline =
        TimedWait::Clock::now() + std::chrono::duration_cast<TimedWait::Clock::duration>(clock.pauseLength(engineTime));
    // The observer ran outside the loop's control; look again before waiting.
    if (cancel.cancelled()) co_return false;
    TimedWait wait;
    // Declared after the wait so that it is destroyed first: the cancellation never keeps a
    // pointer to a dead wait.
    const auto registration = cancel.onCancel(wait);
    const bool woken = co_await wait.until(deadline);
    if (!woken) clock.noteLateness(TimedWait::Clock::now() - deadline);
    co_return !cancel.cancelled();
}

}  // namespace tavrel
