/*
 * Listens on a loopback port, accepts connections on one thread and serves each on a thread of its
 * own. A connection thread gathers bytes until a whole request is there, records it under the
 * mutex, calls the handler and writes the reply's bytes; the reply then decides whether the
 * connection stays open, closes or goes silent. Threads wait in poll for a short time at once so
 * that they notice stop_, which the destructor sets before it joins them.
 */
#include "common/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tavrel::test {
namespace {

constexpr int kPollMs = 50;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

int listenOnLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname below reads back which one it was.
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

std::string RawRequest::target() const {
    // For "GET /a HTTP/1.1" a is 3 and b is 6, so the result is the two characters from 4, "/a".
    const auto a = head.find(' ');
    const auto b = head.find(' ', a + 1);
    return a == std::string::npos || b == std::string::npos ? std::string() : head.substr(a + 1, b - a - 1);
}

std::string RawRequest::header(const std::string& name) const {
    // The leading line break ties the name to the start of a line, so "Length" does not match
    // inside "Content-Length". Lowering keeps the length, so a position found in low also fits
    // head.
    const std::string wanted = "\r\n" + lower(name) + ":";
    const std::string low = lower(head);
    const auto at = low.find(wanted);
    if (at == std::string::npos) return {};
    auto start = at + wanted.size();
    while (start < head.size() && head[start] == ' ') ++start;
    return head.substr(start, head.find("\r\n", start) - start);
}

Reply httpReply(const std::string& body, const std::string& status, const std::string& extraHeaders) {
    Reply r;
    r.bytes = "HTTP/1.1 " + status + "\r\nContent-Type: text/html\r\n" + extraHeaders +
              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return r;
}

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = listenOnLoopback(port_);
    if (listenFd_ < 0) std::abort();
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
    stop_ = true;
    // The accept thread goes first: once it has ended, nothing appends to connectionThreads_ and
    // the loop can walk it without a lock.
    acceptThread_.join();
    for (auto& t : connectionThreads_) t.join();
    ::close(listenFd_);
}

std::vector<RawRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackServer::acceptLoop() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) continue;
        const int connection = ++accepted_;
        connectionThreads_.emplace_back([this, fd, connection] { serve(fd, connection); });
    }
}

void LoopbackServer::serve(int fd, int connection) {
    std::string buffer;
    bool open = true;
    bool silent = false;
    char chunk[8192];
    while (open && !stop_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        if (silent) continue;  // read and ignore, never answer
        buffer.append(chunk, static_cast<std::size_t>(n));
        // One recv may bring part of a request or several at once. Complete ones are answered in
        // order and the rest stays in the buffer.
        for (;;) {
            const auto end = buffer.find("\r\n\r\n");
            if (end == std::string::npos) break;
            RawRequest request;
            request.head = buffer.substr(0, end + 4);
            request.connection = connection;
            const std::string length = request.header("Content-Length");
            const std::size_t bodySize = length.empty() ? 0 : std::strtoul(length.c_str(), nullptr, 10);
            // The body is still arriving, so nothing is consumed and the head is parsed again
            // after the next recv. A 40-byte head with Content-Length 5 needs 45 bytes.
            if (buffer.size() < end + 4 + bodySize) break;
            request.body = buffer.substr(end + 4, bodySize);
            buffer.erase(0, end + 4 + bodySize);
            {
                std::lock_guard lock(mutex_);
                // Recorded before the handler runs, so a client that has its answer finds the
                // request in requests().
                requests_.push_back(request);
            }
            // Called without the lock, so a handler may itself call requests(). Handlers of
            // different connections can run at the same time.
            const Reply reply = handler_(request);
            std::size_t sent = 0;
            while (sent < reply.bytes.size()) {
                // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE
                // that would end the test process. A send may take fewer bytes than offered, hence
                // the loop.
                const ssize_t w = ::send(fd, reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
                if (w <= 0) break;
                sent += static_cast<std::size_t>(w);
            }
            if (reply.after == Reply::After::Close) {
                open = false;
                break;
            }
            if (reply.after == Reply::After::Silent) {
                silent = true;
                break;
            }
        }
    }
    ::close(fd);
}

int closedPort() {
    int port = 0;
    const int fd = listenOnLoopback(port);
    ::close(fd);
    return port;
}

}  // namespace tavrel::test
