#include "support/thread_group.h"

#include <algorithm>
#include <iterator>
#include <system_error>

namespace tavrel {

void ThreadGroup::start(std::string name, ThreadPriority priority, std::function<void()> body) {
    std::vector<Member> finished;
    {
        std::lock_guard lock(mutex_);
        if (closed_) throw std::system_error(std::make_error_code(std::errc::operation_canceled), "thread group ended");
        const auto running =
            std::partition(members_.begin(), members_.end(), [](const Member& m) { return !*m.ended; });
        std::move(running, members_.end(), std::back_inserter(finished));
        members_.erase(running, members_.end());
        // Started and recorded under the lock, so that joinAll never misses a thread that was
        // being started as it began.
        auto ended = std::make_shared<std::atomic<bool>>(false);
        std::thread thread = startThread(std::move(name), priority, [ended, body = std::move(body)]() mutable {
            struct Mark {
                std::atomic<bool>& ended;
                ~Mark() { ended.store(true); }
            } mark{*ended};
            body();
        });
        members_.push_back(Member{std::move(thread), std::move(ended)});
    }
    // They have only their last steps left (letting go of what they held).
    for (Member& m : finished) m.thread.join();
}

void ThreadGroup::joinAll() {
    std::vector<Member> all;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        all.swap(members_);
    }
    // Outside the lock: a thread of the group that starts another meanwhile gets its refusal
    // instead of waiting for this join.
    for (Member& m : all) m.thread.join();
}

std::size_t ThreadGroup::size() const {
    std::lock_guard lock(mutex_);
    return members_.size();
}

}  // namespace tavrel
