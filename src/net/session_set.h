#pragma once
// The engine's sessions to the game host: entry 0 direct, entry k through proxy k-1. Held by the
// root through a shared pointer; every exchange takes its own reference for its whole run.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/curl_session.h"

namespace tavrel {

struct GameRoute {
    std::shared_ptr<HttpSession> session;
    std::string urlBase;     // "http://host" the request URL starts with
    std::string hostHeader;  // explicit "Host: ..." line, or empty when libcurl's own is right
};

class SessionSet {
public:
    SessionSet(std::string gameHost, std::vector<GameRoute> routes);
    // Route of a connection index, or nullptr when the index is outside the set.
    const GameRoute* route(int index) const;
    std::size_t size() const { return routes_.size(); }
    const std::string& gameHost() const { return gameHost_; }
    // Stops every session (running exchanges fail at once).
    void close();

private:
    std::string gameHost_;
    std::vector<GameRoute> routes_;
};

// TAVREL_CONNECT_TO=ADDRESS:PORT: where direct connections go instead of the game host, port 80.
struct ConnectOverride {
    std::string address;  // as written (an IPv6 address in brackets)
    std::string port;
    std::string authority() const { return address + ":" + port; }
};
std::optional<ConnectOverride> connectOverrideFromEnvironment();

// Builds the set without touching a root (the root-level createSessions uses it).
std::shared_ptr<SessionSet> buildSessionSet(const std::string& gameHost, const std::vector<std::string>& proxies,
                                            const SessionTimeouts& timeouts,
                                            const std::optional<ConnectOverride>& override);

}  // namespace tavrel
