#pragma once
// The engine's connection to the game for one run: the direct session and one per proxy to the
// game host, the request gate, and which session an account group travels over. Held through a
// shared pointer; every exchange keeps its own reference for its whole run, so closing it while
// exchanges are under way makes them fail instead of pulling the sessions from under them.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/connect_override.h"
#include "net/curl_session.h"
#include "net/session_timeouts.h"

namespace tavrel {

extern const std::u16string_view kUserAgent;

struct GameConnectionSettings {
    std::u16string gameHost;  // "www.game.com": port 80
    std::vector<std::u16string> proxies;  // "address:port", in list order
    bool useProxy = false;
    SessionTimeouts timeouts;
    std::optional<ConnectOverride> connectTo;
};

struct GameRoute {
    std::shared_ptr<HttpSession> session;
    std::string urlBase;  // "http://host" the request URL starts with
    std::string hostHeader;  // explicit "Host: ..." line, or empty when libcurl's own is right
};

class GameConnection {
public:
    // The sessions, or nullptr with an error number for "初始化连接失败，错误代码%d！".
    static std::shared_ptr<GameConnection> open(const GameConnectionSettings& settings, int& error);

    GameConnection(std::string gameHost, std::vector<GameRoute> routes, bool useProxy);
    GameConnection(const GameConnection&) = delete;
    GameConnection& operator=(const GameConnection&) = delete;

    // The request gate: while it is closed every exchange but the logout's exit request fails
    // at once. A new connection starts with the gate closed.
    void setGateOpen(bool open) { gateOpen_.store(open); }
    bool gateOpen() const { return gateOpen_.load(); }

    // Session index of an account group (see the free function below).
    int connectionIndexFor(int group) const;
    // Route of a session index, or nullptr when the index is outside the set.
    const GameRoute* route(int index) const;
    std::size_t size() const { return routes_.size(); }
    const std::string& gameHost() const { return gameHost_; }  // GBK bytes
    const std::string& siteRoot() const { return siteRoot_; }  // "http://" + gameHost() + "/"

    // Closes the gate and stops every session: running exchanges fail at once, new ones fail.
    void close();

private:
    std::string gameHost_;
    std::string siteRoot_;
    std::vector<GameRoute> routes_;
    bool useProxy_;
    std::atomic<bool> gateOpen_{false};
};

// Session index of an account group: 0 (direct) when proxies are off or none are listed; else
// group g travels through proxy min(g + 1, proxyCount). Group -1 is the engine's own traffic.
int connectionIndexFor(bool useProxy, int proxyCount, int group);

}  // namespace tavrel
