/*
 * Runs a browser hand-over on a worker thread, admitted by an atomic flag and cancelled through an
 * eventfd that the worker's pipe waits also poll.
 */
#include "browser/browser_opener.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace tavrel {

BrowserOpener::BrowserOpener(HandOverLimits limits)
    : limits_(limits), kept_(limits.endGrace), cancelFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

BrowserOpener::~BrowserOpener() {
    cancel();
    if (cancelFd_ >= 0) ::close(cancelFd_);
}

void BrowserOpener::join() {
    if (thread_.joinable()) thread_.join();
}

bool BrowserOpener::open(HandOverRequest request, std::function<void(const HandOverResult&)> done) {
    if (running_.exchange(true)) return false;
    join();  // the previous run has ended; its thread is only collected here
    // A cancel that came while the last run was ending can leave the eventfd readable, which would
    // cancel this run at its first wait. The descriptor is non-blocking, so reading it when
    // nothing is stored returns at once.
    std::uint64_t stale = 0;
    [[maybe_unused]] const ssize_t n = ::read(cancelFd_, &stale, sizeof stale);
    thread_ = std::thread([this, request = std::move(request), done = std::move(done)] {
        HandOverResult result = handOver(request, limits_, cancelFd_);
        if (done) done(result);
        if (result.outcome == HandOverOutcome::Opened) kept_.keep(std::move(result.browser));
        // Cleared after keep(), so the next open() cannot start before this browser is stored.
        running_ = false;
    });
    return true;
}

void BrowserOpener::cancel() {
    if (running_.load()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(cancelFd_, &one, sizeof one);
    }
    join();
}

}  // namespace tavrel
