#include "http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace tavrel::sim {
namespace {

constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 64 * 1024 * 1024;
constexpr int kIdleTimeoutMs = 120'000;
constexpr std::size_t kMaxConnections = 4000;

bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Appends what the peer sent next; false on close, error or a keep-alive connection left idle.
bool readMore(int fd, std::string& buf) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int r = ::poll(&p, 1, kIdleTimeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        break;
    }
    char chunk[16384];
    for (;;) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buf.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// End of the head (index just past the empty line), or npos. Lines may end in CR LF or LF.
std::size_t findHeadEnd(const std::string& buf) {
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

// Reads until buf holds at least n bytes.
bool need(int fd, std::string& buf, std::size_t n) {
    while (buf.size() < n)
        if (!readMore(fd, buf)) return false;
    return true;
}

bool readChunked(int fd, std::string& buf, std::string& body) {
    for (;;) {
        std::size_t eol;
        while ((eol = buf.find("\r\n")) == std::string::npos)
            if (buf.size() > kMaxHead || !readMore(fd, buf)) return false;
        std::size_t size = 0;
        std::size_t i = 0;
        for (; i < eol; ++i) {
            char c = buf[i];
            int v = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (v < 0) break;
            size = size * 16 + static_cast<std::size_t>(v);
            if (size > kMaxBody) return false;
        }
        if (i == 0) return false;
        buf.erase(0, eol + 2);
        if (size == 0) {
            // Trailer lines up to an empty line.
            for (;;) {
                while ((eol = buf.find("\r\n")) == std::string::npos)
                    if (buf.size() > kMaxHead || !readMore(fd, buf)) return false;
                bool last = eol == 0;
                buf.erase(0, eol + 2);
                if (last) return true;
            }
        }
        if (body.size() + size > kMaxBody || !need(fd, buf, size + 2)) return false;
        body.append(buf, 0, size);
        buf.erase(0, size + 2);
    }
}

std::string garbageBytes() {
    std::string g = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03";
    for (int i = 0; i < 96; ++i) g.push_back(static_cast<char>((i * 73 + 41) & 0xff));
    g += "\r\nNOT HTTP\r\n\r\n";
    return g;
}

}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const {
    std::string wanted = lower(name);
    for (const std::string& line : headerLines) {
        std::size_t colon = line.find(':');
        if (lower(std::string_view(line).substr(0, colon)) != wanted) continue;
        std::size_t b = colon + 1, e = line.size();
        while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
        while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
        return line.substr(b, e - b);
    }
    return std::nullopt;
}

struct HttpServer::Impl {
    struct Connection {
        int fd = -1;
        std::thread thread;
    };

    HttpHandler handler;
    int listenFd = -1;
    int wake[2] = {-1, -1};
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    bool started = false;
    std::thread acceptThread;
    mutable std::mutex mutex;
    std::condition_variable stopSignal;
    std::map<std::uint64_t, Connection> connections;
    std::vector<std::uint64_t> finished;
    std::uint64_t nextConnection = 1;

    void acceptLoop();
    void serve(std::uint64_t id, int fd, std::uint16_t clientPort);
    bool serveOne(std::uint64_t id, int fd, std::uint16_t clientPort, std::string& buf);
    void reap();
};

void HttpServer::Impl::reap() {
    std::vector<std::thread> done;
    {
        std::lock_guard lock(mutex);
        for (std::uint64_t id : finished) {
            auto it = connections.find(id);
            if (it == connections.end()) continue;
            done.push_back(std::move(it->second.thread));
            connections.erase(it);
        }
        finished.clear();
    }
    for (auto& t : done)
        if (t.joinable()) t.join();
}

void HttpServer::Impl::acceptLoop() {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    while (!stopping.load()) {
        int r = ::poll(fds, 2, 1000);
        reap();
        if (r < 0 && errno != EINTR) return;
        if (stopping.load()) return;
        if (r <= 0 || !(fds[0].revents & POLLIN)) continue;
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::uint16_t clientPort = ntohs(peer.sin_port);
        std::lock_guard lock(mutex);
        if (connections.size() >= kMaxConnections) {
            ::close(fd);
            continue;
        }
        std::uint64_t id = nextConnection++;
        Connection& c = connections[id];
        c.fd = fd;
        // The thread reports its end under this lock, so it cannot finish before it is stored.
        c.thread = std::thread([this, id, fd, clientPort] { serve(id, fd, clientPort); });
    }
}

void HttpServer::Impl::serve(std::uint64_t id, int fd, std::uint16_t clientPort) {
    std::string buf;
    while (!stopping.load() && serveOne(id, fd, clientPort, buf)) {
    }
    std::lock_guard lock(mutex);
    ::close(fd);
    connections[id].fd = -1;
    finished.push_back(id);
}

// One request and its answer; false when the connection is to be closed.
bool HttpServer::Impl::serveOne(std::uint64_t id, int fd, std::uint16_t clientPort, std::string& buf) {
    std::size_t end;
    for (;;) {
        while (buf.rfind("\r\n", 0) == 0 || buf.rfind("\n", 0) == 0) buf.erase(0, buf[0] == '\r' ? 2 : 1);
        if ((end = findHeadEnd(buf)) != std::string::npos) break;
        if (buf.size() > kMaxHead) {
            sendAll(fd,
                    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return false;
        }
        if (!readMore(fd, buf)) return false;
    }
    HttpRequest req;
    req.time = std::chrono::system_clock::now();
    req.connection = id;
    req.clientPort = clientPort;
    if (!parseHead(std::string_view(buf).substr(0, end), req)) {
        sendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return false;
    }
    buf.erase(0, end);

    auto te = req.header("Transfer-Encoding");
    auto cl = req.header("Content-Length");
    bool bodyOk = true;
    bool continueSent = false;
    auto expect = req.header("Expect");
    auto sendContinue = [&] {
        if (!continueSent && expect && lower(*expect) == "100-continue") {
            sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
            continueSent = true;
        }
    };
    if (te && lower(*te).find("chunked") != std::string::npos) {
        sendContinue();
        bodyOk = readChunked(fd, buf, req.body);
    } else if (cl) {
        std::size_t n = 0;
        bool digits = !cl->empty();
        for (char c : *cl) {
            if (c < '0' || c > '9')
                digits = false;
            else
                n = n * 10 + static_cast<std::size_t>(c - '0');
            if (n > kMaxBody) digits = false;
        }
        if (!digits) {
            sendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return false;
        }
        if (n > buf.size()) sendContinue();
        bodyOk = need(fd, buf, n);
        if (bodyOk) {
            req.body = buf.substr(0, n);
            buf.erase(0, n);
        }
    }
    if (!bodyOk) return false;

    auto connection = req.header("Connection");
    std::string conn = connection ? lower(*connection) : std::string{};
    bool keepAlive = req.version == "HTTP/1.0" ? conn.find("keep-alive") != std::string::npos
                                               : conn.find("close") == std::string::npos;

    HttpResponse res = handler(req);
    if (res.delay.count() > 0) {
        std::unique_lock lock(mutex);
        stopSignal.wait_for(lock, res.delay, [this] { return stopping.load(); });
    }
    if (stopping.load()) return false;

    switch (res.mode) {
    case AnswerMode::CloseWithoutAnswer: return false;
    case AnswerMode::Garbage: sendAll(fd, garbageBytes()); return false;
    case AnswerMode::Normal:
    case AnswerMode::CloseMidAnswer:
    case AnswerMode::Trickle: break;
    }
    if (res.mode == AnswerMode::CloseMidAnswer) keepAlive = false;
    std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + res.reason + "\r\n";
    for (const auto& [name, value] : res.headers) head += name + ": " + value + "\r\n";
    head += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
    if (!keepAlive)
        head += "Connection: close\r\n";
    else if (req.version == "HTTP/1.0")
        head += "Connection: Keep-Alive\r\n";
    head += "\r\n";
    if (res.mode == AnswerMode::CloseMidAnswer) {
        sendAll(fd, head + res.body.substr(0, res.body.size() / 2));
        ::shutdown(fd, SHUT_WR);
        return false;
    }
    if (res.mode == AnswerMode::Trickle) {
        // Never silent for long, never done soon: only a limit on the whole exchange ends it.
        for (const char c : head + res.body) {
            if (!sendAll(fd, std::string(1, c))) return false;
            std::unique_lock lock(mutex);
            if (stopSignal.wait_for(lock, res.trickleEvery, [this] { return stopping.load(); })) return false;
        }
        return keepAlive;
    }
    if (req.method == "HEAD") return sendAll(fd, head) && keepAlive;
    if (res.body.size() < 64 * 1024) return sendAll(fd, head + res.body) && keepAlive;
    return sendAll(fd, head) && sendAll(fd, res.body) && keepAlive;
}

HttpServer::HttpServer(HttpHandler handler) : impl_(std::make_unique<Impl>()) { impl_->handler = std::move(handler); }

HttpServer::~HttpServer() { stop(); }

bool HttpServer::start(const std::string& host, std::uint16_t port, std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) *error = what + ": " + std::strerror(errno);
        if (impl_->listenFd >= 0) ::close(impl_->listenFd);
        impl_->listenFd = -1;
        return false;
    };
    if (impl_->started) {
        if (error) *error = "already started";
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        if (error) *error = "not an IPv4 address: " + host;
        return false;
    }
    impl_->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl_->listenFd < 0) return fail("socket");
    int one = 1;
    ::setsockopt(impl_->listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail("bind");
    if (::listen(impl_->listenFd, SOMAXCONN) != 0) return fail("listen");
    socklen_t len = sizeof addr;
    ::getsockname(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    impl_->port = ntohs(addr.sin_port);
    if (::pipe2(impl_->wake, O_CLOEXEC) != 0) return fail("pipe");
    impl_->stopping = false;
    impl_->started = true;
    impl_->acceptThread = std::thread([this] { impl_->acceptLoop(); });
    return true;
}

void HttpServer::stop() {
    Impl& d = *impl_;
    if (!d.started) return;
    d.stopping = true;
    char byte = 1;
    [[maybe_unused]] ssize_t w = ::write(d.wake[1], &byte, 1);
    if (d.acceptThread.joinable()) d.acceptThread.join();
    ::close(d.listenFd);
    d.listenFd = -1;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(d.mutex);
        for (auto& [id, c] : d.connections) {
            if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
            threads.push_back(std::move(c.thread));
        }
        d.stopSignal.notify_all();
    }
    for (auto& t : threads)
        if (t.joinable()) t.join();
    {
        std::lock_guard lock(d.mutex);
        d.connections.clear();
        d.finished.clear();
    }
    ::close(d.wake[0]);
    ::close(d.wake[1]);
    d.wake[0] = d.wake[1] = -1;
    d.started = false;
}

std::uint16_t HttpServer::port() const { return impl_->port; }

int HttpServer::openConnections() const {
    std::lock_guard lock(impl_->mutex);
    int n = 0;
    for (const auto& [id, c] : impl_->connections)
        if (c.fd >= 0) ++n;
    return n;
}

}  // namespace tavrel::sim
