#pragma once
// The runner's status endpoint: GET /metrics (Prometheus text), GET /accounts.json and the
// dashboard page (/, /dashboard.js, /dashboard.css), served by one thread of its own from
// snapshots of the engine; GET /live, a WebSocket that pushes the account view (a snapshot, then
// the rows that changed); and POST /actions/{pause,resume,remove,import}, the live changes the
// control channel takes, for the holder of the full token.
//
// An HTTP/1.1 server on Boost.Beast with an io_context of its own (never the engine's loop):
// every connection has a deadline for its request head and one for its answer, the number of
// connections is capped, and the server never holds more descriptors than the cap, so slow or
// idle clients can neither block it nor take the descriptors the engine and the logs need. When
// the places are full, a connection that does nothing yet (its head or its live view's token
// still to come) or any more (answered) is closed for the newcomer; only when every place works
// is the newcomer refused. Changes run on a thread of their own, one at a time, so the server's
// thread never waits for one. Beast stays inside status_server.cpp: this header is plain C++.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "headless/control_protocol.h"

namespace tavrel {

struct StatusSnapshot;
class ChangedRows;

struct StatusServerLimits {
    int maxConnections = 32;  // open at once, live views included
    int maxLiveClients = 8;  // live views whose token was accepted, so that dashboards never take every place
    int liveWaitingPerPeer = 4;  // live views of one address waiting for their token; the oldest goes beyond
    std::chrono::milliseconds liveTokenTime{5000};  // for a live view to send its token
    std::chrono::milliseconds headTime{5000};  // from accept to the end of the request head, and
        // again from there to the end of a POST's body
    std::chrono::milliseconds answerTime{10000};  // to write the answer
};

// The largest body a POST may carry (an import file through the dashboard).
inline constexpr std::size_t kActionBodyLimit = std::size_t{4} << 20;

// Who may do what. `token`: read and act. `readToken`: read only. Both empty: anyone may read
// (the server is loopback only then) and nobody may act.
struct StatusAccess {
    std::string token;
    std::string readToken;
};

// Applies a live change asked through POST /actions/COMMAND (command: pause, resume, remove or
// import; the body as the control channel takes it). `who` names the asker for the log. Null:
// this runner takes no live changes.
using StatusActions = std::function<ControlReply(const ControlRequest& request, const std::string& who)>;

class StatusServer {
public:
    // `snapshot` is called on the server's thread, `actions` on a thread of their own, one at a
    // time. `changes`: the rows the list wrote since a point (the host marks them); without it
    // there is no live view (GET /live is 404 and the page polls).
    explicit StatusServer(std::function<StatusSnapshot()> snapshot, StatusServerLimits limits = {},
                          StatusActions actions = {}, const ChangedRows* changes = nullptr);
    ~StatusServer();
    StatusServer(const StatusServer&) = delete;
    StatusServer& operator=(const StatusServer&) = delete;

    // Binds host:port (port 0: any free port) and starts serving. A non-empty token is required
    // on every data request as "Authorization: Bearer TOKEN" (the page and its script hold no
    // data and are served without it). False with a reason when the bind fails.
    bool start(const std::string& host, int port, std::string token, std::string& error);
    bool start(const std::string& host, int port, StatusAccess access, std::string& error);
    int port() const { return port_; }
    void stop();

private:
    struct Loop;
    std::function<StatusSnapshot()> snapshot_;
    StatusServerLimits limits_;
    StatusActions actions_;
    const ChangedRows* changes_;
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

// One request as the server takes it: after its head, either the answer, or the length of the
// body still to read (then the answer comes from statusActionAnswer with the body), or the live
// view's WebSocket. The head is parsed as the server parses it. Exposed for tests.
struct StatusStep {
    std::string answer;  // empty: read bodyLength bytes of body first, or take the live view
    std::size_t bodyLength = 0;
    bool live = false;  // upgrade to the live view's WebSocket
    bool liveAuthorised = false;  // its token came with the head, or none is needed
};
StatusStep statusStep(const std::string& head, const StatusAccess& access,
                      const std::function<StatusSnapshot()>& snapshot, bool actionsTaken, bool liveTaken = false);
// A POST to /actions/... that passed statusStep, with its body; `peer` is the client's address.
std::string statusActionAnswer(const std::string& head, const std::string& body, const std::string& peer,
                               const StatusActions& actions);

}  // namespace tavrel
