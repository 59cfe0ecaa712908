#include "app/quit_signals.h"

#include <QMetaObject>
#include <QObject>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "support/stop_signals.h"

namespace tavrel {
namespace {

struct Route {
    std::mutex mutex;  // every decision of the reader; held around the final write
    QObject* context = nullptr;  // null once the event loop has returned
    std::function<void()> onQuit;
    int signalsSeen = 0;
    int exitQueued = 0;  // signal number of an exit handed to the context's thread
};

// Created once and never freed: the reader thread is never joined and may outlive main.
Route* route = nullptr;
int signalPipe[2] = {-1, -1};

void onQuitSignal(int signal) {
    // Only async-signal-safe work here: the reader thread takes the signal number from the pipe.
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

[[noreturn]] void exitNow(int signal) {
    std::fflush(stdout);
    ::_exit(128 + signal);
}

void takeSignal(int signal) {
    std::lock_guard lock(route->mutex);
    const bool first = route->signalsSeen++ == 0;
    if (route->context == nullptr) {
        // The program is already ending in order; a second signal cuts it short. The lock keeps
        // the final settings write from starting, or waits for it to end.
        if (!first) exitNow(signal);
        return;
    }
    if (first) {
        QMetaObject::invokeMethod(route->context, route->onQuit, Qt::QueuedConnection);
    } else if (route->exitQueued == 0) {
        route->exitQueued = signal;
        QMetaObject::invokeMethod(
            route->context, [signal] { exitNow(signal); }, Qt::QueuedConnection);
    }
}

void readSignals() {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = ::read(signalPipe[0], &byte, 1);
        if (n == 1)
            takeSignal(byte);
        else if (n == 0 || errno != EINTR)
            return;
    }
}

}  // namespace

void routeQuitSignals(QObject* context, std::function<void()> onQuit) {
    if (route != nullptr || ::pipe2(signalPipe, O_CLOEXEC) != 0) return;
    // The handler must never block; the reader may.
    ::fcntl(signalPipe[1], F_SETFL, ::fcntl(signalPipe[1], F_GETFL) | O_NONBLOCK);
    route = new Route;
    route->context = context;
    route->onQuit = std::move(onQuit);
    std::thread(readSignals).detach();

    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kStopSignals) sigaction(signal, &action, nullptr);
    ignoreWriteSignals();
}

void quitSignalsAfterLoop() {
    if (route == nullptr) return;
    std::lock_guard lock(route->mutex);
    route->context = nullptr;
    // An exit handed to the loop that the loop did not get to.
    if (route->exitQueued != 0) exitNow(route->exitQueued);
}

std::unique_lock<std::mutex> holdQuitSignals() {
    if (route == nullptr) return {};
    return std::unique_lock(route->mutex);
}

}  // namespace tavrel
