#pragma once
// How a host's own thread learns that the engine's row store has changes: the store's listener
// only sets a flag and wakes that thread, which then takes the feed. The engine never waits.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tavrel {

class FeedWaker {
public:
    // For RowStore::setListener: runs on the writing thread.
    std::function<void()> listener() {
        return [this] {
            bool wasPending = false;
            {
                std::lock_guard lock(mutex_);
                wasPending = pending_;
                pending_ = true;
            }
            // Already told and not yet taken: the host will take this change with that one.
            if (!wasPending) wake_.notify_one();
        };
    }

    // On the host's thread: waits for changes; false once stop() came (with `drain`, only after the
    // changes that came before it were waited for once more).
    bool wait(bool drain = false) {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return pending_ || stopping_; });
        if (stopping_ && (!drain || !pending_)) return false;
        pending_ = false;
        return true;
    }

    // Lets changes gather for `time` (a view that repaints in batches); false when stop() came.
    bool gather(std::chrono::milliseconds time) {
        std::unique_lock lock(mutex_);
        return !wake_.wait_for(lock, time, [&] { return stopping_; });
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool pending_ = false;
    bool stopping_ = false;
};

}  // namespace tavrel
