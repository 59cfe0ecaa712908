#pragma once
// The signals the programs take as "stop": what a terminal (Ctrl+C, hang-up), a service manager
// (systemd, supervisord, Kubernetes, docker) or a user with kill sends to end a program. Each one
// logs every account out and saves, as the window's 全部退出 and close would. Left at their
// defaults: SIGQUIT (a user asking for a core dump) and SIGKILL/SIGSTOP (cannot be caught).
//
// The signals that only report a failed write (a reader that went away, a file above the size
// limit) are ignored: the write then fails with an error its writer handles, instead of ending
// the process with every account still logged in at the game.
#include <signal.h>

#include <array>

namespace tavrel {

inline constexpr std::array<int, 5> kStopSignals = {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2};
inline constexpr std::array<int, 2> kWriteSignals = {SIGPIPE, SIGXFSZ};

// kStopSignals as a set, for sigwait and pthread_sigmask.
sigset_t stopSignalSet();

// Sets kWriteSignals to be ignored for the whole process. An ignored signal stays ignored across
// exec: a program started from here gets them back at their defaults (see the browser hand-over).
void ignoreWriteSignals();

}  // namespace tavrel
