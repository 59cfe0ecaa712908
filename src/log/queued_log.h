#pragma once
// A log sink that hands its entries to a writer thread of its own, so that whoever appends (the
// engine's loop) never waits for the disk. Entries are written in the order they came.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "log/operation_log.h"

namespace tavrel {

class QueuedLog final : public LogSink {
public:
    // Entries appended within `gather` of the first one waiting are written together.
    explicit QueuedLog(LogSink& target, std::chrono::milliseconds gather = std::chrono::milliseconds(100));
    // Writes what is still queued, then stops the writer.
    ~QueuedLog() override;
    QueuedLog(const QueuedLog&) = delete;
    QueuedLog& operator=(const QueuedLog&) = delete;

    void append(std::u16string_view category, std::u16string_view text) override;
    // Real time: until every entry appended so far is written; false on time-out.
    bool flush(std::chrono::milliseconds timeout);

private:
    void write();

    LogSink& target_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<LogEntry> queue_;
    const std::chrono::milliseconds gather_;
    int flushing_ = 0;  // callers of flush() waiting
    bool writing_ = false;
    bool stopping_ = false;
    std::thread writer_;
};

}  // namespace tavrel
