/*
 * Builds the sessions that exchanges travel over and swaps them in and out of the root.
 * createSessions releases the old set, reads the proxies and the environment's override, and
 * stores what buildSessionSet returns. The position in the route list is the connection index, so
 * connectionIndexFor, which maps an account group to an index, relies on the order in which
 * buildSessionSet adds the routes.
 */
#include "net/session_set.h"

#include <curl/curl.h>

#include <cstdlib>

#include "net/codec/gbk.h"

namespace tavrel {

SessionSet::SessionSet(std::string gameHost, std::vector<GameRoute> routes)
    : gameHost_(std::move(gameHost)), routes_(std::move(routes)) {}

// The sign is tested before the cast, which would turn -1 into a huge index. With two proxies the
// valid indices are 0 to 2.
const GameRoute* SessionSet::route(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= routes_.size()) return nullptr;
    return &routes_[static_cast<std::size_t>(index)];
}

void SessionSet::close() {
    for (auto& r : routes_) r.session->close();
}

std::optional<ConnectOverride> connectOverrideFromEnvironment() {
    const char* value = std::getenv("TAVREL_CONNECT_TO");
    if (!value || !*value) return std::nullopt;
    const std::string text(value);
    // The last colon splits address from port, so the colons inside a bracketed IPv6 address stay
    // in it: "[::1]:8080" gives "[::1]" and "8080".
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return std::nullopt;
    const std::string port = text.substr(colon + 1);
    if (port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return ConnectOverride{text.substr(0, colon), port};
}

std::shared_ptr<SessionSet> buildSessionSet(const std::string& gameHost, const std::vector<std::string>& proxies,
                                            const SessionTimeouts& timeouts,
                                            const std::optional<ConnectOverride>& override) {
    const std::string userAgent = toGbk(kUserAgent);
    std::vector<GameRoute> routes;
    routes.reserve(proxies.size() + 1);

    CurlRoute direct;
    direct.userAgent = userAgent;
    direct.timeouts = timeouts;
    // Like curl --connect-to: the request stays the game host's, only the socket goes elsewhere.
    if (override) direct.connectTo = gameHost + ":80:" + override->authority();
    // The direct route has to go in first: index 0 means direct, and proxy k of the list, counted
    // from 1, lands at index k.
    routes.push_back({std::make_shared<HttpSession>(std::move(direct)), "http://" + gameHost, {}});

    for (const auto& proxy : proxies) {
        CurlRoute viaProxy;
        viaProxy.proxy = proxy;
        viaProxy.userAgent = userAgent;
        viaProxy.timeouts = timeouts;
        GameRoute route{std::make_shared<HttpSession>(std::move(viaProxy)), "http://" + gameHost, {}};
        if (override) {
            // The proxy connects to what the URL names, so the URL names the override address;
            // the Host line still names the game host.
            route.urlBase = "http://" + override->authority();
            route.hostHeader = "Host: " + gameHost;
        }
        routes.push_back(std::move(route));
    }
    return std::make_shared<SessionSet>(gameHost, std::move(routes));
}

// Returns 0 or a CURLcode. The old set is released before the checks, so after a failure the root
// holds no sessions.
int createSessions(CTavrelData& root, const SessionTimeouts& timeouts) {
    releaseSessions(root);
    if (!curlReady()) return CURLE_FAILED_INIT;
    if (root.gameHost.empty()) return CURLE_URL_MALFORMAT;
    std::vector<std::string> proxies;
    for (const auto& p : root.proxySetting.proxies) proxies.push_back(toGbk(p));
    root.sessions.set(buildSessionSet(toGbk(root.gameHost), proxies, timeouts, connectOverrideFromEnvironment()));
    return 0;
}

void releaseSessions(CTavrelData& root) {
    std::shared_ptr<SessionSet> set;
    // Only the pointer is swapped inside update; the sessions are closed after it has returned.
    // The root then holds an empty pointer, so a second release does nothing.
    root.sessions.update([&](std::shared_ptr<SessionSet>& held) { set.swap(held); });
    if (set) set->close();
}

int connectionIndexFor(const CTavrelData& root, int group) {
    if (!root.proxySetting.useProxy) return 0;
    const int n = static_cast<int>(root.proxySetting.proxies.size());
    if (n == 0) return 0;
    // Groups beyond the list share the last proxy. With three proxies, groups 0, 1 and 2 get
    // connections 1, 2 and 3, group 7 also gets 3, and group -1 gets 0, the direct one.
    return group < n - 1 ? group + 1 : n;
}

}  // namespace tavrel
