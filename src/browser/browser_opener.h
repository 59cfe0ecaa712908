#pragma once
// What the main window calls to open an account in a browser: one hand-over at a time, run off
// the caller's thread, and the browsers it opened kept until they close or this object goes.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "browser/hand_over.h"
#include "browser/kept_browsers.h"

namespace tavrel {

class BrowserOpener {
public:
    explicit BrowserOpener(HandOverLimits limits = {});
    // Cancels a run under way, waits for it, then ends the browsers it opened.
    ~BrowserOpener();
    BrowserOpener(const BrowserOpener&) = delete;
    BrowserOpener& operator=(const BrowserOpener&) = delete;

    // Starts a hand-over on a thread of its own; `done` runs on that thread at its end. False, and
    // nothing happens, while another run is under way.
    bool open(HandOverRequest request, std::function<void(const HandOverResult&)> done);
    bool running() const { return running_.load(); }
    // Ends a run under way at once (its browser ended, its profile removed) and waits for it.
    void cancel();
    // Browsers opened and still running.
    std::size_t openBrowsers() const { return kept_.count(); }

private:
    void join();

    HandOverLimits limits_;
    KeptBrowsers kept_;
    int cancelFd_ = -1;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace tavrel
