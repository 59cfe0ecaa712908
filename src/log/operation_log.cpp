#include "log/operation_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "codec/gbk.h"
#include "support/atomic_file.h"
#include "support/control_text.h"
#include "support/utf.h"

namespace tavrel {
namespace {

std::tm localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm;
}

std::u16string formatNow(const char* format) {
    const std::tm tm = localNow();
    char buf[32];
    const std::size_t len = std::strftime(buf, sizeof buf, format, &tm);
    return std::u16string(buf, buf + len);
}

// A category is often a user task's name: it must name a file inside the log folder, so
// characters a file name cannot or should not hold become "_" (the category's own text is kept
// for everything else).
std::u16string safeFileStem(std::u16string_view category) {
    if (category == u"." || category == u"..") return std::u16string(category.size(), u'_');
    std::u16string stem(category);
    for (char16_t& c : stem) {
        switch (c) {
        case u'/':
        case u'\\':
        case u':':
        case u'*':
        case u'?':
        case u'"':
        case u'<':
        case u'>':
        case u'|': c = u'_'; break;
        default:
            if (c < 0x20 || c == 0x7F) c = u'_';
        }
    }
    return stem;
}

std::filesystem::path pathOf(std::u16string_view text) {
    const std::string utf8 = toUtf8(text);
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

OperationLog::OperationLog(const std::filesystem::path& base, Warning warn) : warn_(std::move(warn)) {
    try {
        folder_ = base / pathOf(u"操作日志");
        std::error_code ec;
        if (!std::filesystem::is_directory(folder_, ec) && !std::filesystem::create_directory(folder_, ec) && ec) {
            const std::lock_guard<std::mutex> lock(lock_);
            warnOnce("cannot create the log folder " + folder_.string(), ec.value());
        }
    } catch (...) {
        // The log is never a reason to fail.
    }
}

// Called with lock_ held.
void OperationLog::warnOnce(const std::string& what, int error) {
    if (warned_) return;
    warned_ = true;
    const std::string text =
        what + (error != 0 ? ": " + std::string(std::strerror(error)) : "") + "; log entries are dropped";
    try {
        if (warn_)
            warn_(text);
        else
            std::fprintf(stderr, "tavrel: %s\n", text.c_str());
    } catch (...) {
    }
}

void OperationLog::write(std::u16string_view stem, const std::string& bytes) {
    if (folder_.empty()) return;
    const auto file = folder_ / pathOf(safeFileStem(stem) + formatNow("%Y%m%d") + u".txt");
    // Private like every file of the folder; never through a link planted there, never held by a
    // FIFO, never into anything but a file.
    const int fd =
        ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0 && errno == ELOOP) {
        warnOnce("cannot write the log file " + file.string() + ": it is a symbolic link, which is not followed", 0);
        return;
    }
    if (fd < 0) {
        warnOnce("cannot write the log file " + file.string(), errno);
        return;
    }
    if (struct stat st{}; ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        warnOnce("cannot write the log file " + file.string() + ": it is not a regular file", 0);
        return;
    }
    int error = writeAll(fd, bytes) ? 0 : errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) warnOnce("cannot write the log file " + file.string(), error);
}

void OperationLog::append(std::u16string_view category, std::u16string_view text) {
    try {
        const std::string bytes = toGbk(text);
        const std::lock_guard<std::mutex> lock(lock_);
        write(category, bytes);
    } catch (...) {
        // Dropped: the caller's work never depends on the log.
    }
}

void OperationLog::appendAll(std::span<const LogEntry> entries) {
    try {
        // Each category's entries keep their order inside its file; files are independent.
        std::vector<std::pair<std::u16string_view, std::string>> files;
        for (const LogEntry& entry : entries) {
            auto at =
                std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == entry.category; });
            if (at == files.end()) at = files.insert(files.end(), {entry.category, std::string()});
            at->second += toGbk(entry.text);
        }
        const std::lock_guard<std::mutex> lock(lock_);
        for (const auto& [category, bytes] : files) write(category, bytes);
    } catch (...) {
    }
}

std::u16string logLinePrefix(std::u16string_view name, std::u16string_view label) {
    std::u16string line = formatNow("%H:%M:%S:");
    line += u'〖';
    line += escapeControlCharacters(name);
    line += u'〗';
    line += escapeControlCharacters(label);
    return line;
}

std::u16string logLine(std::u16string_view name, std::u16string_view label, std::u16string_view detail) {
    std::u16string line = logLinePrefix(name, label);
    // A detail may end in CR LF pairs of its own (the farm log's empty separator lines); only
    // those stay as they are.
    std::size_t end = detail.size();
    while (end >= 2 && detail.substr(end - 2, 2) == u"\r\n") end -= 2;
    line += escapeControlCharacters(detail.substr(0, end));
    line += detail.substr(end);
    line += u"\r\n";
    return line;
}

std::u16string timeOfDayText() { return formatNow("%H:%M:%S"); }

}  // namespace tavrel
