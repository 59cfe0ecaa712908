/*
 * Keeps a log of HTTP requests in memory and, once writeTo() has opened a file, appends them to it
 * as JSON lines from a background thread. record() numbers an entry under mutex_, queues a copy in
 * pending_ under fileMutex_, stores the entry in entries_ and wakes the waiters on changed_.
 * writeLines() takes pending_ in batches and reports progress through written_, which flush()
 * waits for. Where both locks are held, mutex_ is taken first; the opposite order could deadlock
 * with record().
 */
#include "journal.h"

#include <ctime>

#include "wire.h"

namespace tavrel::sim {
namespace {

// raw: every byte becomes the code point of its value; otherwise the bytes are UTF-8 text.
void appendJsonString(std::string& out, std::string_view bytes, bool raw = true) {
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if ((c >= 0x20 && c < 0x7f) || (!raw && c >= 0x80)) {
            out.push_back(static_cast<char>(c));
        } else {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    out.push_back('"');
}

std::string isoTime(std::chrono::system_clock::time_point t) {
    // 1500 ms after the epoch gives secs 1 and remainder 500, printed as 1970-01-01T00:00:01.500Z.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

}  // namespace

// Borrows HttpRequest's lookup so both types match names alike. A missing header and an empty one
// both give an empty string.
std::string JournalEntry::header(std::string_view name) const {
    HttpRequest r;
    r.headerLines = headerLines;
    return r.header(name).value_or(std::string{});
}

Journal::~Journal() { stopWriter(); }

void Journal::stopWriter() {
    {
        std::lock_guard lock(fileMutex_);
        // Set under the lock so the writer cannot miss the wake-up between testing its condition
        // and going to sleep.
        writerStop_ = true;
    }
    fileSignal_.notify_all();
    // The writer drains pending_ before it returns, and it uses file_ without the lock, so the
    // file may be closed only after this join.
    if (writer_.joinable()) writer_.join();
    if (file_) std::fclose(file_);
    file_ = nullptr;
    writerStop_ = false;
}

bool Journal::writeTo(const std::string& file) {
    // The previous file is finished and closed first, so when the open below fails, record() keeps
    // entries in memory only.
    stopWriter();
    std::FILE* f = std::fopen(file.c_str(), "ab");
    if (!f) return false;
    // Large batches under load: one write per batch instead of one per request.
    std::setvbuf(f, nullptr, _IOFBF, 1 << 20);
    std::lock_guard lock(fileMutex_);
    file_ = f;
    writer_ = std::thread([this] { writeLines(); });
    return true;
}

void Journal::writeLines() {
    std::vector<JournalEntry> batch;
    std::string lines;
    std::unique_lock lock(fileMutex_);
    for (;;) {
        fileSignal_.wait(lock, [&] { return writerStop_ || !pending_.empty(); });
        if (pending_.empty()) return;  // stopping with nothing left
        // Swapping empties the queue at once, so record() can go on queueing while this batch is
        // formatted and written without the lock.
        batch.swap(pending_);
        lock.unlock();
        lines.clear();
        for (const JournalEntry& e : batch) {
            lines += toJson(e);
            lines.push_back('\n');
        }
        std::fwrite(lines.data(), 1, lines.size(), file_);
        std::fflush(file_);
        // Read before the batch is cleared; entries are queued in seq order, so the last one has
        // the highest number.
        const std::uint64_t last = batch.back().seq;
        batch.clear();
        lock.lock();
        written_ = last;
        fileSignal_.notify_all();
    }
}

void Journal::flush() {
    std::uint64_t wanted = 0;
    {
        std::lock_guard lock(mutex_);
        // Fixes the target at the call, so requests recorded later do not prolong the wait.
        wanted = nextSeq_ - 1;
    }
    std::unique_lock lock(fileMutex_);
    fileSignal_.wait(lock, [&] { return !file_ || !writer_.joinable() || written_ >= wanted; });
}

void Journal::record(const HttpRequest& request, const std::string& decodedPath) {
    JournalEntry e;
    e.time = request.time;
    e.connection = request.connection;
    e.clientPort = request.clientPort;
    e.method = request.method;
    e.target = request.target;
    e.headerLines = request.headerLines;
    e.body = request.body;
    e.path = decodedPath;
    e.proxyPort = request.proxyPort;
    e.proxyUser = request.proxyUser;
    e.proxyTarget = request.proxyTarget;
    // The file lock is taken inside the memory lock, so the writer gets entries in seq order.
    std::lock_guard lock(mutex_);
    e.seq = nextSeq_++;
    {
        std::lock_guard fileLock(fileMutex_);
        if (file_) {
            // Queues a copy, because the entry itself is moved into entries_ below.
            pending_.push_back(e);
            fileSignal_.notify_one();
        }
    }
    if (capacity_ > 0) {
        entries_.push_back(std::move(e));
        trim();
    }
    // Wakes waiters even at capacity 0, since waitForCount() goes by sequence numbers and not by
    // stored entries.
    changed_.notify_all();
}

void Journal::setCapacity(std::size_t entries) {
    std::lock_guard lock(mutex_);
    capacity_ = entries;
    trim();
}

void Journal::trim() {
    // Dropping a quarter at a time keeps the cost of erasing from the front small.
    if (entries_.size() <= capacity_ + capacity_ / 4) return;
    // Drops the oldest entries. With capacity 100, up to 125 may stay; the 126th leads to 26 being
    // erased, leaving 100.
    entries_.erase(entries_.begin(), entries_.end() - static_cast<std::ptrdiff_t>(capacity_));
}

std::vector<JournalEntry> Journal::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<JournalEntry> Journal::entriesFor(std::string_view path) const {
    // Only the key loses its leading slashes, so recorded paths must come without them to match.
    std::string key = asciiLower(path);
    while (!key.empty() && key.front() == '/') key.erase(0, 1);
    std::lock_guard lock(mutex_);
    std::vector<JournalEntry> out;
    for (const auto& e : entries_)
        if (asciiLower(e.path) == key) out.push_back(e);
    return out;
}

std::size_t Journal::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::uint64_t Journal::recorded() const {
    std::lock_guard lock(mutex_);
    return nextSeq_ - 1;
}

void Journal::clear() {
    // Numbering goes on and lines queued for the file are still written.
    std::lock_guard lock(mutex_);
    entries_.clear();
}

bool Journal::waitUntil(const std::function<bool(const std::vector<JournalEntry>&)>& predicate,
                        std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate runs with mutex_ held and sees just the entries still kept, so it should be
    // quick and not call back into the journal.
    return changed_.wait_for(lock, timeout, [&] { return predicate(entries_); });
}

bool Journal::waitForCount(std::uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return nextSeq_ - 1 >= count; });
}

std::string Journal::toJson(const JournalEntry& e) {
    std::string out = "{\"seq\":" + std::to_string(e.seq) + ",\"time\":\"" + isoTime(e.time) +
                      "\",\"connection\":" + std::to_string(e.connection) +
                      ",\"port\":" + std::to_string(e.clientPort) + ",\"method\":";
    // Method, target, headers and body are written raw, so a reader recovers each byte from its
    // code point; path and the proxy texts are written as UTF-8.
    appendJsonString(out, e.method);
    out += ",\"target\":";
    appendJsonString(out, e.target);
    out += ",\"headers\":[";
    for (std::size_t i = 0; i < e.headerLines.size(); ++i) {
        if (i) out.push_back(',');
        appendJsonString(out, e.headerLines[i]);
    }
    out += "],\"body\":";
    appendJsonString(out, e.body);
    out += ",\"path\":";
    appendJsonString(out, e.path, false);
    if (e.proxyPort != 0) {
        out += ",\"proxy\":" + std::to_string(e.proxyPort) + ",\"proxy_user\":";
        appendJsonString(out, e.proxyUser, false);
        out += ",\"proxy_target\":";
        appendJsonString(out, e.proxyTarget, false);
    }
    out += "}";
    return out;
}

}  // namespace tavrel::sim
