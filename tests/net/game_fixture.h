#pragma once
// A settings root whose game host is served by a LoopbackServer through TAVREL_CONNECT_TO.
#include <cstdlib>
#include <string>

#include "common/loopback_server.h"
#include "net/http_exchange.h"

namespace tavrel::test {

inline constexpr const char16_t* kGameHost = u"game.tavrel.test";
inline constexpr const char* kGameHostBytes = "game.tavrel.test";
inline constexpr const char16_t* kPawnPage = u"http://game.tavrel.test/farm/dangpu.asp?x=1";

struct GameFixture {
    CTavrelData root;
    LoopbackServer server;

    explicit GameFixture(LoopbackServer::Handler handler, SessionTimeouts timeouts = {},
                         TextList proxies = {}, bool useProxy = false)
        : server(std::move(handler)) {
        ::setenv("TAVREL_CONNECT_TO", server.authority().c_str(), 1);
        root.gameHost = kGameHost;
        root.flowerPig.pawnPage = kPawnPage;
        root.proxySetting.proxies = std::move(proxies);
        root.proxySetting.useProxy = useProxy ? 1 : 0;
        root.engine.requestsEnabled = 1;
        created = createSessions(root, timeouts);
    }
    ~GameFixture() { releaseSessions(root); }

    bool get(std::u16string_view path, std::u16string& answer, std::u16string_view cookie = u"", int group = -1) {
        return httpExchange(root, HttpVerb::Get, path, u"", true, answer, cookie, group);
    }

    int created = -1;
};

}  // namespace tavrel::test
