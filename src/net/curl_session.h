#pragma once
// One route to the game (direct, or through one HTTP proxy) on libcurl. A session keeps a pool of
// channels, each an easy handle with the route's options set; an exchange borrows one for its whole
// transfer. On the loop the channels run on the loop's one multi handle, which keeps the
// connections. A blocking exchange (off the loop) drives its channel with a multi handle of the
// channel's own, which keeps that channel's connection warm; only those channels have one.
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

// How a proxy is spoken to: HTTP, or SOCKS5 with names resolved here or by the proxy.
enum class ProxyProtocol { Http, Socks5, Socks5Hostname };

struct CurlRoute {
    std::string proxy;  // "address:port", empty for a direct route
    ProxyProtocol proxyProtocol = ProxyProtocol::Http;
    // Credentials for the proxy, as they are (no escapes); no user: none are sent.
    std::string proxyUser;
    std::string proxyPassword;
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
    // Once the whole request has gone out, its answer is waited for this long at most (0: as
    // long as the other limits allow); CurlResponse::sentUnanswered tells such an end. Only the
    // loop's perform knows it.
    std::chrono::milliseconds onceSent{0};
    // Limit of the whole exchange when shorter than the session's (0: the session's).
    std::chrono::milliseconds deadline{0};
};

struct CurlResponse {
    std::vector<std::string> headerBlocks;  // one per answer received (redirects, 1xx), lines end in CR LF
    std::string body;  // of the last answer
    int error = 0;  // libcurl's result of the last attempt (CURLE_OK: an answer came)
    int proxyError = 0;  // with CURLE_PROXY: what the proxy's handshake met (CURLINFO_PROXY_ERROR)
    int osError = 0;  // errno of a connect that failed (CURLINFO_OS_ERRNO), 0 when none
    // The last attempt reached the address (connected, proxy handshake done) and began to send.
    bool requestSent = false;
    // The last attempt's request went out whole, and its answer did not come in time (on the
    // loop only).
    bool sentUnanswered = false;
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
    // Channels made so far: a pool that keeps up with its demand stops making them.
    std::size_t channelsCreated() const { return created_.load(std::memory_order_relaxed); }

private:
    struct Channel;
    struct Transfer;
    struct Pool;
    static size_t onHeader(char* data, size_t size, size_t count, void* user);
    // A channel for a blocking exchange (with its multi handle) or for one on the loop.
    Channel* acquire(bool blocking);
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
    std::atomic<std::size_t> created_{0};
    std::mutex mutex_;
    std::unique_ptr<Pool> blocking_;
    std::unique_ptr<Pool> onLoop_;
    // Channels of blocking exchanges under way, woken by close(). A vector: no allocation per
    // exchange, and a short find.
    std::vector<Channel*> blockingBusy_;
};

// Whether libcurl's result says the route's address did not take the exchange at all: refused,
// its name unknown, the proxy failing its handshake, or timed out before the request went out.
// A time-out after the request went out is a slow answer, and an answer cut short or garbled
// means the address works: the fault lies beyond it.
bool routeUnreachable(int error, bool requestSent);
// Whether the result is a time-out (connecting, or no progress, or the whole exchange's deadline).
bool timedOut(int error);
// libcurl's words for a result.
std::string curlErrorText(int error);

// Process-wide libcurl start; safe to call from any thread, any number of times.
bool curlReady();

// Whether a libcurl with these features (curl_version_info's `features` bits) looks host names
// up without blocking. One thread drives every transfer, so a lookup that blocks stalls them all.
bool resolvesWithoutBlocking(int features);
// The same for the libcurl this process runs with.
bool curlResolvesWithoutBlocking();

}  // namespace tavrel
