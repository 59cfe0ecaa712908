#pragma once
// The threads of one owner, which let go of it before it goes: waitAll returns once every thread
// of the group has run its body and released everything the body held, and the group starts none
// after that. What a thread still does then (its count and its own exit) touches only what it holds
// by shared ownership, so the owner may go at once.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "support/threads.h"

namespace tavrel {

class ThreadGroup {
public:
    ThreadGroup() = default;
    ~ThreadGroup() { waitAll(); }
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Starts body through startThread (any thread, one of the group's too). Throws
    // std::system_error when no thread can be had, or once waitAll has begun.
    void start(std::string name, ThreadPriority priority, std::function<void()> body);

    // Waits until no thread of the group holds anything of the owner; refuses every later start.
    // Never on one of the group's own threads.
    void waitAll();

    // waitAll has begun.
    bool ending() const;
    // Threads whose body has not yet been released.
    int running() const;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int running = 0;
        bool ending = false;
    };
    // Shared with the threads: the last one to leave may be after the group's end.
    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tavrel
