#pragma once
// Browsers handed an account live as long as their pipe is open. One watcher thread keeps the
// pipes, drains what the browsers still send, and tidies up after a browser the user closed:
// reaps it and removes its profile folder. Destruction ends the browsers still running.
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "browser/browser_process.h"

namespace tavrel {

class KeptBrowsers {
public:
    explicit KeptBrowsers(std::chrono::milliseconds endGrace = std::chrono::seconds(2));
    // Closes every kept browser's pipe (it quits), waits up to the grace for them together, kills
    // what is left and removes the profile folders.
    ~KeptBrowsers();
    KeptBrowsers(const KeptBrowsers&) = delete;
    KeptBrowsers& operator=(const KeptBrowsers&) = delete;

    void keep(std::unique_ptr<BrowserProcess> browser);
    // Browsers still running (tests).
    std::size_t count() const;

private:
    void watch();
    void wake();

    std::chrono::milliseconds endGrace_;
    int wakeFd_ = -1;
    mutable std::mutex mutex_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<BrowserProcess>> browsers_;
    std::thread watcher_;
};

}  // namespace tavrel
