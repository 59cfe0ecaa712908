#include "net/curl_session.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "net/curl_multi.h"

namespace tavrel {
namespace {

using Clock = std::chrono::steady_clock;

// Idle channels a session keeps at most. A pool keeps as many as were in use at once (the next
// burst finds them ready) up to these bounds; beyond them more concurrent exchanges still work,
// their channels are closed afterwards. A blocking channel holds descriptors (its multi handle's
// and its connection), a loop channel only a few kilobytes; a session lasts one run.
constexpr std::size_t kMaxIdleBlockingChannels = 64;
constexpr std::size_t kMaxIdleLoopChannels = 4096;
constexpr long kMaxRedirects = 20;
// Longest single wait while nothing else bounds it; libcurl shortens it to its own timers.
constexpr int kMaxPollMs = 1000;

// The Content-Length of a header block, at most kMaxAnswerBytes + 1 (over the limit); 0 when there
// is none.
std::size_t announcedLength(std::string_view block) {
    for (std::size_t at = 0; at < block.size();) {
        const std::size_t end = std::min(block.find('\n', at), block.size());
        const std::string_view line = block.substr(at, end - at);
        at = end + 1;
        constexpr std::string_view name = "content-length:";
        if (line.size() <= name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i)
            same = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i]))) == name[i];
        if (!same) continue;
        std::size_t value = 0;
        for (const char c : line.substr(name.size())) {
            if (c == ' ' || c == '\t') continue;
            if (c < '0' || c > '9') break;
            value = value * 10 + static_cast<std::size_t>(c - '0');
            if (value > kMaxAnswerBytes) return kMaxAnswerBytes + 1;
        }
        return value;
    }
    return 0;
}

// Why an attempt failed, beyond libcurl's result: the proxy's handshake error and the errno of a
// connect, so that a refused port or refused credentials are told from a time-out.
void noteFailure(CURL* e, int result, CurlResponse& response) {
    response.error = result;
    response.proxyError = 0;
    response.osError = 0;
    if (result == CURLE_OK) return;
#if LIBCURL_VERSION_NUM >= 0x074900
    long proxyError = 0;
    if (result == CURLE_PROXY && curl_easy_getinfo(e, CURLINFO_PROXY_ERROR, &proxyError) == CURLE_OK)
        response.proxyError = static_cast<int>(proxyError);
#endif
    long osError = 0;
    if (result == CURLE_COULDNT_CONNECT && curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &osError) == CURLE_OK)
        response.osError = static_cast<int>(osError);
}

}  // namespace

bool curlReady() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

bool resolvesWithoutBlocking(int features) { return (features & CURL_VERSION_ASYNCHDNS) != 0; }

bool curlResolvesWithoutBlocking() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info && resolvesWithoutBlocking(info->features);
}

// What one transfer's callbacks write and the wait loop reads (all on the exchanging thread).
struct HttpSession::Transfer {
    CurlResponse* response = nullptr;
    BodySink* sink = nullptr;
    bool keepBody = true;
    bool stopAfterHeaders = false;
    bool headersDone = false;  // the latest answer's header block is complete
    bool requestStarted = false;  // a connection is up and the request is going out
    std::size_t bytesIn = 0;  // header and body bytes received
};

struct HttpSession::Channel {
    explicit Channel(bool blocking) : multi(blocking ? curl_multi_init() : nullptr) {}
    ~Channel() {
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);  // closes the kept-alive connection
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    bool ok(bool blocking) const { return easy && (multi || !blocking); }

    CURL* easy = curl_easy_init();
    // Drives a blocking exchange and keeps its connection; none on the loop's channels.
    CURLM* multi = nullptr;
    Transfer transfer;  // what the callbacks of the channel's easy handle write into
};

// The channels of one kind, blocking or on the loop.
struct HttpSession::Pool {
    explicit Pool(std::size_t limit) : limit(limit) {}
    ~Pool() {
        for (Channel* c : idle) delete c;
    }
    void taken() { peak = std::max(peak, ++inUse); }
    // Whether a channel given back stays for the next exchange.
    bool keeps() const { return idle.size() < std::min(peak, limit); }

    const std::size_t limit;
    std::vector<Channel*> idle;
    std::size_t inUse = 0;
    std::size_t peak = 0;  // most in use at once
};

size_t HttpSession::onHeader(char* data, size_t size, size_t count, void* user) {
    const size_t n = size * count;
    auto& transfer = *static_cast<Transfer*>(user);
    auto& response = *transfer.response;
    const std::string_view line(data, n);
    transfer.bytesIn += n;
    if (transfer.bytesIn > kMaxAnswerBytes) return 0;  // fails the transfer
    if (line.starts_with("HTTP/") || response.headerBlocks.empty()) {
        response.headerBlocks.emplace_back();
        response.body.clear();  // a new answer: the body of a redirect page is not the answer
        if (transfer.sink) transfer.sink->restart();
        transfer.headersDone = false;
    }
    response.headerBlocks.back().append(line);
    if (line == "\r\n" || line == "\n") {
        // An interim answer (1xx) is followed by the real one.
        const std::string& block = response.headerBlocks.back();
        const auto space = block.find(' ');
        transfer.headersDone = !(space != std::string::npos && space + 1 < block.size() && block[space + 1] == '1');
        if (transfer.headersDone) {
            // An answer announced past the limit fails now, before its body is read or room is
            // made for it.
            const std::size_t announced = announcedLength(block);
            if (announced > kMaxAnswerBytes - transfer.bytesIn) return 0;
            if (transfer.sink) transfer.sink->expect(announced);
        }
    }
    return n;
}

HttpSession::HttpSession(CurlRoute route)
    : route_(std::move(route)),
      blocking_(std::make_unique<Pool>(kMaxIdleBlockingChannels)),
      onLoop_(std::make_unique<Pool>(kMaxIdleLoopChannels)) {
    curlReady();
    if (!route_.connectTo.empty()) connectTo_ = curl_slist_append(nullptr, route_.connectTo.c_str());
}

HttpSession::~HttpSession() {
    // Only idle channels are left: every transfer holds a reference to its session.
    blocking_.reset();
    onLoop_.reset();
    if (connectTo_) curl_slist_free_all(connectTo_);
}

HttpSession::Channel* HttpSession::acquire(bool blocking) {
    Pool& pool = blocking ? *blocking_ : *onLoop_;
    const auto take = [&](Channel* c) {
        pool.taken();
        if (blocking) blockingBusy_.push_back(c);
        return c;
    };
    {
        std::lock_guard lock(mutex_);
        if (closed()) return nullptr;
        if (!pool.idle.empty()) {
            Channel* c = pool.idle.back();
            pool.idle.pop_back();
            return take(c);
        }
    }
    auto fresh = std::make_unique<Channel>(blocking);
    if (!fresh->ok(blocking)) return nullptr;
    created_.fetch_add(1, std::memory_order_relaxed);
    setRouteOptions(*fresh);
    std::lock_guard lock(mutex_);
    if (closed()) return nullptr;
    return take(fresh.release());
}

void HttpSession::giveBack(Channel* channel) {
    const bool blocking = channel->multi != nullptr;
    Pool& pool = blocking ? *blocking_ : *onLoop_;
    {
        std::lock_guard lock(mutex_);
        --pool.inUse;
        if (blocking) {
            if (const auto at = std::find(blockingBusy_.begin(), blockingBusy_.end(), channel);
                at != blockingBusy_.end()) {
                *at = blockingBusy_.back();
                blockingBusy_.pop_back();
            }
        }
        if (!closed() && pool.keeps()) {
            pool.idle.push_back(channel);
            return;
        }
    }
    delete channel;
}

void HttpSession::close() {
    std::vector<Channel*> idle;
    {
        std::lock_guard lock(mutex_);
        closed_.store(true, std::memory_order_release);
        for (Channel* c : blockingBusy_) curl_multi_wakeup(c->multi);
        for (Pool* pool : {blocking_.get(), onLoop_.get()}) {
            idle.insert(idle.end(), pool->idle.begin(), pool->idle.end());
            pool->idle.clear();
        }
    }
    for (Channel* c : idle) delete c;
}

void HttpSession::setRouteOptions(Channel& channel) {
    CURL* e = channel.easy;
    Transfer* transfer = &channel.transfer;
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    // An empty proxy also keeps libcurl from taking one from the environment.
    std::string proxy;
    long proxyType = CURLPROXY_HTTP;
    if (!route_.proxy.empty()) {
        switch (route_.proxyProtocol) {
        case ProxyProtocol::Http: proxy = "http://"; break;
        case ProxyProtocol::Socks5:
            proxy = "socks5://";
            proxyType = CURLPROXY_SOCKS5;
            break;
        case ProxyProtocol::Socks5Hostname:
            proxy = "socks5h://";
            proxyType = CURLPROXY_SOCKS5_HOSTNAME;
            break;
        }
        proxy += route_.proxy;
    }
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(e, CURLOPT_PROXYTYPE, proxyType);
    if (!route_.proxyUser.empty()) {
        curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, route_.proxyUser.c_str());
        curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, route_.proxyPassword.c_str());
    }
    if (connectTo_) curl_easy_setopt(e, CURLOPT_CONNECT_TO, connectTo_);
    if (!route_.userAgent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, route_.userAgent.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(route_.timeouts.connect.count()));
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, transfer);
    curl_easy_setopt(
        e, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
            auto& t = *static_cast<Transfer*>(user);
            const size_t n = size * count;
            if (t.stopAfterHeaders) return CURL_WRITEFUNC_ERROR;
            t.bytesIn += n;
            if (t.bytesIn > kMaxAnswerBytes) return CURL_WRITEFUNC_ERROR;
            if (!t.keepBody) return n;
            if (t.sink)
                t.sink->append(std::string_view(data, n));
            else
                t.response->body.append(data, n);
            return n;
        });
    curl_easy_setopt(e, CURLOPT_WRITEDATA, transfer);
    curl_easy_setopt(
        e, CURLOPT_PREREQFUNCTION, +[](void* user, char*, char*, int, int) -> int {
            static_cast<Transfer*>(user)->requestStarted = true;
            return CURL_PREREQFUNC_OK;
        });
    curl_easy_setopt(e, CURLOPT_PREREQDATA, transfer);
}

// Only what differs between requests; the route's options stay set on the channel.
void HttpSession::setRequestOptions(Channel& channel, const CurlRequest& request) {
    CURL* e = channel.easy;
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, request.headers);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    if (request.post || !request.body.empty()) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
        // A GET that carries a form body, as the pawn requests may.
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.post ? nullptr : "GET");
    } else {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
}

// Runs one attempt. Send and receive time-outs mean "no progress for that long": the loop below
// watches the byte counters itself so that short test time-outs are honoured to the millisecond
// and close() can stop a transfer at once. The deadline bounds the whole exchange.
int HttpSession::runOnce(Channel& channel, Transfer& transfer, Clock::time_point deadline) {
    CURL* e = channel.easy;
    if (curl_multi_add_handle(channel.multi, e) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    bool wasStarted = false;
    std::size_t lastBytes = 0;
    auto lastProgress = Clock::now();
    const auto sendLimit = route_.timeouts.send;
    const auto receiveLimit = route_.timeouts.receive;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(channel.multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int queued = 0;
            result = CURLE_RECV_ERROR;
            while (CURLMsg* msg = curl_multi_info_read(channel.multi, &queued))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) result = msg->data.result;
            break;
        }
        if (closed()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        int waitMs = static_cast<int>(std::min<long long>(
            kMaxPollMs, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1));
        if (transfer.requestStarted) {
            curl_off_t uploaded = 0, uploadTotal = 0;
            curl_easy_getinfo(e, CURLINFO_SIZE_UPLOAD_T, &uploaded);
            curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &uploadTotal);
            const std::size_t bytes = transfer.bytesIn + static_cast<std::size_t>(uploaded);
            if (!wasStarted || bytes != lastBytes) {
                wasStarted = true;
                lastBytes = bytes;
                lastProgress = now;
            }
            const auto limit = (uploadTotal > 0 && uploaded < uploadTotal) ? sendLimit : receiveLimit;
            const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastProgress);
            if (idle >= limit) {
                result = CURLE_OPERATION_TIMEDOUT;
                break;
            }
            waitMs = static_cast<int>(std::min<long long>(waitMs, (limit - idle).count() + 1));
        }
        curl_multi_poll(channel.multi, nullptr, 0, waitMs, nullptr);
    }
    curl_multi_remove_handle(channel.multi, e);
    return result;
}

void HttpSession::beginAttempt(Channel& channel, const CurlRequest& request, CurlResponse& response) {
    response.headerBlocks.clear();
    response.body.clear();
    Transfer& transfer = channel.transfer;
    transfer = Transfer{};
    transfer.response = &response;
    transfer.keepBody = request.keepBody;
    transfer.sink = request.sink;
    if (request.sink) request.sink->restart();
    transfer.stopAfterHeaders = request.stopAfterHeaders;
    setRequestOptions(channel, request);
}

bool HttpSession::endAttempt(const Channel& channel, const CurlRequest& request, int& result, int attempt,
                             Clock::time_point deadline) const {
    const Transfer& transfer = channel.transfer;
    if (request.stopAfterHeaders && transfer.headersDone && result == CURLE_WRITE_ERROR) result = CURLE_OK;
    // A connect that failed or timed out before anything was sent is tried again, once by default.
    const bool connectFailed =
        !transfer.requestStarted && (result == CURLE_COULDNT_CONNECT || result == CURLE_OPERATION_TIMEDOUT);
    return !connectFailed || attempt >= route_.timeouts.connectRetries || closed() || Clock::now() >= deadline;
}

bool HttpSession::perform(const CurlRequest& request, CurlResponse& response) {
    response.headerBlocks.clear();
    response.body.clear();
    Channel* channel = acquire(true);
    if (!channel) return false;
    int result = CURLE_OK;
    const auto deadline = Clock::now() + route_.timeouts.wholeExchange;
    for (int attempt = 0;; ++attempt) {
        beginAttempt(*channel, request, response);
        result = runOnce(*channel, channel->transfer, deadline);
        if (endAttempt(*channel, request, result, attempt, deadline)) break;
    }
    noteFailure(channel->easy, result, response);
    response.requestSent = channel->transfer.requestStarted;
    giveBack(channel);
    return result == CURLE_OK;
}

Task<bool> HttpSession::perform(CurlMulti& multi, const CurlRequest& request, CurlResponse& response,
                                Cancellation& cancel) {
    response.headerBlocks.clear();
    response.body.clear();
    response.sentUnanswered = false;
    Channel* channel = acquire(false);
    if (!channel) co_return false;
    // Back to the pool on every way out, the coroutine's destruction included.
    const std::unique_ptr<Channel, std::function<void(Channel*)>> held(channel, [this](Channel* c) { giveBack(c); });
    int result = CURLE_OK;
    const auto limit = request.deadline.count() > 0 ? std::min(request.deadline, route_.timeouts.wholeExchange)
                                                    : route_.timeouts.wholeExchange;
    const auto deadline = Clock::now() + limit;
    const Transfer& transfer = channel->transfer;
    bool sent = false;
    const TransferWatch watch{.deadline = deadline,
                              .sendLimit = route_.timeouts.send,
                              .receiveLimit = route_.timeouts.receive,
                              .started = [&transfer] { return transfer.requestStarted; },
                              .bytesIn = [&transfer] { return transfer.bytesIn; },
                              .onceSent = request.onceSent,
                              .sent = &sent};
    for (int attempt = 0;; ++attempt) {
        beginAttempt(*channel, request, response);
        sent = false;
        // GCC 12 miscompiles a co_await inside a condition: every co_await stands on its own.
        result = CURLE_ABORTED_BY_CALLBACK;
        if (!closed()) result = co_await multi.perform(channel->easy, watch, cancel);
        if (endAttempt(*channel, request, result, attempt, deadline)) break;
    }
    noteFailure(channel->easy, result, response);
    response.requestSent = transfer.requestStarted;
    response.sentUnanswered = sent && result == CURLE_OPERATION_TIMEDOUT;
    co_return result == CURLE_OK;
}

bool routeUnreachable(int error, bool requestSent) {
    switch (error) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
#if LIBCURL_VERSION_NUM >= 0x074900
    case CURLE_PROXY:
#endif
        return true;
    case CURLE_OPERATION_TIMEDOUT: return !requestSent;
    default: return false;
    }
}

bool timedOut(int error) { return error == CURLE_OPERATION_TIMEDOUT; }

std::string curlErrorText(int error) { return curl_easy_strerror(static_cast<CURLcode>(error)); }

}  // namespace tavrel
