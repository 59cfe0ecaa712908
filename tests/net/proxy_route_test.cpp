// Routes through real HTTP proxies (two tinyproxy processes on loopback) and the proxy test.
#include <gtest/gtest.h>

#include <map>

#include "game_fixture.h"
#include "net/proxy_test.h"
#include "support/utf.h"
#include "common/tinyproxy.h"

namespace tavrel::test {
namespace {

Reply ok(const RawRequest&) { return httpReply("ok\r\n"); }

// Which proxy carried each request, by path: "" for direct, else the proxy's Via name.
std::map<std::string, std::string> viaByTarget(const LoopbackServer& server) {
    std::map<std::string, std::string> via;
    for (const auto& r : server.requests()) {
        const std::string v = r.header("Via");
        std::string target = r.target();
        if (const auto scheme = target.find("://"); scheme != std::string::npos)
            target = target.substr(target.find('/', scheme + 3));
        via[target] = v.empty() ? "" : v.substr(v.find(' ') + 1, v.find(' ', v.find(' ') + 1) - v.find(' ') - 1);
    }
    return via;
}

class ProxyRoutes : public ::testing::Test {
protected:
    TinyProxy first{"proxyone"};
    TinyProxy second{"proxytwo"};
    void SetUp() override {
        ASSERT_TRUE(first.running()) << "tinyproxy did not start";
        ASSERT_TRUE(second.running());
    }
    std::vector<std::u16string> proxies() const { return {fromUtf8(first.address()), fromUtf8(second.address())}; }

    std::map<std::string, std::string> routeGroups(bool useProxy) {
        GameFixture game(ok, {}, proxies(), useProxy);
        for (const int group : {-1, 0, 1, 5}) {
            std::u16string answer;
            const std::u16string path = u"g" + fromUtf8(std::to_string(group)) + u".asp";
            EXPECT_TRUE(game.get(path, answer, u"ASPSESSIONIDA=B", group)) << group;
            EXPECT_EQ(answer, u"ok") << group;
        }
        return viaByTarget(game.server);
    }
};

TEST_F(ProxyRoutes, GroupsTravelByTheirConnectionWhenProxiesAreOn) {
    const auto via = routeGroups(true);
    EXPECT_EQ(via.at("/g-1.asp"), "");
    EXPECT_EQ(via.at("/g0.asp"), "proxyone");
    EXPECT_EQ(via.at("/g1.asp"), "proxytwo");
    EXPECT_EQ(via.at("/g5.asp"), "proxytwo");
    // The proxies' own logs agree.
    EXPECT_NE(first.log().find("/g0.asp"), std::string::npos);
    EXPECT_EQ(first.log().find("/g1.asp"), std::string::npos);
    EXPECT_NE(second.log().find("/g1.asp"), std::string::npos);
    EXPECT_NE(second.log().find("/g5.asp"), std::string::npos);
    EXPECT_EQ(second.log().find("/g-1.asp"), std::string::npos);
}

TEST_F(ProxyRoutes, EverythingIsDirectWhenProxiesAreOff) {
    const auto via = routeGroups(false);
    for (const char* target : {"/g-1.asp", "/g0.asp", "/g1.asp", "/g5.asp"}) EXPECT_EQ(via.at(target), "") << target;
    EXPECT_EQ(first.log().find(".asp"), std::string::npos);
    EXPECT_EQ(second.log().find(".asp"), std::string::npos);
}

TEST_F(ProxyRoutes, ProxiedPostKeepsBodyAndCookie) {
    GameFixture game(ok, {}, proxies(), true);
    std::u16string answer;
    ASSERT_TRUE(httpExchange(game.conn(), HttpVerb::Post, u"chat/talk.asp", u"sy=大家", true, answer, u"K=V", 0));
    const auto requests = game.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "sy=\xB4\xF3\xBC\xD2");
    EXPECT_EQ(requests[0].header("Cookie"), "K=V");
    EXPECT_EQ(requests[0].header("Referer"), "http://game.tavrel.test/");
}

TEST_F(ProxyRoutes, ProxyTestThroughLiveProxyConnects) {
    LoopbackServer site(ok);
    const ProxyTestResult r = proxyTest(fromUtf8(first.address()), "http://" + site.authority() + "/");
    EXPECT_TRUE(r.text.starts_with(u"连接成功 耗时：")) << toUtf8(r.text);
    EXPECT_GE(r.elapsedMs, 0);
    EXPECT_LT(r.elapsedMs, 6000);
    ASSERT_EQ(site.requests().size(), 1u);
    EXPECT_NE(site.requests()[0].header("Via").find("proxyone"), std::string::npos);
}

TEST(ProxyTest, AClosedPortIsRefused) {
    const ProxyTestResult r = proxyTest(fromUtf8("127.0.0.1:" + std::to_string(closedPort())));
    EXPECT_EQ(toUtf8(r.text), "连接被拒绝！");
    EXPECT_EQ(r.color, 0xEE0000u);
}

TEST(ProxyTest, SendsTheFiveHeadersWithoutAgentOrCookieAndDoesNotFollowRedirects) {
    // A loopback server standing in for the proxy sees the request exactly as sent.
    LoopbackServer proxy([](const RawRequest&) { return httpReply("moved", "302 Found", "Location: /next\r\n"); });
    const ProxyTestResult r = proxyTest(fromUtf8(proxy.authority()));
    EXPECT_TRUE(r.text.starts_with(u"连接成功")) << toUtf8(r.text);
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].head,
              "GET http://www.baidu.com/ HTTP/1.1\r\n"
              "Host: www.baidu.com\r\n"
              "Proxy-Connection: Keep-Alive\r\n"
              "Accept:  */*\r\n"
              "Accept-Language: zh-CN\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\n"
              "DNT: 1\r\n"
              "Cache-Control: no-cache\r\n"
              "\r\n");
}

TEST(ProxyTest, GameRequestThroughAProxyCarriesTheGameHeaders) {
    LoopbackServer proxy(ok);
    // No connect override: the proxy is asked for the game host itself.
    int error = -1;
    const auto connection = GameConnection::open(
        GameConnectionSettings{.gameHost = kGameHost, .proxies = {fromUtf8(proxy.authority())}, .useProxy = true},
        error);
    ASSERT_TRUE(connection) << error;
    connection->setGateOpen(true);
    std::u16string answer;
    ASSERT_TRUE(httpExchange(*connection, HttpVerb::Get, u"a.asp", u"", true, answer, u"", 0));
    connection->close();
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(
        requests[0].head.starts_with("GET http://game.tavrel.test/a.asp HTTP/1.1\r\nHost: game.tavrel.test\r\n"))
        << requests[0].head;
    EXPECT_NE(requests[0].head.find("\r\nCookie: \r\n"), std::string::npos);
}

}  // namespace
}  // namespace tavrel::test
