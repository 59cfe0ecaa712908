#pragma once
// The runner's status endpoint: GET /metrics (Prometheus text), GET /accounts.json and the
// dashboard page (/, /dashboard.js, /dashboard.css), served by one thread of its own from
// snapshots of the engine.
//
// A small HTTP/1.1 server of our own on poll(): every connection has a deadline for its request
// head and one for its answer, the number of connections is capped (refused beyond it), and the
// server never holds more descriptors than the cap, so slow or idle clients can neither block it
// nor take the descriptors the engine and the logs need.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tavrel {

struct StatusSnapshot;

struct StatusServerLimits {
    int maxConnections = 32;  // open at once; more are answered 503 and closed
    std::chrono::milliseconds headTime{5000};  // from accept to the end of the request head
    std::chrono::milliseconds answerTime{10000};  // to write the answer
};

class StatusServer {
public:
    // `snapshot` is called on the server's thread.
    explicit StatusServer(std::function<StatusSnapshot()> snapshot, StatusServerLimits limits = {});
    ~StatusServer();
    StatusServer(const StatusServer&) = delete;
    StatusServer& operator=(const StatusServer&) = delete;

    // Binds host:port (port 0: any free port) and starts serving. A non-empty token is required
    // on every data request as "Authorization: Bearer TOKEN" (the page and its script hold no
    // data and are served without it). False with a reason when the bind fails.
    bool start(const std::string& host, int port, std::string token, std::string& error);
    int port() const { return port_; }
    void stop();

private:
    struct Loop;
    void run();
    std::function<StatusSnapshot()> snapshot_;
    StatusServerLimits limits_;
    std::unique_ptr<Loop> loop_;
    std::thread thread_;
    int port_ = 0;
};

// Constant-time comparison of a presented token with the expected one (their lengths included).
bool tokenMatches(const std::string& presented, const std::string& expected);

// The answer to one request head (everything up to and including the blank line), without the
// network: status line, headers and body. Exposed for tests.
std::string statusAnswer(const std::string& head, const std::string& token,
                         const std::function<StatusSnapshot()>& snapshot);

}  // namespace tavrel
