#pragma once
// One libcurl multi handle driven by the event loop: curl says which sockets it waits on and when
// its next time-out is due, the loop waits on them, so every transfer of the engine shares one
// thread and a bounded pool of kept-alive connections. Loop only, but for the constructor.
#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <unordered_map>

#include "loop/cancellation.h"
#include "loop/event_loop.h"

namespace tavrel {

// How one transfer is watched while it runs.
struct TransferWatch {
    std::chrono::steady_clock::time_point deadline;  // the whole exchange
    std::chrono::milliseconds sendLimit{0};  // no upload progress for this long fails it (0: none)
    std::chrono::milliseconds receiveLimit{0};  // no download progress for this long fails it (0: none)
    // Whether a connection is up and the request is going out, and the bytes moved so far.
    std::function<bool()> started;
    std::function<std::size_t()> bytesIn;
    // Once the request has gone out whole (curl then waits only to read), the transfer may take
    // this much longer at most (0: no such limit); past it, it ends as timed out.
    std::chrono::milliseconds onceSent{0};
    // Set when the request went out whole (not looked at when null).
    bool* sent = nullptr;
};

// Connections kept and used at once; beyond them transfers queue inside curl.
struct MultiLimits {
    long maxHostConnections = 0;  // 0: no limit
    long maxTotalConnections = 0;
    // Idle connections kept alive. curl's own default (four per transfer running now) would close
    // warm connections whenever few transfers run, and open them again at the next burst.
    long maxCachedConnections = 1024;
};

class CurlMulti {
public:
    CurlMulti(EventLoop& loop, MultiLimits limits = {});
    ~CurlMulti();
    CurlMulti(const CurlMulti&) = delete;
    CurlMulti& operator=(const CurlMulti&) = delete;

    // Runs the easy handle to its end (its options set by the caller); the CURLcode as an int.
    // CURLE_OPERATION_TIMEDOUT past the deadline or without progress, CURLE_ABORTED_BY_CALLBACK
    // once `cancel` fires; the handle is out of the multi handle again when this returns.
    Task<int> perform(CURL* easy, const TransferWatch& watch, Cancellation& cancel);

    // Connections opened so far, and transfers started (the share of new connections).
    std::size_t connectionsOpened() const { return opened_; }
    std::size_t transfersStarted() const { return started_; }
    std::size_t socketsOpen() const;

private:
    struct Sockets;
    struct SocketEntry;
    struct Pending;
    static int onSocket(CURL* easy, int fd, int what, void* self, void* socketData);
    static int onTimer(CURLM* multi, long timeoutMs, void* self);
    // The connections of `easy` open and close through the two below.
    void watchConnections(CURL* easy);
    static curl_socket_t openSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
    static int closeSocket(void* self, curl_socket_t fd);
    void arm(int fd, SocketEntry& entry, int what);
    void socketReady(int fd, std::uint64_t generation, int direction);
    static void timerDue(void* self);
    void timedOut();
    void finishDone();

    EventLoop& loop_;
    CURLM* multi_;
    std::unique_ptr<Sockets> sockets_;
    std::size_t opened_ = 0;
    std::size_t started_ = 0;
};

}  // namespace tavrel
