/*
 * Holds running browsers and polls their output pipes from one thread, together with an eventfd
 * that interrupts the poll. Adding a browser or starting destruction changes state under the mutex
 * and then signals that eventfd, so the thread looks at the list and the stop flag again. A
 * browser whose pipe ends is moved out of the list first and ended afterwards.
 */
#include "browser/kept_browsers.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace tavrel {

KeptBrowsers::KeptBrowsers(std::chrono::milliseconds endGrace)
    : endGrace_(endGrace), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    watcher_ = std::thread([this] { watch(); });
}

KeptBrowsers::~KeptBrowsers() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // The flag must be set before this signal. If the watcher has just checked it and not yet
    // polled, the eventfd stays readable and poll returns at once.
    wake();
    // From here on no other thread touches the list, so the loops below run without the mutex.
    watcher_.join();
    // All asked first, then one shared wait: many browsers take no longer than one.
    for (auto& browser : browsers_) browser->askToEnd(false);
    const auto deadline = std::chrono::steady_clock::now() + endGrace_;
    for (auto& browser : browsers_) browser->finishEnd(deadline);
    browsers_.clear();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void KeptBrowsers::keep(std::unique_ptr<BrowserProcess> browser) {
    if (!browser) return;
    {
        std::lock_guard lock(mutex_);
        browsers_.push_back(std::move(browser));
    }
    wake();
}

std::size_t KeptBrowsers::count() const {
    std::lock_guard lock(mutex_);
    return browsers_.size();
}

void KeptBrowsers::wake() {
    const std::uint64_t one = 1;
    if (wakeFd_ < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void KeptBrowsers::watch() {
    while (true) {
        std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}};
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            // The descriptors stay usable after the lock is released, because while this thread
            // runs only it removes browsers.
            for (const auto& browser : browsers_) fds.push_back({browser->fromBrowser(), POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
        }
        std::vector<std::unique_ptr<BrowserProcess>> gone;
        {
            std::lock_guard lock(mutex_);
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                char chunk[65536];
                const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
                // Data is thrown away, just to keep the pipe from filling; poll reports anything
                // beyond one chunk again.
                if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) continue;
                // End of the pipe: the browser is quitting (the user closed it).
                for (auto it = browsers_.begin(); it != browsers_.end(); ++it) {
                    if ((*it)->fromBrowser() == fds[i].fd) {
                        gone.push_back(std::move(*it));
                        browsers_.erase(it);
                        break;
                    }
                }
            }
        }
        // Ending may take the whole grace, so it runs unlocked and keep and count need not wait.
        for (auto& browser : gone) browser->end(endGrace_, false);
    }
}

}  // namespace tavrel
