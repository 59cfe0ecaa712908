#pragma once
// The threads of one owner, which end before it does: each is joined, none is left to run on its
// own. A thread that ended is joined at the next start, so finished threads do not pile up over a
// long session; joinAll waits for the rest.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/threads.h"

namespace tavrel {

class ThreadGroup {
public:
    ThreadGroup() = default;
    ~ThreadGroup() { joinAll(); }
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Starts body through startThread (any thread, one of the group's too). Throws
    // std::system_error when no thread can be had, or once joinAll has begun.
    void start(std::string name, ThreadPriority priority, std::function<void()> body);

    // Waits until every thread of the group has ended, everything it held released; the group
    // starts none after it. Never on one of the group's own threads.
    void joinAll();

    // Threads started and not yet joined.
    std::size_t size() const;

private:
    struct Member {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };

    mutable std::mutex mutex_;
    std::vector<Member> members_;
    bool closed_ = false;
};

}  // namespace tavrel
