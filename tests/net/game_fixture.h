#pragma once
// A game connection whose game host is served by a LoopbackServer (the connection is pointed at
// it through a connect override), with the request gate open.
#include <memory>
#include <string>
#include <vector>

#include "common/loopback_server.h"
#include "net/connect_override.h"
#include "net/game_connection.h"
#include "net/http_exchange.h"

namespace tavrel::test {

inline constexpr const char16_t* kGameHost = u"game.tavrel.test";
inline constexpr const char* kGameHostBytes = "game.tavrel.test";
inline constexpr const char16_t* kPawnPage = u"http://game.tavrel.test/farm/dangpu.asp?x=1";

// A connection to kGameHost whose direct route goes to authority ("127.0.0.1:PORT"); the gate is
// open when it could be made.
inline std::shared_ptr<GameConnection> openGameConnection(const std::string& authority, int& error,
                                                          SessionTimeouts timeouts = {},
                                                          std::vector<std::u16string> proxies = {},
                                                          bool useProxy = false) {
    auto connection = GameConnection::open(GameConnectionSettings{.gameHost = kGameHost,
                                                                  .proxies = std::move(proxies),
                                                                  .useProxy = useProxy,
                                                                  .timeouts = timeouts,
                                                                  .connectTo = parseConnectOverride(authority)},
                                           error);
    if (connection) connection->setGateOpen(true);
    return connection;
}

struct GameFixture {
    LoopbackServer server;
    SessionTimeouts timeouts;
    std::vector<std::u16string> proxies;
    bool useProxy;
    std::shared_ptr<GameConnection> connection;
    int created = -1;

    explicit GameFixture(LoopbackServer::Handler handler, SessionTimeouts timeouts = {},
                         std::vector<std::u16string> proxies = {}, bool useProxy = false)
        : server(std::move(handler)), timeouts(timeouts), proxies(std::move(proxies)), useProxy(useProxy) {
        reopen();
    }
    ~GameFixture() {
        if (connection) connection->close();
    }

    // A new run's connection with the same settings (the old one is closed).
    void reopen() {
        if (connection) connection->close();
        connection = openGameConnection(server.authority(), created, timeouts, proxies, useProxy);
    }

    GameConnection& conn() { return *connection; }

    bool get(std::u16string_view path, std::u16string& answer, std::u16string_view cookie = u"", int group = -1) {
        return connection && httpExchange(*connection, HttpVerb::Get, path, u"", true, answer, cookie, group);
    }
};

}  // namespace tavrel::test
