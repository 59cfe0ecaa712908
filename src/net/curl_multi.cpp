#include "net/curl_multi.h"

#include <asio/ip/tcp.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "loop/timed_wait.h"
#include "net/curl_session.h"

namespace tavrel {
namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

// The sockets curl waits on, each an asio socket so the loop can wait on it. A socket's
// generation tells a wait of a closed socket from one of a new socket on the same number.
// Connections curl opens through openSocket stay registered with the loop from their opening to
// their closing, idle in curl's cache too: a request on a kept-alive connection then costs no
// registering and unregistering. Other sockets curl names (its resolver's) are registered while
// curl waits on them.
struct CurlMulti::SocketEntry {
    std::unique_ptr<asio::ip::tcp::socket> socket;
    std::uint64_t generation = 0;
    int want = 0;  // CURL_POLL_IN / OUT / INOUT; 0 while curl does not wait on it
    bool readArmed = false;
    bool writeArmed = false;
    bool connection = false;  // opened by openSocket, closed by closeSocket
};

struct CurlMulti::Sockets {
    using Entry = SocketEntry;
    using Map = std::unordered_map<int, Entry>;
    explicit Sockets(TimerSource& timers) : timers(timers) {}

    // Registers curl's socket `fd` with the loop; open.end() when asio refuses it. An entry left
    // under the same number (curl closed it without telling us) is let go of first.
    Map::iterator add(asio::io_context& context, int fd, bool v6, bool connection) {
        forget(fd);
        Entry entry;
        entry.socket = std::make_unique<asio::ip::tcp::socket>(context);
        entry.connection = connection;
        asio::error_code ec;
        entry.socket->assign(v6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), fd, ec);
        if (ec) return open.end();
        entry.generation = nextGeneration++;
        return open.emplace(fd, std::move(entry)).first;
    }
    // Lets go of `fd` without closing it; waits still armed end as aborted and touch nothing.
    void forget(int fd) {
        if (const auto at = open.find(fd); at != open.end()) {
            asio::error_code ignored;
            at->second.socket->release(ignored);
            open.erase(at);
        }
    }

    Map open;
    std::uint64_t nextGeneration = 1;
    TimerSource& timers;
    TimerSource::Id timeout = 0;  // curl's own time-out, when one is set
};

// One transfer's end, told by curl through the easy handle's private pointer.
struct CurlMulti::Pending {
    TimedWait& wake;
    bool done = false;
    int result = CURLE_OK;
    bool wakeWhenSent = false;
    bool readingOnly = false;  // curl's last wish for the transfer's socket: only to read
};

CurlMulti::CurlMulti(EventLoop& loop, MultiLimits limits)
    : loop_(loop), multi_(curl_multi_init()), sockets_(std::make_unique<Sockets>(loop.timers())) {
    curlReady();
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlMulti::onSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlMulti::onTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    if (limits.maxHostConnections > 0)
        curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, limits.maxHostConnections);
    if (limits.maxTotalConnections > 0)
        curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, limits.maxTotalConnections);
    if (limits.maxCachedConnections > 0) curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, limits.maxCachedConnections);
}

CurlMulti::~CurlMulti() {
    sockets_->timers.cancel(sockets_->timeout);
    curl_multi_cleanup(multi_);  // closes the kept-alive connections (through closeSocket)
    // The numbers are curl's: never let asio close them.
    for (auto& [fd, entry] : sockets_->open) {
        asio::error_code ignored;
        entry.socket->release(ignored);
    }
}

std::size_t CurlMulti::socketsOpen() const { return sockets_->open.size(); }

void CurlMulti::watchConnections(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &CurlMulti::openSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlMulti::closeSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
}

curl_socket_t CurlMulti::openSocket(void* self, curlsocktype purpose, curl_sockaddr* address) {
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
    auto& me = *static_cast<CurlMulti*>(self);
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    if (me.sockets_->add(me.loop_.context(), fd, address->family == AF_INET6, true) == me.sockets_->open.end()) {
        ::close(fd);
        return CURL_SOCKET_BAD;
    }
    return fd;
}

int CurlMulti::closeSocket(void* self, curl_socket_t fd) {
    auto& me = *static_cast<CurlMulti*>(self);
    auto& open = me.sockets_->open;
    if (const auto at = open.find(fd); at != open.end() && at->second.connection) {
        // Closing through asio ends its waits (they run as aborted and touch nothing).
        asio::error_code ec;
        at->second.socket->close(ec);
        open.erase(at);
        return ec ? 1 : 0;
    }
    return ::close(fd);
}

int CurlMulti::onSocket(CURL* easy, int fd, int what, void* self, void*) {
    auto& me = *static_cast<CurlMulti*>(self);
    // Waiting only to read once the request went out means nothing is left to send.
    Pending* pending = nullptr;
    if (easy) curl_easy_getinfo(easy, CURLINFO_PRIVATE, &pending);
    if (pending) {
        pending->readingOnly = what == CURL_POLL_IN;
        if (pending->wakeWhenSent && pending->readingOnly) pending->wake.wake();
    }
    auto& open = me.sockets_->open;
    auto at = open.find(fd);
    if (what == CURL_POLL_REMOVE) {
        if (at != open.end() && at->second.connection) {
            // Idle in curl's cache or about to close: it stays registered until closeSocket, and
            // a wait still armed wakes nobody.
            at->second.want = 0;
            return 0;
        }
        // curl keeps or closes the socket itself.
        me.sockets_->forget(fd);
        return 0;
    }
    if (at == open.end()) {
        at = me.sockets_->add(me.loop_.context(), fd, false, false);
        if (at == open.end()) return -1;
    }
    me.arm(fd, at->second, what);
    return 0;
}

void CurlMulti::arm(int fd, SocketEntry& entry, int what) {
    entry.want = what;
    const std::uint64_t generation = entry.generation;
    if ((what & CURL_POLL_IN) && !entry.readArmed) {
        entry.readArmed = true;
        entry.socket->async_wait(asio::ip::tcp::socket::wait_read, [this, fd, generation](const asio::error_code& ec) {
            if (!ec) socketReady(fd, generation, CURL_CSELECT_IN);
        });
    }
    if ((what & CURL_POLL_OUT) && !entry.writeArmed) {
        entry.writeArmed = true;
        entry.socket->async_wait(asio::ip::tcp::socket::wait_write, [this, fd, generation](const asio::error_code& ec) {
            if (!ec) socketReady(fd, generation, CURL_CSELECT_OUT);
        });
    }
}

void CurlMulti::socketReady(int fd, std::uint64_t generation, int direction) {
    auto at = sockets_->open.find(fd);
    if (at == sockets_->open.end() || at->second.generation != generation) return;
    if (direction == CURL_CSELECT_IN)
        at->second.readArmed = false;
    else
        at->second.writeArmed = false;
    // An idle connection that became readable (its server closed it): curl's next look at it
    // finds that out.
    if ((at->second.want & (direction == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT)) == 0) return;
    int running = 0;
    curl_multi_socket_action(multi_, fd, direction, &running);
    finishDone();
    // Still wanted: wait again (the socket callback may already have armed it).
    at = sockets_->open.find(fd);
    if (at != sockets_->open.end() && at->second.generation == generation) arm(fd, at->second, at->second.want);
}

int CurlMulti::onTimer(CURLM*, long timeoutMs, void* self) {
    auto& me = *static_cast<CurlMulti*>(self);
    auto& sockets = *me.sockets_;
    sockets.timers.cancel(sockets.timeout);
    sockets.timeout = 0;
    if (timeoutMs < 0) return 0;
    // Never call back into curl from here: the loop runs the time-out between its handlers.
    sockets.timeout =
        sockets.timers.schedule(Clock::now() + std::chrono::milliseconds(timeoutMs), &CurlMulti::timerDue, &me);
    return 0;
}

void CurlMulti::timerDue(void* self) {
    auto& me = *static_cast<CurlMulti*>(self);
    me.sockets_->timeout = 0;
    me.timedOut();
}

void CurlMulti::timedOut() {
    int running = 0;
    curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    finishDone();
}

void CurlMulti::finishDone() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        Pending* pending = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &pending);
        if (!pending) continue;
        pending->done = true;
        pending->result = message->data.result;
        long connects = 0;
        curl_easy_getinfo(message->easy_handle, CURLINFO_NUM_CONNECTS, &connects);
        opened_ += static_cast<std::size_t>(connects);
        pending->wake.wake();
    }
}

Task<int> CurlMulti::perform(CURL* easy, const TransferWatch& watch, Cancellation& cancel) {
    if (cancel.cancelled()) co_return CURLE_ABORTED_BY_CALLBACK;
    TimedWait wake;
    Pending pending{wake};
    pending.wakeWhenSent = watch.onceSent.count() > 0 || watch.sent != nullptr;
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &pending);
    watchConnections(easy);
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) co_return CURLE_FAILED_INIT;
    ++started_;
    int result = CURLE_OK;
    {
        const auto registration = cancel.onCancel(wake);
        bool wasStarted = false;
        std::size_t lastBytes = 0;
        auto lastProgress = Clock::now();
        std::optional<Clock::time_point> sentAt;
        for (;;) {
            if (pending.done) {
                result = pending.result;
                break;
            }
            if (cancel.cancelled()) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            const auto now = Clock::now();
            const bool started = watch.started && watch.started();
            curl_off_t uploaded = 0, uploadTotal = 0;
            if (started) {
                curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
                curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &uploadTotal);
                // Noted before the deadline is looked at: a request out whole counts as sent.
                if (!sentAt && pending.readingOnly && (uploadTotal <= 0 || uploaded >= uploadTotal)) {
                    sentAt = now;
                    if (watch.sent) *watch.sent = true;
                }
            }
            if (now >= watch.deadline) {
                result = CURLE_OPERATION_TIMEDOUT;
                break;
            }
            auto next = watch.deadline;
            if (started) {
                if (sentAt && watch.onceSent.count() > 0) {
                    if (now - *sentAt >= watch.onceSent) {
                        result = CURLE_OPERATION_TIMEDOUT;
                        break;
                    }
                    next = std::min(next, *sentAt + watch.onceSent);
                }
                const std::size_t bytes = (watch.bytesIn ? watch.bytesIn() : 0) + static_cast<std::size_t>(uploaded);
                if (!wasStarted || bytes != lastBytes) {
                    wasStarted = true;
                    lastBytes = bytes;
                    lastProgress = now;
                }
                const auto limit = (uploadTotal > 0 && uploaded < uploadTotal) ? watch.sendLimit : watch.receiveLimit;
                if (limit.count() > 0) {
                    if (now - lastProgress >= limit) {
                        result = CURLE_OPERATION_TIMEDOUT;
                        break;
                    }
                    next = std::min(next, lastProgress + limit);
                }
            } else if (watch.started) {
                // Not started yet: look again soon, progress is counted from the start.
                next = std::min(next, now + std::chrono::milliseconds(50));
            }
            co_await wake.until(next);
        }
    }
    curl_multi_remove_handle(multi_, easy);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, nullptr);
    co_return result;
}

}  // namespace tavrel
