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
#include "settings/proxy_pool.h"

namespace tavrel {

extern const std::u16string_view kUserAgent;

struct GameConnectionSettings {
    std::u16string gameHost;  // "www.game.com": port 80
    std::vector<std::u16string> proxies;  // "address:port", in list order
    std::vector<ProxyEntry> pool;  // the proxy pool: connections after the proxies above
    bool useProxy = false;
    SessionTimeouts timeouts;
    std::optional<ConnectOverride> connectTo;
};

struct GameRoute {
    std::shared_ptr<HttpSession> session;
    std::string urlBase;  // "http://host" the request URL starts with
    std::string hostHeader;  // explicit "Host: ..." line, or empty when libcurl's own is right
    std::string display;  // "direct", "http://10.0.0.1:8080", "socks5://user@host:1080": no password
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
    // What may be shown of connection `index` (cells, metrics, logs): "direct" for 0, the proxy
    // without its password for the others; empty outside the set.
    std::string displayName(int index) const;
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

// The proxy part of a route through `proxy`: address, protocol and credentials.
void setProxy(CurlRoute& route, const ProxyEntry& proxy);

// What may be shown of connection `index` of a run with these proxies (UTF-8): "direct" for 0,
// "http://" and the settings' text for the proxies of the settings, the pool's proxies without
// their password; empty outside the set.
std::string connectionName(const std::vector<std::u16string>& proxies, const std::vector<ProxyEntry>& pool, int index);

// Connections a run has: the direct one, one per proxy of the settings, one per pool entry.
inline std::size_t connectionCount(std::size_t settingsProxies, std::size_t poolProxies) {
    return 1 + settingsProxies + poolProxies;
}

// Session index of an account group: 0 (direct) when proxies are off or none are listed; else
// group g travels through proxy min(g + 1, proxyCount). Group -1 is the engine's own traffic.
int connectionIndexFor(bool useProxy, int proxyCount, int group);

}  // namespace tavrel
