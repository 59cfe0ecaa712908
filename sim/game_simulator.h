#pragma once
// The game simulator as tests, benchmarks and the tavrel-sim program use it: the game's pages on
// a loopback HTTP/1.1 server, a journal of every request, and switchable faults per path.
//
//   tavrel::sim::GameSimulator sim;              // the default world
//   sim.start();                                 // 127.0.0.1, a free port
//   ... point the client at 127.0.0.1:sim.port() (any Host header) ...
//   sim.journal().entriesFor("chat/savevalue.asp");
//   sim.game().setPlot("hero01", Farm::Garden, 0, {100, 1, 0});
//   sim.setFault("chat/talk.asp", {.kind = FaultKind::BadGateway, .times = 1});
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "game.h"
#include "http_server.h"
#include "journal.h"
#include "world.h"

namespace tavrel::sim {

enum class FaultKind {
    None,  // only the delay, then the normal answer
    CloseMidAnswer,  // the game handles the request; the answer stops halfway and the socket closes
    BadGateway,  // 502 with "502 Bad Gateway" in the body; the game never sees the request
    Garbage,  // bytes that are no HTTP answer, then close; the game never sees the request
    HugeBody,  // hugeBytes of padding in front of the normal page
    CloseWithoutAnswer,  // close at once; the game never sees the request
    Canned,  // answers `body` (UTF-8 HTML) instead of the page; the game never sees the request
    Trickle,  // the game handles the request; its answer comes one byte every trickleEvery
};

struct Fault {
    FaultKind kind = FaultKind::None;
    std::chrono::milliseconds delay{0};  // real time before answering (with any kind)
    std::size_t hugeBytes = 8u << 20;
    int times = -1;  // number of requests it hits; -1 until cleared
    std::string body;  // Canned: the page to answer
    std::string account;  // hits only requests of this account's session (UTF-8 name); "" any
    std::string bodyContains;  // hits only requests whose decoded body contains this UTF-8 text
    std::chrono::milliseconds trickleEvery{1000};  // Trickle: real time between two bytes
};

class GameSimulator {
public:
    explicit GameSimulator(World world = defaultWorld());
    ~GameSimulator();
    GameSimulator(const GameSimulator&) = delete;
    GameSimulator& operator=(const GameSimulator&) = delete;

    // Listens on host:port (port 0: a free port). False with a reason on failure.
    bool start(const std::string& host = "127.0.0.1", std::uint16_t port = 0, std::string* error = nullptr);
    void stop();
    std::uint16_t port() const;

    Game& game() { return game_; }
    Journal& journal() { return journal_; }

    // Faults by decoded path without leading slash, ASCII case ignored ("chat/talk.asp");
    // "*" hits every path that has no fault of its own. setFault replaces the path's faults,
    // addFault adds one; the first whose account and body filters match a request hits it.
    void setFault(const std::string& path, Fault fault);
    void addFault(const std::string& path, Fault fault);
    void clearFault(const std::string& path);
    void clearFaults();

    // Proxies that carry requests to this game (after start): HTTP or SOCKS5 on loopback ports
    // of their own, optionally asking for credentials. The journal tells which one carried each
    // request (JournalEntry::proxyPort). setProxyMode makes one refuse, hang, deny (407) or
    // trickle its answers.
    std::uint16_t addProxy(const ProxyOptions& options, std::uint16_t port = 0, std::string* error = nullptr) {
        return server_.addProxy(options, port, error);
    }
    bool setProxyMode(std::uint16_t port, ProxyMode mode) { return server_.setProxyMode(port, mode); }

    int openConnections() const;
    HttpServer& server() { return server_; }

private:
    HttpResponse handle(const HttpRequest& request);
    bool takeFault(const HttpRequest& request, const std::string& routeKey, Fault& fault);

    Game game_;
    Journal journal_;
    HttpServer server_;
    mutable std::mutex faultMutex_;
    std::map<std::string, std::vector<Fault>> faults_;
};

}  // namespace tavrel::sim
