#pragma once
// The runner's status endpoint: GET /metrics (Prometheus text) and GET /accounts.json, served on
// a thread of its own from snapshots of the engine.
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace tavrel {

struct StatusSnapshot;

class StatusServer {
public:
    // `snapshot` is called on the server's threads.
    explicit StatusServer(std::function<StatusSnapshot()> snapshot);
    ~StatusServer();
    StatusServer(const StatusServer&) = delete;
    StatusServer& operator=(const StatusServer&) = delete;

    // Binds host:port (port 0: any free port) and starts serving. A non-empty token is required
    // on every request as "Authorization: Bearer TOKEN". False with a reason when the bind fails.
    bool start(const std::string& host, int port, std::string token, std::string& error);
    int port() const { return port_; }
    void stop();

private:
    std::function<StatusSnapshot()> snapshot_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::string token_;
    int port_ = 0;
};

// Constant-time comparison of a presented token with the expected one (their lengths included).
bool tokenMatches(const std::string& presented, const std::string& expected);

}  // namespace tavrel
