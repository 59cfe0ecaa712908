#pragma once
// One route to the game (direct, or through one HTTP proxy) on libcurl. A session keeps a pool of
// channels; each channel is a multi handle with one easy handle, and the multi handle owns the
// channel's keep-alive connection. An exchange borrows a channel for its whole transfer, so many
// threads can use one session at once, each on a warm connection of its own.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "loop/cancellation.h"
#include "loop/event_loop.h"
#include "net/session_timeouts.h"

struct curl_slist;

namespace tavrel {

class CurlMulti;

// Largest answer taken, headers and body together: game pages are around 100 KB, so anything
// near this is a fault or an attack, and an exchange past it fails like any other failure.
inline constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;

struct CurlRoute {
    std::string proxy;  // "address:port", empty for a direct route
    std::string connectTo;  // CURLOPT_CONNECT_TO entry "host:80:address:port", empty for none
    std::string userAgent;  // empty: no User-Agent header
    SessionTimeouts timeouts;
};

// Takes an answer's body as it arrives, instead of CurlResponse::body, so that the bytes need not
// be kept whole next to what is made of them.
class BodySink {
public:
    virtual ~BodySink() = default;
    // A new answer starts (after a redirect or on a retry): what came before is not the answer.
    virtual void restart() = 0;
    // The answer's headers announce this many body bytes (at most kMaxAnswerBytes).
    virtual void expect(std::size_t bytes) = 0;
    virtual void append(std::string_view bytes) = 0;
};

struct CurlRequest {
    bool post = false;  // false: GET
    std::string url;  // absolute, already escaped
    const curl_slist* headers = nullptr;
    std::string_view body;  // sent with Content-Length when not empty (POST: always)
    bool followRedirects = true;
    bool keepBody = true;  // false: the body is read (keeps the connection usable) but dropped
    bool stopAfterHeaders = false;  // done once the answer's headers are in; the body is not read
    BodySink* sink = nullptr;  // with keepBody: takes the body instead of CurlResponse::body
    // Done, successfully, as soon as the whole request has gone out: no answer is waited for
    // (the logout's exit request). Only the loop's perform knows it.
    bool doneWhenSent = false;
    // Limit of the whole exchange when shorter than the session's (0: the session's).
    std::chrono::milliseconds deadline{0};
};

struct CurlResponse {
    std::vector<std::string> headerBlocks;  // one per answer received (redirects, 1xx), lines end in CR LF
    std::string body;  // of the last answer
};

class HttpSession {
public:
    explicit HttpSession(CurlRoute route);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // False on any network error, time-out (no progress, or the whole exchange past its deadline),
    // refusal, an answer over kMaxAnswerBytes, or when the session is closed (also while the
    // transfer runs: close() wakes it and it fails at once).
    bool perform(const CurlRequest& request, CurlResponse& response);
    // The same exchange as a coroutine on the loop that runs `multi`: the same limits and
    // retries, and it also ends (failed) at once when `cancel` fires.
    Task<bool> perform(CurlMulti& multi, const CurlRequest& request, CurlResponse& response, Cancellation& cancel);

    // Marks the session closed: new transfers fail, running ones stop, idle connections close.
    void close();
    bool closed() const { return closed_.load(std::memory_order_acquire); }

    const CurlRoute& route() const { return route_; }

private:
    struct Channel;
    struct Transfer;
    static size_t onHeader(char* data, size_t size, size_t count, void* user);
    Channel* acquire();
    void giveBack(Channel* channel);
    int runOnce(Channel& channel, Transfer& transfer, std::chrono::steady_clock::time_point deadline);
    void beginAttempt(Channel& channel, const CurlRequest& request, CurlResponse& response);
    // Settles an attempt's result; true when no other attempt follows.
    bool endAttempt(const Channel& channel, const CurlRequest& request, int& result, int attempt,
                    std::chrono::steady_clock::time_point deadline) const;
    void setRouteOptions(Channel& channel);
    static void setRequestOptions(Channel& channel, const CurlRequest& request);

    const CurlRoute route_;
    curl_slist* connectTo_ = nullptr;
    std::atomic<bool> closed_{false};
    std::mutex mutex_;
    std::vector<Channel*> idle_;
    std::vector<Channel*> busy_;  // a vector: no allocation per exchange, and a short find
};

// Process-wide libcurl start; safe to call from any thread, any number of times.
bool curlReady();

}  // namespace tavrel
