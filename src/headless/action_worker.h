#pragma once
// The dashboard's changes, applied one at a time on a thread of their own. A change waits on the
// engine's loop once per account it touches (seconds for a large import); the status server's
// thread keeps answering /metrics, /accounts.json and the live views meanwhile.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "headless/status_server.h"

namespace tavrel {

class ActionWorker {
public:
    using Task = std::function<void()>;
    // `actions` applies a change; `deliver` hands a task to the server's thread (and frees it
    // there, run or not).
    ActionWorker(StatusActions actions, std::function<void(Task)> deliver);
    ~ActionWorker();
    ActionWorker(const ActionWorker&) = delete;
    ActionWorker& operator=(const ActionWorker&) = delete;

    // Applies the change after those before it; `done` gets the reply on the server's thread.
    // The thread starts with the first change.
    void submit(ControlRequest request, std::string who, std::function<void(const ControlReply&)> done);
    // The change under way is finished and its reply delivered; those not begun are answered
    // that nothing changed. Nothing is taken afterwards.
    void finish();

private:
    struct Job {
        ControlRequest request;
        std::string who;
        std::function<void(const ControlReply&)> done;
    };
    void run();

    const StatusActions actions_;
    const std::function<void(Task)> deliver_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool finishing_ = false;
    std::thread thread_;
};

}  // namespace tavrel
