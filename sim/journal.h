#pragma once
// Every request the simulator received, as it arrived: for tests to check what a client sent.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http_server.h"

namespace tavrel::sim {

struct JournalEntry {
    std::uint64_t seq = 0;  // 1, 2, ... in arrival order
    std::chrono::system_clock::time_point time;
    std::uint64_t connection = 0;
    std::uint16_t clientPort = 0;
    std::string method;
    std::string target;  // raw request target
    std::vector<std::string> headerLines;  // exact bytes, received order
    std::string body;  // raw bytes
    std::string path;  // decoded path (UTF-8, no leading slash), for filtering
    std::uint16_t proxyPort = 0;  // the simulator's proxy that carried it; 0: it came straight
    std::string proxyUser;  // the user the proxy took
    std::string proxyTarget;  // SOCKS5: the "host:port" asked for

    // Value of the first header of that name (case-insensitive, blanks trimmed), or empty.
    std::string header(std::string_view name) const;
};

class Journal {
public:
    Journal() = default;
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Also write every entry as one JSON line to this file (appended). False if it cannot open.
    // A writer thread of its own formats and writes the lines in batches, off the request path;
    // flush() waits until every entry recorded so far is in the file (the destructor does too).
    bool writeTo(const std::string& file);
    void flush();

    void record(const HttpRequest& request, const std::string& decodedPath);

    // Entries kept in memory: at least the newest `entries`; older ones are dropped in chunks
    // (seq numbers go on). The file gets every entry whatever the capacity.
    static constexpr std::size_t kDefaultCapacity = 200'000;
    void setCapacity(std::size_t entries);

    std::vector<JournalEntry> entries() const;
    // Entries whose decoded path equals `path` (ASCII case ignored), in order.
    std::vector<JournalEntry> entriesFor(std::string_view path) const;
    std::size_t size() const;  // entries in memory
    std::uint64_t recorded() const;  // every entry since start, also dropped or cleared ones
    void clear();

    // Waits (real time) until `predicate` holds for the entries; false on time-out.
    bool waitUntil(const std::function<bool(const std::vector<JournalEntry>&)>& predicate,
                   std::chrono::milliseconds timeout) const;
    // Waits until `count` requests were recorded in all (see recorded()).
    bool waitForCount(std::uint64_t count, std::chrono::milliseconds timeout) const;

    // One JSON object: seq, time (ISO 8601 UTC with ms), connection, port, method, target,
    // headers (array), body: raw bytes mapped one to one to the code points U+0000-U+00FF;
    // path: the decoded path as UTF-8 text; for a request a proxy carried also proxy (its port),
    // proxy_user and proxy_target.
    static std::string toJson(const JournalEntry& e);

private:
    void trim();
    void writeLines();
    void stopWriter();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<JournalEntry> entries_;
    std::size_t capacity_ = kDefaultCapacity;
    std::uint64_t nextSeq_ = 1;

    // The file side: entries wait in `pending_` until the writer takes them as one batch.
    std::mutex fileMutex_;
    std::condition_variable fileSignal_;
    std::vector<JournalEntry> pending_;
    std::uint64_t written_ = 0;  // seq of the last entry in the file
    bool writerStop_ = false;
    std::FILE* file_ = nullptr;
    std::thread writer_;
};

}  // namespace tavrel::sim
