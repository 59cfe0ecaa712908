/*
 * Runs an HTTP/1.x server, and ports that play HTTP or SOCKS5 proxies in front of it, as Asio
 * coroutines on one or two threads. An accept loop per port registers connections and spawns a
 * coroutine for each, which does the proxy's part if there is one, then reads a request, calls the
 * handler and sends the answer in the mode it asks for, until the connection ends. Sockets and
 * timers belong to strands, so other threads post work there; the maps of connections and proxies
 * are shared under one mutex. Stopping wakes the waiting coroutines and joins the threads.
 */
#include "http_server.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <sys/socket.h>

#include <cerrno>
#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace tavrel::sim {
namespace {

constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 64 * 1024 * 1024;
// A keep-alive connection whose peer sends nothing for this long is closed.
constexpr auto kIdleTimeout = std::chrono::seconds(120);

char lowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerChar(a[i]) != lowerChar(b[i])) return false;
    return true;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lowerChar(c);
    return out;
}

// End of the head (index just past the empty line), or npos. Lines may end in CR LF or LF.
std::size_t findHeadEnd(const std::string& buf) {
    // The head ends at whichever blank line comes first. In "GET / HTTP/1.1\r\n\r\n" the pattern
    // "\n\r\n" starts at index 15, so the result is 18, the full length.
    std::size_t crlf = buf.find("\n\r\n");
    std::size_t lf = buf.find("\n\n");
    if (crlf == std::string::npos && lf == std::string::npos) return std::string::npos;
    if (lf == std::string::npos || (crlf != std::string::npos && crlf < lf)) return crlf + 3;
    return lf + 2;
}

bool parseHead(std::string_view head, HttpRequest& req) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < head.size()) {
        std::size_t nl = head.find('\n', pos);
        if (nl == std::string_view::npos) nl = head.size();
        std::string_view line = head.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.emplace_back(line);
        pos = nl + 1;
    }
    if (lines.empty()) return false;
    const std::string& first = lines.front();
    // The first and last space frame the target, so "GET /a b HTTP/1.1" gives "/a b". With a
    // single space both searches find the same one and the line is refused.
    std::size_t a = first.find(' ');
    std::size_t b = first.rfind(' ');
    if (a == std::string::npos || a == b || a == 0) return false;
    req.method = first.substr(0, a);
    req.target = first.substr(a + 1, b - a - 1);
    req.version = first.substr(b + 1);
    if (req.target.empty() || req.version.rfind("HTTP/", 0) != 0) return false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].find(':') == std::string::npos) return false;
        req.headerLines.push_back(std::move(lines[i]));
    }
    return true;
}

// Three bytes become four characters of six bits each: "a:b" gives the values 24, 19, 41 and 34,
// hence "YTpi".
std::string base64(std::string_view bytes) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (const int shift : {18, 12, 6, 0}) out.push_back(table[(v >> shift) & 63]);
    }
    // One or two bytes are left: one gives two characters and "==", two give three and "=".
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(table[(v >> 18) & 63]);
        out.push_back(table[(v >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::string garbageBytes() {
    std::string g = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03";
    for (int i = 0; i < 96; ++i) g.push_back(static_cast<char>((i * 73 + 41) & 0xff));
    g += "\r\nNOT HTTP\r\n\r\n";
    return g;
}

// Whether the peer has closed its side (or reset the connection): what it sent is all there is.
bool peerClosed(asio::ip::tcp::socket& socket) {
    // Peeking leaves the byte in the socket for the next read, and MSG_DONTWAIT keeps a quiet peer
    // from blocking the thread; that case is EAGAIN and counts as open. Zero bytes mean an orderly
    // close.
    char byte = 0;
    const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

}  // namespace

// Takes the first line of that name and cuts spaces and tabs around the value. Splitting at the
// first colon keeps "Host: a:8080" as "a:8080". An absent header is nullopt, a blank one an empty
// string.
std::optional<std::string> HttpRequest::header(std::string_view name) const {
    for (const std::string& line : headerLines) {
        const std::size_t colon = line.find(':');
        if (!equalsIgnoringCase(std::string_view(line).substr(0, colon), name)) continue;
        std::size_t b = colon + 1, e = line.size();
        while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
        while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
        return line.substr(b, e - b);
    }
    return std::nullopt;
}

namespace {

// Every co_await below stands in a statement of its own (`const bool ok = co_await ...;`): GCC 12
// builds coroutines that stop on an illegal instruction when a co_await sits inside an if or
// while condition.
using asio::awaitable;
using asio::ip::tcp;
using Steady = std::chrono::steady_clock;

std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now().time_since_epoch()).count();
}

// A port playing a proxy. Its acceptor lives on a strand of its own; the acceptor pointer and the
// mode are changed under the server's mutex.
struct ProxyListener {
    ProxyOptions options;
    std::uint16_t port = 0;
    std::string basic;  // the Proxy-Authorization an HTTP proxy with credentials wants
    // Atomic because connection coroutines read it on their own strands while setProxyMode changes
    // it from another thread.
    std::atomic<ProxyMode> mode{ProxyMode::Normal};
    asio::any_io_executor strand;
    std::shared_ptr<tcp::acceptor> acceptor;
};

// One accepted connection. Its socket and timer live on a strand of their own: the connection's
// coroutine and whatever stop() or the idle sweep posts to it never run at the same time.
struct Connection {
    Connection(asio::any_io_executor executor, tcp::socket s) : socket(std::move(s)), timer(std::move(executor)) {}
    tcp::socket socket;
    asio::steady_timer timer;
    std::uint64_t id = 0;
    std::uint16_t clientPort = 0;
    std::shared_ptr<ProxyListener> proxy;  // the proxy port it came to; null for the game's own
    std::string proxyUser, proxyTarget;  // what a SOCKS5 handshake took
    // While the coroutine waits for the peer: the steady time (ms) by which it must have sent
    // something; 0 otherwise.
    std::atomic<std::int64_t> readDeadline{0};
    // Bytes read but not yet used. What follows one request stays here as the start of the next,
    // so pipelined requests and HTTP sent right behind a SOCKS5 handshake are kept.
    std::string buf;

    // On the connection's strand: ends every wait of the coroutine.
    void close() {
        // Errors are ignored since this may run twice: posted by stop() or the sweep, and again
        // when serve() ends. Closing the socket ends its waits, and cancelling the timer ends a
        // sleep().
        std::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        timer.cancel();
    }
};

}  // namespace

// The state behind HttpServer. Coroutines work on it through this pointer, so it must outlive the
// loop threads; stop() joins them before it clears anything here.
struct HttpServer::Impl {
    HttpHandler handler;
    asio::io_context io;
    // Keeps io.run() from returning for lack of work; stop() drops it so that the threads can end.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::shared_ptr<tcp::acceptor> acceptor;  // on a strand of its own
    asio::ip::address_v4 address;
    std::optional<asio::steady_timer> sweepTimer;  // same strand as the acceptor
    std::vector<std::thread> threads;
    std::uint16_t port = 0;
    std::size_t maxConnections = kDefaultMaxConnections;
    std::atomic<bool> stopping{false};
    // Read without the lock, so start, stop and addProxy must come from one thread or be
    // serialised by the caller.
    bool started = false;
    // Guards connections, nextConnection, maxConnections, proxies and each proxy's acceptor
    // pointer. It is not held across a co_await.
    mutable std::mutex mutex;
    std::unordered_map<std::uint64_t, std::shared_ptr<Connection>> connections;
    std::uint64_t nextConnection = 1;
    std::map<std::uint16_t, std::shared_ptr<ProxyListener>> proxies;
    std::atomic<std::uint64_t> accepted{0};
    std::atomic<std::uint64_t> refused{0};
    std::atomic<std::uint64_t> requests{0};

    awaitable<void> acceptLoop(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<ProxyListener> proxy);
    bool listen(tcp::acceptor& acceptor, std::uint16_t port, std::string* error);
    void closeProxyConnections(const ProxyListener& proxy);
    awaitable<void> hang(Connection& c);
    awaitable<bool> socksHandshake(Connection& c);
    awaitable<bool> proxyStep(Connection& c);
    awaitable<void> sweepIdle();
    awaitable<void> serve(std::shared_ptr<Connection> c);
    awaitable<bool> serveOne(Connection& c);
    awaitable<bool> readMore(Connection& c);
    awaitable<bool> need(Connection& c, std::size_t n);
    awaitable<bool> readChunked(Connection& c, std::string& body);
    awaitable<bool> send(Connection& c, std::string_view data);
    awaitable<bool> sleep(Connection& c, std::chrono::milliseconds d);
};

awaitable<void> HttpServer::Impl::acceptLoop(std::shared_ptr<tcp::acceptor> acceptor,
                                             std::shared_ptr<ProxyListener> proxy) {
    // One such loop runs per listening port; proxy is null for the game's own. The shared pointers
    // sit in the coroutine frame, which keeps the acceptor alive while the loop waits on it.
    while (!stopping.load()) {
        std::error_code ec;
        auto strand = asio::make_strand(io);
        tcp::socket socket(strand);
        co_await acceptor->async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
        if (stopping.load()) co_return;
        if (ec) {
            // Closing the acceptor, as setProxyMode does for Refuse, aborts the wait and ends this
            // loop.
            if (ec == asio::error::operation_aborted) co_return;
            // Out of descriptors or similar: the pending connections wait in the backlog.
            asio::steady_timer pause(acceptor->get_executor(), std::chrono::milliseconds(50));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        // Counted before the checks below, so a connection turned away shows in both accepted and
        // refused.
        ++accepted;
        std::error_code ignored;
        const auto peer = socket.remote_endpoint(ignored);
        std::shared_ptr<Connection> c;
        {
            std::lock_guard lock(mutex);
            // Checked under the lock that stop() takes to close the connections it knows.
            if (stopping.load() || connections.size() >= maxConnections ||
                (proxy && proxy->mode.load() == ProxyMode::Refuse)) {
                if (!stopping.load()) ++refused;
                socket.close(ignored);
                continue;
            }
            c = std::make_shared<Connection>(strand, std::move(socket));
            c->id = nextConnection++;
            c->clientPort = peer.port();
            c->proxy = proxy;
            connections.emplace(c->id, c);
        }
        // The coroutine's own shared pointer keeps the connection alive until serve() returns,
        // whatever happens to the map entry.
        asio::co_spawn(strand, serve(std::move(c)), asio::detached);
    }
}

// Closes the connections whose peer stayed silent past the idle time-out.
awaitable<void> HttpServer::Impl::sweepIdle() {
    while (!stopping.load()) {
        std::error_code ec;
        sweepTimer->expires_after(std::chrono::seconds(1));
        co_await sweepTimer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (stopping.load()) co_return;
        const std::int64_t now = steadyMs();
        std::lock_guard lock(mutex);
        for (const auto& entry : connections) {
            const std::shared_ptr<Connection>& c = entry.second;
            // Zero means the coroutine is not waiting for the peer, so a long delay or a slow
            // answer is not swept. The close is posted because the socket belongs to another
            // strand. With a check about every second, a connection silent from 0 s goes shortly
            // after 120 s.
            const std::int64_t deadline = c->readDeadline.load();
            if (deadline != 0 && deadline < now) asio::post(c->socket.get_executor(), [c] { c->close(); });
        }
    }
}

awaitable<void> HttpServer::Impl::serve(std::shared_ptr<Connection> c) {
    std::error_code ignored;
    c->socket.set_option(tcp::no_delay(true), ignored);
    // readMore() reads after a readiness wait; in non-blocking mode a false wake gives would_block
    // instead of stalling a loop thread.
    c->socket.non_blocking(true, ignored);
    try {
        bool open = true;
        // A proxy takes its connection after a step of its own.
        if (c->proxy) open = co_await proxyStep(*c);
        // Hang is looked at just once, here. A later change still takes effect because
        // setProxyMode closes the proxy's connections and clients must open new ones.
        if (open && c->proxy && c->proxy->mode.load() == ProxyMode::Hang) {
            co_await hang(*c);
            open = false;
        } else if (open && c->proxy && c->proxy->options.kind == ProxyKind::Socks5) {
            open = co_await socksHandshake(*c);
        }
        while (open && !stopping.load()) {
            const bool again = co_await serveOne(*c);
            if (!again) break;
            // An idle connection keeps no buffer.
            if (c->buf.empty() && c->buf.capacity() > 4096) std::string().swap(c->buf);
        }
    } catch (const std::exception&) {
        // Out of memory or a failing handler: the connection ends, the server goes on.
    }
    // A normal end and a caught exception both arrive here. The map entry goes last, so
    // openConnections() counts the connection until its socket is closed.
    c->close();
    std::lock_guard lock(mutex);
    connections.erase(c->id);
}

// Appends what the peer sent next; false on close, error, stop or a connection left idle.
awaitable<bool> HttpServer::Impl::readMore(Connection& c) {
    for (;;) {
        if (stopping.load()) co_return false;
        std::error_code ec;
        // Renewed for each wait, so the 120 seconds count from the latest bytes and not from the
        // start of the request.
        c.readDeadline.store(steadyMs() + std::chrono::duration_cast<std::chrono::milliseconds>(kIdleTimeout).count());
        co_await c.socket.async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
        c.readDeadline.store(0);
        if (ec) co_return false;
        // Waiting for readiness first keeps idle connections free of a read buffer of their own.
        thread_local std::array<char, 16384> chunk;
        // The coroutines of a thread share this buffer, which works because nothing suspends
        // between the read and the append to buf.
        const std::size_t n = c.socket.read_some(asio::buffer(chunk), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
        if (ec || n == 0) co_return false;
        c.buf.append(chunk.data(), n);
        co_return true;
    }
}

// Reads until buf holds at least n bytes.
awaitable<bool> HttpServer::Impl::need(Connection& c, std::size_t n) {
    while (c.buf.size() < n) {
        const bool more = co_await readMore(c);
        if (!more) co_return false;
    }
    co_return true;
}

awaitable<bool> HttpServer::Impl::readChunked(Connection& c, std::string& body) {
    // Takes from buf just the bytes that belong to the body. Each round reads a size line and then
    // the data; a size of 0 leads to the trailer and success. False makes the caller close the
    // connection.
    std::string& buf = c.buf;
    for (;;) {
        std::size_t eol;
        while ((eol = buf.find("\r\n")) == std::string::npos) {
            if (buf.size() > kMaxHead) co_return false;
            const bool more = co_await readMore(c);
            if (!more) co_return false;
        }
        std::size_t size = 0;
        std::size_t i = 0;
        for (; i < eol; ++i) {
            char ch = buf[i];
            int v = ch >= '0' && ch <= '9'   ? ch - '0'
                    : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                    : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                             : -1;
            // Stops at the first character that is no hex digit, which skips a chunk extension:
            // "1a;x" gives 1 * 16 + 10 = 26.
            if (v < 0) break;
            size = size * 16 + static_cast<std::size_t>(v);
            // Checked after each digit, so size cannot overflow however long the line is.
            if (size > kMaxBody) co_return false;
        }
        if (i == 0) co_return false;
        buf.erase(0, eol + 2);
        if (size == 0) {
            // Trailer lines up to an empty line.
            for (;;) {
                while ((eol = buf.find("\r\n")) == std::string::npos) {
                    if (buf.size() > kMaxHead) co_return false;
                    const bool more = co_await readMore(c);
                    if (!more) co_return false;
                }
                bool last = eol == 0;
                buf.erase(0, eol + 2);
                if (last) co_return true;
            }
        }
        if (body.size() + size > kMaxBody) co_return false;
        // The 2 is the line end after the data: a chunk of 26 waits for 28 bytes, of which 26 go
        // to the body.
        const bool whole = co_await need(c, size + 2);
        if (!whole) co_return false;
        body.append(buf, 0, size);
        buf.erase(0, size + 2);
    }
}

awaitable<bool> HttpServer::Impl::send(Connection& c, std::string_view data) {
    // The bytes behind data must stay valid until the write ends. Callers await in the same
    // statement, so a temporary string they pass lives long enough.
    std::error_code ec;
    co_await asio::async_write(c.socket, asio::buffer(data.data(), data.size()),
                               asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
}

// Real time on the loop; false when the server stops meanwhile.
awaitable<bool> HttpServer::Impl::sleep(Connection& c, std::chrono::milliseconds d) {
    if (stopping.load()) co_return false;
    std::error_code ec;
    c.timer.expires_after(d);
    // The result tells of a stop and nothing else: when close() cancels the timer for another
    // reason it is still true, and the next send fails on the closed socket.
    co_await c.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return !stopping.load();
}

// One request and its answer; false when the connection is to be closed.
awaitable<bool> HttpServer::Impl::serveOne(Connection& c) {
    std::string& buf = c.buf;
    std::size_t end;
    // Blank lines before a request are skipped, then more is read until a whole head is there. The
    // size limit applies to a head still unfinished, so a peer cannot make buf grow without end.
    for (;;) {
        while (buf.rfind("\r\n", 0) == 0 || buf.rfind("\n", 0) == 0) buf.erase(0, buf[0] == '\r' ? 2 : 1);
        if ((end = findHeadEnd(buf)) != std::string::npos) break;
        if (buf.size() > kMaxHead) {
            co_await send(
                c, "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            co_return false;
        }
        const bool more = co_await readMore(c);
        if (!more) co_return false;
    }
    HttpRequest req;
    req.time = std::chrono::system_clock::now();
    req.connection = c.id;
    req.clientPort = c.clientPort;
    if (!parseHead(std::string_view(buf).substr(0, end), req)) {
        co_await send(c, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        co_return false;
    }
    buf.erase(0, end);

    auto te = req.header("Transfer-Encoding");
    auto cl = req.header("Content-Length");
    auto expect = req.header("Expect");
    const bool wantsContinue = expect && lower(*expect) == "100-continue";
    bool bodyOk = true;
    if (te && lower(*te).find("chunked") != std::string::npos) {
        if (wantsContinue) co_await send(c, "HTTP/1.1 100 Continue\r\n\r\n");
        bodyOk = co_await readChunked(c, req.body);
    } else if (cl) {
        std::size_t n = 0;
        bool digits = !cl->empty();
        for (char ch : *cl) {
            if (ch < '0' || ch > '9')
                digits = false;
            else
                n = n * 10 + static_cast<std::size_t>(ch - '0');
            // Once false, digits stays false, so it does not matter if n wraps on a very long
            // number. 67108864 is accepted, 67108865 is answered with 400.
            if (n > kMaxBody) digits = false;
        }
        if (!digits) {
            co_await send(c, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            co_return false;
        }
        if (n > buf.size() && wantsContinue) co_await send(c, "HTTP/1.1 100 Continue\r\n\r\n");
        bodyOk = co_await need(c, n);
        if (bodyOk) {
            req.body = buf.substr(0, n);
            buf.erase(0, n);
        }
    }
    if (!bodyOk) co_return false;

    auto connection = req.header("Connection");
    std::string conn = connection ? lower(*connection) : std::string{};
    // HTTP/1.0 closes unless keep-alive is asked for; other versions stay open unless close is.
    bool keepAlive = req.version == "HTTP/1.0" ? conn.find("keep-alive") != std::string::npos
                                               : conn.find("close") == std::string::npos;

    if (c.proxy) {
        const ProxyListener& proxy = *c.proxy;
        req.proxyPort = proxy.port;
        req.proxyUser = c.proxyUser;
        req.proxyTarget = c.proxyTarget;
        if (proxy.options.kind == ProxyKind::Http) {
            const auto given = req.header("Proxy-Authorization");
            // A missing header compares unequal to basic and gets 407 too. The match is exact, the
            // word Basic included. Without a user in the options basic is empty and the comparison
            // is skipped; Deny refuses even the right credentials.
            if (proxy.mode.load() == ProxyMode::Deny || (!proxy.basic.empty() && given != proxy.basic)) {
                co_await send(c,
                              "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                              "realm=\"tavrel-sim\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                co_return false;
            }
            req.proxyUser = proxy.options.user;
        }
    }

    // A request reaches the game a step after the proxy has read it. An HTTP proxy connects to
    // the game only then, and drops the request of a client that has gone.
    if (c.proxy) {
        const bool forwarded = co_await proxyStep(c);
        if (!forwarded || (c.proxy->options.kind == ProxyKind::Http && peerClosed(c.socket))) co_return false;
    }

    ++requests;
    // Runs on a loop thread and holds it until it returns, so a slow handler delays other
    // connections. A wait belongs in res.delay, which uses a timer instead.
    HttpResponse res = handler(req);
    // Applies to Normal answers alone, so a mode the handler chose wins over the proxy's.
    if (c.proxy && c.proxy->mode.load() == ProxyMode::Trickle && res.mode == AnswerMode::Normal) {
        res.mode = AnswerMode::Trickle;
        res.trickleEvery = c.proxy->options.trickleEvery;
    }
    if (res.delay.count() > 0) {
        const bool slept = co_await sleep(c, res.delay);
        if (!slept) co_return false;
    }
    if (stopping.load()) co_return false;

    switch (res.mode) {
    case AnswerMode::CloseWithoutAnswer: co_return false;
    case AnswerMode::Garbage: co_await send(c, garbageBytes()); co_return false;
    case AnswerMode::Normal:
    case AnswerMode::CloseMidAnswer:
    case AnswerMode::Trickle: break;
    }
    if (res.mode == AnswerMode::CloseMidAnswer) keepAlive = false;
    std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + res.reason + "\r\n";
    for (const auto& [name, value] : res.headers) head += name + ": " + value + "\r\n";
    // The length is that of the whole body even for CloseMidAnswer: a body of 1001 bytes is
    // announced as 1001 while 500 are sent, which lets the client see the cut.
    head += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
    if (!keepAlive)
        head += "Connection: close\r\n";
    else if (req.version == "HTTP/1.0")
        head += "Connection: Keep-Alive\r\n";
    head += "\r\n";
    if (res.mode == AnswerMode::CloseMidAnswer) {
        co_await send(c, head + res.body.substr(0, res.body.size() / 2));
        std::error_code ignored;
        // Ends the sending side alone, so the peer reads the half answer and then the end of the
        // stream.
        c.socket.shutdown(tcp::socket::shutdown_send, ignored);
        co_return false;
    }
    if (res.mode == AnswerMode::Trickle) {
        // Never silent for long, never done soon: only a limit on the whole exchange ends it.
        const std::string all = head + res.body;
        // An answer of 300 bytes, head included, at 1000 ms a byte takes 300 seconds.
        for (const char ch : all) {
            const bool sent = co_await send(c, std::string_view(&ch, 1));
            if (!sent) co_return false;
            const bool slept = co_await sleep(c, res.trickleEvery);
            if (!slept) co_return false;
        }
        co_return keepAlive;
    }
    if (req.method == "HEAD") {
        const bool sent = co_await send(c, head);
        co_return sent&& keepAlive;
    }
    std::error_code ec;
    // Head and body go out in one gathered write without being joined, which spares a copy of a
    // large body. Both strings live in the coroutine frame until the write is done.
    const std::array<asio::const_buffer, 2> parts{asio::buffer(head), asio::buffer(res.body)};
    co_await asio::async_write(c.socket, parts, asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec && keepAlive;
}

// One step of a proxy's work (ProxyOptions::stepDelay); false when the server stops meanwhile.
awaitable<bool> HttpServer::Impl::proxyStep(Connection& c) {
    // With a stepDelay of 10 ms an HTTP proxy adds 10 on accept and 10 per request. A SOCKS5 proxy
    // with credentials adds 10 each for the accept, method choice, login answer, connect answer
    // and request, so 50 before the first request reaches the game.
    const std::chrono::milliseconds delay = c.proxy->options.stepDelay;
    if (delay.count() <= 0) co_return !stopping.load();
    co_return co_await sleep(c, delay);
}

// A proxy that hangs: takes what comes and never answers, until the peer or the server ends it.
awaitable<void> HttpServer::Impl::hang(Connection& c) {
    // Clearing keeps buf from growing. readMore() still sets the idle deadline, so a peer silent
    // for 120 seconds is dropped here too.
    for (;;) {
        c.buf.clear();
        const bool more = co_await readMore(c);
        if (!more) co_return;
    }
}

// The SOCKS5 greeting, the user/password sub-negotiation when the proxy asks for credentials,
// and the CONNECT request (IPv4 or a name). True when the connection now carries HTTP to the game.
awaitable<bool> HttpServer::Impl::socksHandshake(Connection& c) {
    const ProxyListener& proxy = *c.proxy;
    std::string& b = c.buf;
    // Unsigned, since a plain char may be signed and a length above 127 would turn negative.
    // Indexes count from the last erase, because the lambda reads b as it is at the call.
    const auto byte = [&b](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    bool ok = co_await need(c, 2);
    if (!ok || byte(0) != 5) co_return false;
    const std::size_t methods = byte(1);
    ok = co_await need(c, 2 + methods);
    if (!ok) co_return false;
    const std::string offered = b.substr(2, methods);
    b.erase(0, 2 + methods);
    const bool wantsAuth = !proxy.options.user.empty();
    const char method = wantsAuth ? '\x02' : '\x00';
    // One method will do: 2 when the options name a user, otherwise 0. Under Deny, or when the
    // client did not offer it, the answer is 255 and the connection ends.
    if (proxy.mode.load() == ProxyMode::Deny || offered.find(method) == std::string::npos) {
        co_await send(c, std::string_view("\x05\xff", 2));
        co_return false;
    }
    const char choice[] = {'\x05', method};
    ok = co_await proxyStep(c);
    if (!ok) co_return false;
    ok = co_await send(c, std::string_view(choice, 2));
    if (!ok) co_return false;
    if (wantsAuth) {
        ok = co_await need(c, 2);
        if (!ok || byte(0) != 1) co_return false;
        const std::size_t userLength = byte(1);
        // The 3 stands for the version and the two length bytes. For user "ab" and password "xyz"
        // the password length sits at index 4, the password starts at 5, and the message is 8
        // bytes long.
        ok = co_await need(c, 3 + userLength);
        if (!ok) co_return false;
        const std::size_t passwordLength = byte(2 + userLength);
        ok = co_await need(c, 3 + userLength + passwordLength);
        if (!ok) co_return false;
        const std::string user = b.substr(2, userLength);
        const std::string password = b.substr(3 + userLength, passwordLength);
        b.erase(0, 3 + userLength + passwordLength);
        const bool right = user == proxy.options.user && password == proxy.options.password;
        const char status[] = {'\x01', right ? '\x00' : '\x01'};
        ok = co_await proxyStep(c);
        if (!ok) co_return false;
        ok = co_await send(c, std::string_view(status, 2));
        if (!ok || !right) co_return false;
        c.proxyUser = user;
    }
    // VER CMD RSV ATYP and the first byte of the address.
    ok = co_await need(c, 5);
    if (!ok || byte(0) != 5) co_return false;
    // Version, code, a reserved byte, address type IPv4, then four address and two port bytes of
    // zero: 10 bytes in all.
    const auto reply = [](char code) { return std::string{'\x05', code, '\x00', '\x01', 0, 0, 0, 0, 0, 0}; };
    if (byte(1) != 1) {  // only CONNECT
        co_await send(c, reply('\x07'));
        co_return false;
    }
    std::string host;
    std::size_t used = 0;
    if (byte(3) == 1) {
        used = 4 + 4 + 2;
        ok = co_await need(c, used);
        if (!ok) co_return false;
        host = std::to_string(byte(4)) + "." + std::to_string(byte(5)) + "." + std::to_string(byte(6)) + "." +
               std::to_string(byte(7));
    } else if (byte(3) == 3) {
        const std::size_t length = byte(4);
        // The name's length byte is at index 4, so a name of 9 characters makes 5 + 9 + 2 = 16
        // bytes.
        used = 5 + length + 2;
        ok = co_await need(c, used);
        if (!ok) co_return false;
        host = b.substr(5, length);
    } else {
        co_await send(c, reply('\x08'));  // address type not supported
        co_return false;
    }
    // The port is the last two bytes, high byte first: 31 and 144 give 31 * 256 + 144 = 8080. The
    // target is just recorded for the request; no connection is opened to it, and the handler
    // answers whatever it names.
    c.proxyTarget = host + ":" + std::to_string(byte(used - 2) * 256 + byte(used - 1));
    b.erase(0, used);
    ok = co_await proxyStep(c);
    if (!ok) co_return false;
    ok = co_await send(c, reply('\x00'));
    co_return ok;
}

bool HttpServer::Impl::listen(tcp::acceptor& acceptor, std::uint16_t port, std::string* error) {
    // Uses the address that start() stored, so proxy ports share the host of the game's port. fail
    // reads ec by reference and so reports the step that just failed, then closes the acceptor.
    std::error_code ec;
    const tcp::endpoint endpoint(address, port);
    auto fail = [&](const std::string& what) {
        if (error) *error = what + ": " + ec.message();
        std::error_code ignored;
        acceptor.close(ignored);
        return false;
    };
    acceptor.open(endpoint.protocol(), ec);
    if (ec) return fail("socket");
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    acceptor.bind(endpoint, ec);
    if (ec) return fail("bind");
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen");
    return true;
}

void HttpServer::Impl::closeProxyConnections(const ProxyListener& proxy) {
    std::lock_guard lock(mutex);
    // The closes are posted, so connections may still be in the map when this returns; each leaves
    // it as its coroutine ends.
    for (const auto& entry : connections) {
        const std::shared_ptr<Connection>& c = entry.second;
        if (c->proxy.get() == &proxy) asio::post(c->socket.get_executor(), [c] { c->close(); });
    }
}

std::uint16_t HttpServer::addProxy(const ProxyOptions& options, std::uint16_t port, std::string* error) {
    Impl& d = *impl_;
    // A proxy needs the address and the running loop that start() sets up. stop() forgets the
    // proxies, so they must be added again after a restart. A result of 0 means failure.
    if (!d.started) {
        if (error) *error = "not started";
        return 0;
    }
    auto proxy = std::make_shared<ProxyListener>();
    proxy->options = options;
    if (!options.user.empty()) proxy->basic = "Basic " + base64(options.user + ":" + options.password);
    proxy->strand = asio::make_strand(d.io);
    auto acceptor = std::make_shared<tcp::acceptor>(proxy->strand);
    if (!d.listen(*acceptor, port, error)) return 0;
    std::error_code ec;
    proxy->port = acceptor->local_endpoint(ec).port();
    proxy->acceptor = acceptor;
    {
        std::lock_guard lock(d.mutex);
        d.proxies[proxy->port] = proxy;
    }
    asio::co_spawn(proxy->strand, d.acceptLoop(std::move(acceptor), proxy), asio::detached);
    return proxy->port;
}

bool HttpServer::setProxyMode(std::uint16_t port, ProxyMode mode) {
    // Going to Refuse closes the listening socket, and leaving it opens a new one on the same
    // port; other changes keep the socket. False for an unknown port, during a stop, or when the
    // port cannot be opened again.
    Impl& d = *impl_;
    std::shared_ptr<ProxyListener> proxy;
    {
        std::lock_guard lock(d.mutex);
        const auto it = d.proxies.find(port);
        if (it == d.proxies.end() || d.stopping.load()) return false;
        proxy = it->second;
    }
    // Swapped before the socket changes, so the accept loop sees the new mode: a connection that
    // slips in ahead of the close is refused, and one on a reopened port is not.
    const ProxyMode old = proxy->mode.exchange(mode);
    if (mode == ProxyMode::Refuse && old != ProxyMode::Refuse) {
        std::shared_ptr<tcp::acceptor> acceptor;
        {
            std::lock_guard lock(d.mutex);
            acceptor = std::exchange(proxy->acceptor, nullptr);
        }
        // Closed on its strand (and waited for): from here on the port refuses connections.
        std::promise<void> closed;
        // The lambda uses acceptor and closed by reference, which holds because this thread waits
        // below. The wait also means the handler must not call this: it occupies a loop thread
        // that the posted work may need.
        asio::post(proxy->strand, [&] {
            std::error_code ignored;
            if (acceptor) acceptor->close(ignored);
            closed.set_value();
        });
        closed.get_future().wait();
    } else if (mode != ProxyMode::Refuse && old == ProxyMode::Refuse) {
        auto acceptor = std::make_shared<tcp::acceptor>(proxy->strand);
        if (!d.listen(*acceptor, port, nullptr)) {
            proxy->mode.store(ProxyMode::Refuse);
            return false;
        }
        {
            std::lock_guard lock(d.mutex);
            proxy->acceptor = acceptor;
        }
        asio::co_spawn(proxy->strand, d.acceptLoop(std::move(acceptor), proxy), asio::detached);
    }
    // Kept-alive connections would go on the old way: the next request comes on a new one.
    if (mode != old) d.closeProxyConnections(*proxy);
    return true;
}

std::vector<std::uint16_t> HttpServer::proxyPorts() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<std::uint16_t> ports;
    for (const auto& entry : impl_->proxies) ports.push_back(entry.first);
    return ports;
}

HttpServer::HttpServer(HttpHandler handler) : impl_(std::make_unique<Impl>()) { impl_->handler = std::move(handler); }

HttpServer::~HttpServer() { stop(); }

void HttpServer::setMaxConnections(std::size_t connections) {
    std::lock_guard lock(impl_->mutex);
    impl_->maxConnections = connections;
}

bool HttpServer::start(const std::string& host, std::uint16_t port, std::string* error) {
    Impl& d = *impl_;
    if (d.started) {
        if (error) *error = "already started";
        return false;
    }
    std::error_code ec;
    const auto address = asio::ip::make_address_v4(host, ec);
    if (ec) {
        if (error) *error = "not an IPv4 address: " + host;
        return false;
    }
    // After a stop() the context is left stopped, and without this run() would return at once.
    d.io.restart();
    auto strand = asio::make_strand(d.io);
    d.address = address;
    d.acceptor = std::make_shared<tcp::acceptor>(strand);
    if (!d.listen(*d.acceptor, port, error)) {
        d.acceptor.reset();
        return false;
    }
    d.port = d.acceptor->local_endpoint(ec).port();
    d.sweepTimer.emplace(strand);
    // Nothing runs on io until the threads start below, so the flag and counters are reset before
    // a coroutine can read them.
    d.stopping = false;
    d.accepted = 0;
    d.refused = 0;
    d.requests = 0;
    d.started = true;
    d.work.emplace(d.io.get_executor());
    asio::co_spawn(strand, d.acceptLoop(d.acceptor, nullptr), asio::detached);
    asio::co_spawn(strand, d.sweepIdle(), asio::detached);
    // Two loop threads: the game itself is behind one lock, so more would only wait on it.
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 2u);
    // count is 1 when hardware_concurrency() reports 0 or 1, and 2 above that.
    for (unsigned i = 0; i < count; ++i) d.threads.emplace_back([&d] { d.io.run(); });
    return true;
}

void HttpServer::stop() {
    Impl& d = *impl_;
    if (!d.started) return;
    // The flag comes first: accept loops test it under the mutex, so once the loop below has gone
    // through the connections no new one can join them. The handler must not call stop(), since
    // its loop thread would then join itself.
    d.stopping = true;
    asio::post(d.acceptor->get_executor(), [&d] {
        std::error_code ignored;
        d.acceptor->close(ignored);
        d.sweepTimer->cancel();
    });
    {
        std::lock_guard lock(d.mutex);
        for (const auto& entry : d.proxies) {
            if (auto acceptor = entry.second->acceptor)
                asio::post(entry.second->strand, [acceptor] {
                    std::error_code ignored;
                    acceptor->close(ignored);
                });
        }
        for (const auto& entry : d.connections) {
            const std::shared_ptr<Connection>& c = entry.second;
            asio::post(c->socket.get_executor(), [c] { c->close(); });
        }
    }
    // The loop threads end when the last coroutine has.
    d.work.reset();
    // Joined without holding the mutex, which serve() needs to remove its connection before it can
    // end.
    for (auto& t : d.threads) t.join();
    d.threads.clear();
    d.sweepTimer.reset();
    d.acceptor.reset();
    {
        std::lock_guard lock(d.mutex);
        d.connections.clear();
        d.proxies.clear();
    }
    d.started = false;
}

// 0 before the first start; after a stop it still gives the last port.
std::uint16_t HttpServer::port() const { return impl_->port; }

int HttpServer::openConnections() const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<int>(impl_->connections.size());
}

std::uint64_t HttpServer::acceptedConnections() const { return impl_->accepted.load(); }

std::uint64_t HttpServer::refusedConnections() const { return impl_->refused.load(); }

// Counts requests passed to the handler since the last start; those answered with 400, 407 or 431
// are not in it.
std::uint64_t HttpServer::requestsServed() const { return impl_->requests.load(); }

}  // namespace tavrel::sim
