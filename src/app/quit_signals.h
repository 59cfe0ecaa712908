#pragma once
// The stop signals (support/stop_signals.h: Ctrl+C, the terminal or session ending, a service
// manager). The first asks for an orderly quit; a later one ends the process at once with 128 +
// the signal number, but never in the middle of a settings write. A write to a closed pipe or
// beyond the file size limit fails with an error instead of ending the process.
#include <functional>
#include <mutex>

class QObject;

namespace tavrel {

// Call once. onQuit runs on the context's thread for the first signal. While the context's event
// loop runs, a later signal ends the process from that loop, where no settings write can be under
// way (every write runs on that thread).
void routeQuitSignals(QObject* context, std::function<void()> onQuit);

// The context's event loop has returned; call before the context goes away. From here a later
// signal ends the process at once, except while a hold from holdQuitSignals() lives.
void quitSignalsAfterLoop();

// Held around the settings write at program end: a signalled exit waits for the write.
std::unique_lock<std::mutex> holdQuitSignals();

}  // namespace tavrel
