#pragma once
// Per-day operation log files: "操作日志/<category>YYYYMMDD.txt", GBK, CR LF, appended.
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace tavrel {

struct LogEntry {
    std::u16string category;
    std::u16string text;
};

// Where the engine's log entries go (the program's log folder; tests may record instead).
class LogSink {
public:
    virtual ~LogSink() = default;
    // Appends text to today's entry of category. Never fails towards the caller.
    virtual void append(std::u16string_view category, std::u16string_view text) = 0;
    // Appends entries in their order; a sink may write them together.
    virtual void appendAll(std::span<const LogEntry> entries) {
        for (const LogEntry& entry : entries) append(entry.category, entry.text);
    }
};

// The log folder base/"操作日志", created when missing. Whole appends never interleave. The first
// failure to create the folder or write to it is reported once through warn (stderr by default);
// later ones are dropped silently, and none reaches the caller of append.
class OperationLog final : public LogSink {
public:
    using Warning = std::function<void(const std::string& text)>;
    explicit OperationLog(const std::filesystem::path& base, Warning warn = {});
    OperationLog(const OperationLog&) = delete;
    OperationLog& operator=(const OperationLog&) = delete;

    // An empty text still creates the day's file.
    void append(std::u16string_view category, std::u16string_view text) override;
    // One open and one write per file of the batch, not per entry.
    void appendAll(std::span<const LogEntry> entries) override;
    const std::filesystem::path& directory() const { return folder_; }

private:
    // Called with lock_ held.
    void write(std::u16string_view stem, const std::string& bytes);
    void warnOnce(const std::string& what, int error);

    std::mutex lock_;
    std::filesystem::path folder_;
    Warning warn_;
    bool warned_ = false;
};

// "%H:%M:%S:" + "〖" + name + "〗" + label, in local time now: the start of every log line. Control
// characters in name and label are written as visible escapes ("\r", "\n", "\x00"), so that
// no text can end a line early or forge another one.
std::u16string logLinePrefix(std::u16string_view name, std::u16string_view label);

// A whole line: logLinePrefix + detail (control characters escaped the same way, but for CR LF
// pairs that end it: empty lines the caller adds on purpose) + CR LF.
std::u16string logLine(std::u16string_view name, std::u16string_view label, std::u16string_view detail);

// Local time "%H:%M:%S" (the 操作时间 cell).
std::u16string timeOfDayText();

}  // namespace tavrel
