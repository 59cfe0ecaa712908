#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for the exchange tests: it records every request's raw
// bytes and answers with whatever raw bytes the test's handler returns, so header blocks can be
// compared byte for byte and faults (close mid-body, silence) staged exactly.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrel::test {

struct RawRequest {
    std::string head;  // request line and headers, up to and including the blank line
    std::string body;
    int connection = 0;  // which accepted connection carried it (1, 2, ...)

    std::string target() const;  // second word of the request line
    std::string header(const std::string& name) const;  // value of the first such header, or ""
};

struct Reply {
    enum class After { KeepOpen, Close, Silent };
    std::string bytes;  // written as they are
    After after = After::KeepOpen;
};

// A well-formed answer with Content-Length.
Reply httpReply(const std::string& body, const std::string& status = "200 OK", const std::string& extraHeaders = "");

class LoopbackServer {
public:
    using Handler = std::function<Reply(const RawRequest&)>;
    explicit LoopbackServer(Handler handler);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    std::string authority() const { return "127.0.0.1:" + std::to_string(port_); }
    std::vector<RawRequest> requests() const;
    int connectionsAccepted() const { return accepted_.load(); }

private:
    void acceptLoop();
    void serve(int fd, int connection);

    Handler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    mutable std::mutex mutex_;
    std::vector<RawRequest> requests_;
    std::thread acceptThread_;
    std::vector<std::thread> connectionThreads_;
};

// A loopback port with nothing listening on it.
int closedPort();

}  // namespace tavrel::test
