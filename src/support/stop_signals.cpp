/*
 * Builds the set of stop signals and sets the failed-write signals to ignored; both loops follow
 * the header's arrays, so a signal added there takes effect here.
 */
#include "support/stop_signals.h"

namespace tavrel {

sigset_t stopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kStopSignals) sigaddset(&set, signal);
    return set;
}

void ignoreWriteSignals() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (const int signal : kWriteSignals) sigaction(signal, &ignore, nullptr);
}

}  // namespace tavrel
