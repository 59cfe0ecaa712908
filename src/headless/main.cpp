// tavrel-headless: runs the engine on the settings of a folder without a window.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "headless/bulk_commands.h"
#include "headless/runner.h"

int main(int argc, char** argv) {
    if (argc > 1 && tavrel::isBulkCommand(argv[1])) return tavrel::runBulkCommand(argc - 1, argv + 1, stdout, stderr);

    // Signals are taken by one thread with sigwait; every other thread inherits the block.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    tavrel::RunnerOptions options;
    std::string error;
    if (!tavrel::parseRunnerArguments(argc, argv, options, error)) {
        std::fprintf(stderr, "tavrel-headless: %s\n%s%s%s", error.c_str(), tavrel::kRunnerUsage, tavrel::kServerUsage,
                     tavrel::kBulkUsage);
        return 2;
    }

    // Static: the signal thread is never joined and may still hold a reference at exit.
    static tavrel::StopRequest stop;
    std::thread([signals] {
        int received = 0;
        // The first signal logs out and exits in order; a second exits at once, but never in the
        // middle of a settings write.
        for (int count = 0;; ++count) {
            if (sigwait(&signals, &received) != 0) continue;
            if (count == 0) {
                stop.request();
            } else {
                tavrel::settingsWriteMutex().lock();
                std::fflush(stdout);
                _exit(128 + received);
            }
        }
    }).detach();

    return tavrel::runHeadless(options, stop, stdout, stderr);
}
