// The connection list with the proxy pool, through the simulator's own HTTP and SOCKS5 proxies:
// which proxy carries each group, credentials, names resolved by the proxy, and proxies that
// refuse, hang, deny or trickle.
#include <gtest/gtest.h>

#include <map>

#include "net/game_connection.h"
#include "net/http_exchange.h"
#include "net/proxy_test.h"
#include "sim/sim_fixture.h"
#include "support/utf.h"

namespace tavrel::test {
namespace {

using sim::ProxyKind;
using sim::ProxyMode;
using sim::ProxyOptions;

class PoolRoutes : public sim::SimulatorTest {
protected:
    std::uint16_t proxy(ProxyOptions options) {
        std::string error;
        const std::uint16_t port = sim().addProxy(options, 0, &error);
        EXPECT_NE(port, 0) << error;
        return port;
    }
    static ProxyEntry entry(const std::string& line) {
        ProxyEntry e;
        std::string reason;
        EXPECT_TRUE(parseProxyLine(line, e, reason)) << line << ": " << reason;
        return e;
    }
    static std::string at(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

    // Short time-outs: a proxy that hangs fails the exchange soon.
    std::shared_ptr<GameConnection> open(std::vector<std::u16string> proxies, std::vector<ProxyEntry> pool,
                                         bool useProxy, bool throughOverride = false) {
        GameConnectionSettings settings{.gameHost = u"game.example.com",
                                        .proxies = std::move(proxies),
                                        .pool = std::move(pool),
                                        .useProxy = useProxy};
        settings.timeouts.connect = std::chrono::milliseconds(3000);
        settings.timeouts.receive = std::chrono::milliseconds(1500);
        settings.timeouts.wholeExchange = std::chrono::milliseconds(5000);
        if (throughOverride) settings.connectTo = ConnectOverride{"127.0.0.1", std::to_string(port())};
        int error = 0;
        auto connection = GameConnection::open(settings, error);
        EXPECT_TRUE(connection) << error;
        if (connection) connection->setGateOpen(true);
        return connection;
    }
    static bool get(GameConnection& connection, const std::string& path, int group) {
        std::u16string answer;
        return httpExchange(connection, HttpVerb::Get, fromUtf8(path), u"", true, answer, u"", group);
    }
    // The proxy port that carried each path (0: it came straight), from the simulator's journal.
    std::map<std::string, std::uint16_t> carriers() {
        std::map<std::string, std::uint16_t> byPath;
        for (const auto& e : journal().entries()) byPath[e.path] = e.proxyPort;
        return byPath;
    }
};

TEST_F(PoolRoutes, GroupsFillTheSettingsProxiesThenThePool) {
    const std::uint16_t one = proxy({});
    const std::uint16_t two = proxy({});
    const std::uint16_t poolHttp = proxy({.user = "alice", .password = "wonder"});
    const std::uint16_t poolSocks = proxy({.kind = ProxyKind::Socks5, .user = "bob", .password = "builder"});
    const std::uint16_t poolSocksNames = proxy({.kind = ProxyKind::Socks5});
    const std::vector<std::u16string> settingsProxies{fromUtf8(at(one)), fromUtf8(at(two))};
    const std::vector<ProxyEntry> pool{entry("http://alice:wonder@" + at(poolHttp)),
                                       entry("socks5h://bob:builder@" + at(poolSocks)),
                                       entry("socks5h://" + at(poolSocksNames))};

    const auto connection = open(settingsProxies, pool, true);
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->size(), 6u);
    EXPECT_EQ(connection->displayName(0), "direct");
    EXPECT_EQ(connection->displayName(1), "http://" + at(one));
    EXPECT_EQ(connection->displayName(3), "http://alice@" + at(poolHttp));
    EXPECT_EQ(connection->displayName(4), "socks5h://bob@" + at(poolSocks));
    EXPECT_EQ(connection->displayName(6), "");

    // Group g over connection min(g + 1, 5); the engine's own traffic (-1) goes straight. The
    // direct route reaches the simulator only through the override, so group -1 is left out.
    const std::map<int, std::uint16_t> expected{
        {0, one},           {1, two}, {2, poolHttp}, {3, poolSocks}, {4, poolSocksNames}, {5, poolSocksNames},
        {9, poolSocksNames}};
    for (const auto& [group, carrier] : expected) {
        EXPECT_EQ(connection->connectionIndexFor(group), std::min(group + 1, 5));
        EXPECT_TRUE(get(*connection, "g" + std::to_string(group) + ".asp", group)) << group;
    }
    EXPECT_EQ(connection->connectionIndexFor(-1), 0);
    const auto byPath = carriers();
    for (const auto& [group, carrier] : expected) EXPECT_EQ(byPath.at("g" + std::to_string(group) + ".asp"), carrier);

    // The credentials reached their proxies, and socks5h left the name to the proxy.
    for (const auto& e : journal().entries()) {
        if (e.proxyPort == poolHttp) {
            EXPECT_EQ(e.proxyUser, "alice");
        }
        if (e.proxyPort == poolSocks) {
            EXPECT_EQ(e.proxyUser, "bob");
            EXPECT_EQ(e.proxyTarget, "game.example.com:80");
        }
    }
    connection->close();
}

TEST_F(PoolRoutes, EverythingGoesStraightWithProxiesOff) {
    const std::uint16_t one = proxy({});
    const std::uint16_t poolSocks = proxy({.kind = ProxyKind::Socks5});
    const auto connection = open({fromUtf8(at(one))}, {entry("socks5://" + at(poolSocks))}, false, true);
    ASSERT_TRUE(connection);
    for (const int group : {-1, 0, 1, 7}) {
        EXPECT_EQ(connection->connectionIndexFor(group), 0);
        EXPECT_TRUE(get(*connection, "g" + std::to_string(group) + ".asp", group));
    }
    for (const auto& [path, carrier] : carriers()) EXPECT_EQ(carrier, 0) << path;
    connection->close();
}

TEST_F(PoolRoutes, Socks5ResolvesHereAndSocks5hLeavesTheNameToTheProxy) {
    const std::uint16_t socks = proxy({.kind = ProxyKind::Socks5});
    // With the override the URL names the simulator's address: plain socks5 sends that address.
    const auto local = open({}, {entry("socks5://" + at(socks))}, true, true);
    ASSERT_TRUE(local);
    ASSERT_TRUE(get(*local, "local.asp", 0));
    local->close();
    const auto remote = open({}, {entry("socks5h://" + at(socks))}, true);
    ASSERT_TRUE(remote);
    ASSERT_TRUE(get(*remote, "remote.asp", 0));
    remote->close();
    std::map<std::string, std::string> targets;
    for (const auto& e : journal().entries()) targets[e.path] = e.proxyTarget;
    EXPECT_EQ(targets.at("local.asp"), at(port()));
    EXPECT_EQ(targets.at("remote.asp"), "game.example.com:80");
}

TEST_F(PoolRoutes, WrongCredentialsNeverReachTheGame) {
    // A password holding ":", "@" and "," goes through the file form and arrives whole.
    const std::string password = "p:a@s,s";
    const std::uint16_t http = proxy({.user = "al ice", .password = password});
    const std::uint16_t socks = proxy({.kind = ProxyKind::Socks5, .user = "al ice", .password = password});
    const std::string credentials = "al%20ice:p%3Aa%40s%2Cs@";
    const auto right =
        open({}, {entry("http://" + credentials + at(http)), entry("socks5h://" + credentials + at(socks))}, true);
    ASSERT_TRUE(right);
    EXPECT_TRUE(get(*right, "right-http.asp", 0));
    EXPECT_TRUE(get(*right, "right-socks.asp", 1));
    right->close();

    const auto wrong = open({},
                            {entry("http://al%20ice:nope@" + at(http)), entry("socks5h://al%20ice:nope@" + at(socks)),
                             entry("socks5h://" + at(socks))},
                            true);
    ASSERT_TRUE(wrong);
    // The HTTP proxy answers 407 itself (an answer, though not the game's); SOCKS5 fails the
    // exchange, with a wrong password and without any.
    std::u16string answer;
    EXPECT_TRUE(httpExchange(*wrong, HttpVerb::Get, u"wrong-http.asp", u"", true, answer, u"", 0));
    EXPECT_FALSE(get(*wrong, "wrong-socks.asp", 1));
    EXPECT_FALSE(get(*wrong, "none-socks.asp", 2));
    wrong->close();

    const auto byPath = carriers();
    EXPECT_EQ(byPath.at("right-http.asp"), http);
    EXPECT_EQ(byPath.at("right-socks.asp"), socks);
    EXPECT_EQ(byPath.count("wrong-http.asp"), 0u);
    EXPECT_EQ(byPath.count("wrong-socks.asp"), 0u);
    EXPECT_EQ(byPath.count("none-socks.asp"), 0u);

    const ProxyTestResult denied = proxyTest(entry("http://al%20ice:nope@" + at(http)), sim::SimulatorTest::url(""));
    EXPECT_EQ(denied.status, 407);
    const ProxyTestResult passed = proxyTest(entry("http://" + credentials + at(http)), sim::SimulatorTest::url(""));
    EXPECT_EQ(passed.status, 200);
    EXPECT_TRUE(passed.text.starts_with(u"连接成功")) << toUtf8(passed.text);
}

TEST_F(PoolRoutes, AProxyRefusesHangsDeniesOrTricklesOnCommand) {
    for (const ProxyKind kind : {ProxyKind::Http, ProxyKind::Socks5}) {
        SCOPED_TRACE(kind == ProxyKind::Http ? "http" : "socks5");
        const std::uint16_t carrier = proxy({.kind = kind});
        const std::string scheme = kind == ProxyKind::Http ? "http://" : "socks5h://";
        const auto connection = open({}, {entry(scheme + at(carrier))}, true);
        ASSERT_TRUE(connection);
        const auto reached = [&](const std::string& path) {
            const bool ok = get(*connection, path, 0);
            const auto byPath = carriers();
            return ok && byPath.count(path) == 1 && byPath.at(path) == carrier;
        };
        const std::string tag = std::to_string(carrier);
        EXPECT_TRUE(reached("before" + tag + ".asp"));
        ASSERT_TRUE(sim().setProxyMode(carrier, ProxyMode::Refuse));
        EXPECT_FALSE(reached("refused" + tag + ".asp"));
        ASSERT_TRUE(sim().setProxyMode(carrier, ProxyMode::Hang));
        EXPECT_FALSE(reached("hung" + tag + ".asp"));
        ASSERT_TRUE(sim().setProxyMode(carrier, ProxyMode::Deny));
        EXPECT_FALSE(reached("denied" + tag + ".asp"));
        // Trickling: the game gets the request, but its answer never comes whole in time.
        ASSERT_TRUE(sim().setProxyMode(carrier, ProxyMode::Trickle));
        EXPECT_FALSE(get(*connection, "trickled" + tag + ".asp", 0));
        EXPECT_EQ(carriers()["trickled" + tag + ".asp"], carrier);
        ASSERT_TRUE(sim().setProxyMode(carrier, ProxyMode::Normal));
        EXPECT_TRUE(reached("after" + tag + ".asp"));
        connection->close();
    }
    EXPECT_FALSE(sim().setProxyMode(port(), ProxyMode::Refuse));  // the game's own port is no proxy
}

TEST_F(PoolRoutes, HundredsOfProxyPortsAtOnce) {
    std::vector<std::uint16_t> ports;
    for (int i = 0; i < 300; ++i) ports.push_back(proxy({.kind = i % 2 ? ProxyKind::Socks5 : ProxyKind::Http}));
    EXPECT_EQ(sim().server().proxyPorts().size(), 300u);
    // A few of them, first and last included, carry requests.
    std::vector<ProxyEntry> pool;
    for (const std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{150}, std::size_t{299}})
        pool.push_back(entry((i % 2 ? "socks5h://" : "http://") + at(ports[i])));
    const auto connection = open({}, pool, true);
    ASSERT_TRUE(connection);
    for (int group = 0; group < 4; ++group) EXPECT_TRUE(get(*connection, "p" + std::to_string(group) + ".asp", group));
    connection->close();
    const auto byPath = carriers();
    EXPECT_EQ(byPath.at("p0.asp"), ports[0]);
    EXPECT_EQ(byPath.at("p3.asp"), ports[299]);
}

}  // namespace
}  // namespace tavrel::test
