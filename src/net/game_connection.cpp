/*
 * Builds the ordered list of routes to one game host and maps an account group to a position in
 * it. open() sets the order: direct first, then the settings' proxies, then the pool's.
 * connectionName() and the free connectionIndexFor() rely on that order by arithmetic alone, so a
 * change to it has to be made in all three. The list stays as built, so a pointer from route()
 * holds for as long as the connection does.
 */
#include "net/game_connection.h"

#include <curl/curl.h>

#include "codec/gbk.h"
#include "support/utf.h"

namespace tavrel {

const std::u16string_view kUserAgent =
    u"Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.1; WOW64; Trident/6.0; SLCC2; .NET CLR 2.0.50727; "
    u".NET CLR 3.5.30729; .NET CLR 3.0.30729; .NET4.0C; .NET4.0E; InfoPath.2";

std::shared_ptr<GameConnection> GameConnection::open(const GameConnectionSettings& settings, int& error) {
    error = 0;
    if (!curlReady()) {
        error = CURLE_FAILED_INIT;
        return nullptr;
    }
    if (settings.gameHost.empty()) {
        error = CURLE_URL_MALFORMAT;
        return nullptr;
    }
    const std::string gameHost = toGbk(settings.gameHost);
    const std::string userAgent = toGbk(kUserAgent);
    const auto& override = settings.connectTo;
    std::vector<GameRoute> routes;
    routes.reserve(connectionCount(settings.proxies.size(), settings.pool.size()));

    CurlRoute direct;
    direct.userAgent = userAgent;
    direct.timeouts = settings.timeouts;
    // Like curl --connect-to: the request stays the game host's, only the socket goes elsewhere.
    if (override) direct.connectTo = gameHost + ":80:" + override->authority();
    routes.push_back({std::make_shared<HttpSession>(std::move(direct)), "http://" + gameHost, {}, "direct"});

    const auto addProxyRoute = [&](CurlRoute viaProxy, std::string display) {
        viaProxy.userAgent = userAgent;
        viaProxy.timeouts = settings.timeouts;
        GameRoute route{
            std::make_shared<HttpSession>(std::move(viaProxy)), "http://" + gameHost, {}, std::move(display)};
        if (override) {
            // The proxy connects to what the URL names, so the URL names the override address;
            // the Host line still names the game host.
            route.urlBase = "http://" + override->authority();
            route.hostHeader = "Host: " + gameHost;
        }
        routes.push_back(std::move(route));
    };
    // Incremented before use because the direct route already holds 0: with two settings proxies
    // and one pool entry the names are asked for 1, 2 and 3, the places those routes take in the
    // list.
    int index = 0;
    for (const auto& proxy : settings.proxies) {
        CurlRoute viaProxy;
        viaProxy.proxy = toGbk(proxy);
        addProxyRoute(std::move(viaProxy), connectionName(settings.proxies, settings.pool, ++index));
    }
    for (const ProxyEntry& proxy : settings.pool) {
        CurlRoute viaProxy;
        setProxy(viaProxy, proxy);
        addProxyRoute(std::move(viaProxy), connectionName(settings.proxies, settings.pool, ++index));
    }
    return std::make_shared<GameConnection>(gameHost, std::move(routes), settings.useProxy);
}

// The site root reads the member, as the parameter has been moved from by then; gameHost_ must
// stay declared before siteRoot_.
GameConnection::GameConnection(std::string gameHost, std::vector<GameRoute> routes, bool useProxy)
    : gameHost_(std::move(gameHost)),
      siteRoot_("http://" + gameHost_ + "/"),
      routes_(std::move(routes)),
      useProxy_(useProxy) {}

void setProxy(CurlRoute& route, const ProxyEntry& proxy) {
    route.proxy = proxy.host + ":" + std::to_string(proxy.port);
    switch (proxy.scheme) {
    case ProxyScheme::Http: route.proxyProtocol = ProxyProtocol::Http; break;
    case ProxyScheme::Socks5: route.proxyProtocol = ProxyProtocol::Socks5; break;
    case ProxyScheme::Socks5Hostname: route.proxyProtocol = ProxyProtocol::Socks5Hostname; break;
    }
    route.proxyUser = proxy.user;
    route.proxyPassword = proxy.password;
}

// One offset runs on through both lists: with 2 settings proxies and 3 pool entries, index 4 gives
// k = 3 and so pool[1], while index 6 gives k = 5 and an empty name.
std::string connectionName(const std::vector<std::u16string>& proxies, const std::vector<ProxyEntry>& pool, int index) {
    if (index == 0) return "direct";
    const auto k = static_cast<std::size_t>(index - 1);
    if (index < 0 || k >= proxies.size() + pool.size()) return {};
    return k < proxies.size() ? "http://" + toUtf8(proxies[k]) : proxyDisplay(pool[k - proxies.size()]);
}

std::string GameConnection::displayName(int index) const {
    const GameRoute* r = route(index);
    return r ? r->display : std::string();
}

// With 3 proxies, group -1 gets 0 (direct), groups 0 and 1 get 1 and 2, and group 2 and above
// share 3. Comparing before adding keeps group + 1 from overflowing for a huge group.
int connectionIndexFor(bool useProxy, int proxyCount, int group) {
    if (!useProxy || proxyCount <= 0) return 0;
    return group < proxyCount - 1 ? group + 1 : proxyCount;
}

int GameConnection::connectionIndexFor(int group) const {
    return tavrel::connectionIndexFor(useProxy_, static_cast<int>(routes_.size()) - 1, group);
}

const GameRoute* GameConnection::route(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= routes_.size()) return nullptr;
    return &routes_[static_cast<std::size_t>(index)];
}

// The gate goes first, so ordinary exchanges starting now stop there; closing the sessions then
// ends those already past it, and the logout requests, which skip the gate. The routes stay in the
// list because running exchanges still point at them.
void GameConnection::close() {
    gateOpen_.store(false);
    for (auto& r : routes_) r.session->close();
}

}  // namespace tavrel
