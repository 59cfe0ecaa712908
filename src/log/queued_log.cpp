#include "log/queued_log.h"

namespace tavrel {

QueuedLog::QueuedLog(LogSink& target, std::chrono::milliseconds gather) : target_(target), gather_(gather) {
    writer_ = std::thread([this] { write(); });
}

QueuedLog::~QueuedLog() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    writer_.join();
}

void QueuedLog::append(std::u16string_view category, std::u16string_view text) {
    try {
        bool wasEmpty = false;
        {
            std::lock_guard lock(mutex_);
            wasEmpty = queue_.empty();
            queue_.push_back(LogEntry{std::u16string(category), std::u16string(text)});
        }
        // The writer sleeps only on an empty queue; while it writes a batch it looks again after.
        if (wasEmpty) changed_.notify_all();
    } catch (...) {
        // Dropped, as the file log drops what it cannot write: the caller never depends on it.
    }
}

bool QueuedLog::flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The writer stops gathering for whoever waits.
    ++flushing_;
    changed_.notify_all();
    const bool written = changed_.wait_for(lock, timeout, [&] { return queue_.empty() && !writing_; });
    --flushing_;
    return written;
}

void QueuedLog::write() {
    decltype(queue_) batch;
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and everything is written
        // Entries come a few at a time from many passes: letting them gather for a moment makes
        // one wake-up and one opening of each day file per batch, not per entry.
        changed_.wait_for(lock, gather_, [&] { return stopping_ || flushing_ > 0; });
        batch.swap(queue_);
        writing_ = true;
        lock.unlock();
        target_.appendAll(batch);
        batch.clear();
        lock.lock();
        writing_ = false;
        changed_.notify_all();
    }
}

}  // namespace tavrel
