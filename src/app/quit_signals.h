#pragma once
// SIGINT and SIGTERM (Ctrl+C in a terminal, the session ending) ask the main window to close,
// so the program ends through the close rule and writes its settings.
#include <functional>

class QObject;

namespace tavrel {

// Call once, before other threads start; onSignal runs on the user-interface thread.
void routeQuitSignals(QObject* context, std::function<void()> onSignal);

}  // namespace tavrel
