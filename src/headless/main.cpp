// tavrel-headless: runs the engine on the settings of a folder without a window.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "headless/bulk_commands.h"
#include "headless/control_in_flight.h"
#include "headless/proxy_commands.h"
#include "headless/control_commands.h"
#include "headless/runner.h"
#include "support/stop_signals.h"

int main(int argc, char** argv) {
    // `tavrel-headless | reader` whose reader went away: the printer sees a failed write and goes
    // on, instead of the process ending with every account logged in.
    tavrel::ignoreWriteSignals();
    if (argc > 1 && tavrel::isBulkCommand(argv[1])) return tavrel::runBulkCommand(argc - 1, argv + 1, stdout, stderr);
    if (argc > 1 && tavrel::isProxyCommand(argv[1])) return tavrel::runProxyCommand(argc - 1, argv + 1, stdout, stderr);
    if (argc > 1 && tavrel::isControlCommand(argv[1]))
        return tavrel::runControlCommand(argc - 1, argv + 1, stdout, stderr);

    // Stop signals are taken by one thread with sigwait; every other thread inherits the block.
    const sigset_t signals = tavrel::stopSignalSet();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    tavrel::RunnerOptions options;
    std::string error;
    if (!tavrel::parseRunnerArguments(argc, argv, options, error)) {
        std::fprintf(stderr, "tavrel-headless: %s\n%s", error.c_str(), tavrel::headlessUsage().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(tavrel::headlessUsage().c_str(), stdout);
        return 0;
    }

    // Static: the signal thread is never joined and may still hold a reference at exit.
    static tavrel::StopRequest stop;
    std::thread([signals] {
        int received = 0;
        // The first signal logs out and exits in order; a later one exits at once, but never in
        // the middle of a settings write. A signal within kSameRequest of the first is the same
        // request: `timeout` and service managers may send SIGTERM to the process and its group.
        constexpr auto kSameRequest = std::chrono::seconds(2);
        std::optional<std::chrono::steady_clock::time_point> first;
        for (;;) {
            if (sigwait(&signals, &received) != 0) continue;
            const auto now = std::chrono::steady_clock::now();
            if (!first) {
                first = now;
                stop.request();
            } else if (now - *first >= kSameRequest) {
                tavrel::settingsWriteMutex().lock();
                // A live change under way: its client learns whether the files hold it.
                tavrel::ControlInFlight::process().answerBeforeExit();
                std::fflush(stdout);
                _exit(128 + received);
            }
        }
    }).detach();

    return tavrel::runHeadless(options, stop, stdout, stderr);
}
