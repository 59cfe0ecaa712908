// A connection that takes no exchanges (a proxy that refuses, hangs in its handshake, wants
// credentials or whose name does not resolve) goes down: its accounts are skipped with a row that
// says so, only one probe per cool-down goes over it, and the first answer brings it back. The
// accounts of the other proxy never notice. A slow game (or a proxy that answers late) is no such
// connection. With failover, accounts move to a spare and off it again.
#include <atomic>
#include <fstream>

#include "common/loopback_server.h"
#include "common/tinyproxy.h"
#include "engine/pass_context.h"
#include "engine_fixture.h"

namespace tavrel::test {
namespace {

TEST(ConnectionHealthTable, GoesDownAfterUnreachableFailuresInARowAndBackWithAnAnswer) {
    ConnectionHealth health;
    for (std::uint32_t n = 1; n < ConnectionHealth::kDownAfter; ++n) EXPECT_FALSE(health.failed(true, "refused"));
    // An address that took the connection but answered nothing usable is reachable: the count
    // starts again.
    EXPECT_FALSE(health.failed(false, "garbage"));
    for (std::uint32_t n = 1; n < ConnectionHealth::kDownAfter; ++n) EXPECT_FALSE(health.failed(true, "refused"));
    EXPECT_FALSE(health.down());
    EXPECT_TRUE(health.failed(true, "timed out"));
    EXPECT_TRUE(health.down());
    EXPECT_FALSE(health.failed(true, "timed out"));  // already down: said once
    EXPECT_EQ(health.downs(), 1u);
    EXPECT_EQ(health.lastError(), "timed out");
    EXPECT_EQ(health.failedCount(), 2 * ConnectionHealth::kDownAfter + 1);
    EXPECT_TRUE(health.answered());
    EXPECT_FALSE(health.down());
    EXPECT_FALSE(health.answered());
    EXPECT_EQ(health.answeredCount(), 2u);

    const struct {
        std::uint32_t failedProbes;
        std::chrono::milliseconds coolDown;
    } cases[] = {{0, 5s}, {1, 10s}, {2, 20s}, {5, 160s}, {6, 300s}, {40, 300s}};
    for (const auto& c : cases) EXPECT_EQ(ConnectionHealth::coolDown(c.failedProbes), c.coolDown) << c.failedProbes;
}

enum class Dead { Refuses, HandshakeHangs, WantsCredentials, NameUnknown };

class ProxyPassTest : public EngineTest {
protected:
    // One login pass as a tick of the pass timer starts it (the probe keeps the engine busy). The
    // previous pass counts itself just before it gives its slot back, and a tick that finds the
    // slot taken is skipped: tick again until a pass has run.
    void tickPass() {
        const std::uint64_t before = run().counters.passes().count;
        bool passed = false;
        for (int tick = 0; tick < 12 && !passed; ++tick) {
            engine->onTimer(ids::kPassTimer);
            passed = waitFor([&] { return run().counters.passes().count > before; }, 5s);
        }
        ASSERT_TRUE(passed);
    }
    std::size_t savePointsOf(std::size_t i) { return requestsWithCookie(rt(i).cookie.get()).size(); }
};

class DeadProxyTest : public ProxyPassTest, public ::testing::WithParamInterface<Dead> {};

TEST_P(DeadProxyTest, ItsAccountsAreSkippedItIsProbedOncePerCoolDownAndAnAnswerBringsItBack) {
    const Dead kind = GetParam();
    std::atomic<bool> answering{false};
    LoopbackServer fake([&](const RawRequest&) {
        if (answering.load()) return httpReply("<p>proxy page</p>");
        return httpReply("no", "407 Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"p\"\r\n");
    });
    // The hanging proxy is the simulator's own SOCKS5 proxy: it takes connections and never
    // answers the greeting, so no request goes out over it.
    std::uint16_t hung = 0;
    if (kind == Dead::HandshakeHangs) {
        hung = sim().addProxy({.kind = sim::ProxyKind::Socks5});
        ASSERT_NE(hung, 0);
        ASSERT_TRUE(sim().setProxyMode(hung, sim::ProxyMode::Hang));
    }
    const std::string deadAddress = kind == Dead::Refuses       ? "127.0.0.1:" + std::to_string(closedPort())
                                    : kind == Dead::NameUnknown ? std::string("nowhere.invalid:8080")
                                                                : fake.authority();
    // The root of the site as each probe asks for it, as far as it got over the dead proxy.
    const auto probesReached = [&] {
        std::vector<std::string> targets;
        if (kind == Dead::HandshakeHangs) {
            for (const auto& e : journal().entries())
                if (e.proxyPort == hung) targets.push_back("/" + e.path);
        } else if (kind == Dead::WantsCredentials) {
            for (const auto& r : fake.requests()) targets.push_back(r.target().substr(r.target().find('/', 7)));
        }
        return targets;
    };
    TinyProxy live("proxyone");
    ASSERT_TRUE(live.running()) << "tinyproxy did not start";
    timeouts = {.connect = 500ms, .send = 500ms, .receive = 500ms};
    root.proxySetting.useProxy = 1;
    root.proxySetting.accountsPerIp = u"1";
    root.proxySetting.proxies = {fromUtf8(live.address())};
    if (kind == Dead::HandshakeHangs) {
        // The pool's proxies follow the settings': the SOCKS5 one is connection 2 all the same.
        proxyPoolFolder = folder;
        std::ofstream(folder / "TavrelProxies.txt") << "socks5h://127.0.0.1:" << hung << "\n";
    } else {
        root.proxySetting.proxies.push_back(fromUtf8(deadAddress));
    }
    addAccount(u"hero01", u"pass01");
    addAccount(u"hero02", u"pass02");
    makeEngine();
    PauseRecorder pauses(engine->clock());
    startFirstPass();
    ASSERT_EQ(rt(0).online.load(), 1);
    ASSERT_EQ(rt(1).online.load(), 0);
    const ConnectionHealth& dead = run().health(2);
    // One failed login post a pass: down at the fifth (the probe may already be under way).
    std::uint32_t ticks = 0;
    for (; ticks < 10 && !dead.down(); ++ticks) tickPass();
    ASSERT_TRUE(dead.down());
    EXPECT_EQ(ticks + 1, ConnectionHealth::kDownAfter);
    EXPECT_FALSE(dead.lastError().empty());
    if (kind == Dead::WantsCredentials) {
        EXPECT_NE(dead.lastError().find("407"), std::string::npos) << dead.lastError();
    }
    const std::size_t reachedBefore = probesReached().size();

    // Down: hero02 is skipped and says so; hero01 keeps its save points as if alone.
    const std::size_t saved = savePointsOf(0);
    constexpr int kPasses = 3;
    for (int pass = 0; pass < kPasses; ++pass) tickPass();
    EXPECT_EQ(savePointsOf(0), saved + kPasses);
    EXPECT_EQ(host->cell(0, ids::kColumnLog), u"存点:完成");
    EXPECT_EQ(host->cell(1, ids::kColumnLog), kLineDownText);
    EXPECT_EQ(run().health(1).failedCount(), 0u);
    EXPECT_FALSE(run().health(1).down());

    // Only probes go over it, one per cool-down, the cool-down doubling on the engine clock.
    ASSERT_TRUE(waitFor([&] { return dead.probes() >= 4; }, 60s));
    const auto coolDowns = pauses.of("probe");
    const std::uint64_t probes = dead.probes();
    ASSERT_GE(coolDowns.size(), 4u);
    EXPECT_LE(coolDowns.size(), probes + 1);
    for (std::size_t n = 0; n < coolDowns.size(); ++n) EXPECT_EQ(coolDowns[n], ConnectionHealth::coolDown(n)) << n;
    // The site root, over the proxy (the host is where the tests point the game).
    const std::vector<std::string> reached = probesReached();
    EXPECT_LE(reached.size() - reachedBefore, dead.probes());
    for (std::size_t r = reachedBefore; r < reached.size(); ++r) EXPECT_EQ(reached[r], "/");
    EXPECT_TRUE(dead.down());

    if (kind == Dead::Refuses || kind == Dead::NameUnknown) return;
    // It answers again: the next probe brings it back, and hero02's next pass tries it again.
    answering.store(true);
    if (kind == Dead::HandshakeHangs) {
        ASSERT_TRUE(sim().setProxyMode(hung, sim::ProxyMode::Normal));
    }
    ASSERT_TRUE(waitFor([&] { return !dead.down(); }, 60s));
    tickPass();
    EXPECT_NE(host->cell(1, ids::kColumnLog), kLineDownText);
    if (kind == Dead::HandshakeHangs) {
        // The simulator's proxy carries it to the game itself.
        EXPECT_EQ(rt(1).online.load(), 1);
    } else {
        EXPECT_EQ(host->cell(1, ids::kColumnLog), u"获取Cookie失败");
    }
    logout();
}

enum class Slow { Game, SilentProxy, TricklingProxy };

class SlowRouteTest : public ProxyPassTest, public ::testing::WithParamInterface<Slow> {};

// A game that answers late, or a proxy that takes the request and answers late or never: each
// time-out comes after the request went out, so the address was reached. Its failures count (the
// workers back off) but never take it down: its account keeps its turn in every pass. (Five slow
// pages took the connection down, and with proxies off every walk stopped.)
TEST_P(SlowRouteTest, TimeOutsAfterTheRequestWentOutNeverTakeTheAddressDown) {
    const Slow kind = GetParam();
    LoopbackServer silent([](const RawRequest&) { return Reply{.bytes = "", .after = Reply::After::Silent}; });
    std::uint16_t trickler = 0;
    timeouts = {.connect = 500ms, .send = 500ms, .receive = 300ms, .wholeExchange = 600ms};
    root.proxySetting.accountsPerIp = u"1";
    if (kind == Slow::SilentProxy) root.proxySetting.proxies = {fromUtf8(silent.authority())};
    if (kind == Slow::TricklingProxy) {
        trickler = sim().addProxy({.trickleEvery = 20ms});
        ASSERT_NE(trickler, 0);
        ASSERT_TRUE(sim().setProxyMode(trickler, sim::ProxyMode::Trickle));
        root.proxySetting.proxies = {fromUtf8("127.0.0.1:" + std::to_string(trickler))};
    }
    root.proxySetting.useProxy = kind == Slow::Game ? 0 : 1;
    addAccount(u"hero01", u"pass01");
    startFirstPass();
    // The slow game: hero01 is in, and its save points answer late from now on.
    if (kind == Slow::Game) {
        ASSERT_EQ(rt(0).online.load(), 1);
        sim().setFault("chat/savevalue.asp", {.delay = 2s});
    }
    // The account's requests that reached the slow side: save points, or login posts.
    const auto reached = [&]() -> std::size_t {
        if (kind == Slow::SilentProxy) return silent.requests().size();
        std::size_t n = 0;
        for (const auto& e : journal().entries())
            n += kind == Slow::Game ? e.path == "chat/savevalue.asp" : e.proxyPort == trickler && e.path == "login.asp";
        return n;
    };
    const int route = kind == Slow::Game ? 0 : 1;
    const ConnectionHealth& health = run().health(route);
    const std::size_t before = reached();
    const std::uint64_t failedBefore = health.failedCount();
    constexpr std::uint32_t kPasses = 2 * ConnectionHealth::kDownAfter;
    for (std::uint32_t pass = 0; pass < kPasses; ++pass) tickPass();
    EXPECT_FALSE(health.down());
    EXPECT_EQ(health.downs(), 0u);
    EXPECT_EQ(reached() - before, kPasses);
    EXPECT_GE(health.failedCount() - failedBefore, kPasses);
    EXPECT_NE(host->cell(0, ids::kColumnLog), kLineDownText);
    if (kind == Slow::Game) {
        EXPECT_EQ(host->cell(0, ids::kColumnLog), u"存点:连接服务器失败");
        sim().clearFaults();
        tickPass();
        EXPECT_EQ(host->cell(0, ids::kColumnLog), u"存点:完成");
    }
    logout();
}

INSTANTIATE_TEST_SUITE_P(Kinds, SlowRouteTest, ::testing::Values(Slow::Game, Slow::SilentProxy, Slow::TricklingProxy));

// Which proxy carried a request: its Via name, or "direct".
std::string route(const sim::JournalEntry& e) {
    const std::string via = e.header("Via");
    for (const char* name : {"proxyone", "proxytwo", "proxythree"})
        if (via.find(name) != std::string::npos) return name;
    return via.empty() ? "direct" : "other";
}

class FailoverTest : public ProxyPassTest, public ::testing::WithParamInterface<bool> {};

// hero02's proxy dies while it is logged in. With failover it gives its session up once the proxy
// has been down for long and logs in over the spare proxy (the third: no group uses it); its old
// session never went over the spare. Without failover it stays skipped and the spare carries
// nothing.
TEST_P(FailoverTest, AccountsOfAProxyDownForLongLogInOverASpareOnlyWhenChosen) {
    const bool chosen = GetParam();
    TinyProxy live("proxyone");
    auto dying = std::make_unique<TinyProxy>("proxytwo");
    TinyProxy spare("proxythree");
    ASSERT_TRUE(live.running() && dying->running() && spare.running()) << "tinyproxy did not start";
    timeouts = {.connect = 500ms, .send = 500ms, .receive = 500ms};
    root.proxySetting.useProxy = 1;
    root.proxySetting.accountsPerIp = u"1";
    root.proxySetting.proxies = {fromUtf8(live.address()), fromUtf8(dying->address()), fromUtf8(spare.address())};
    addAccount(u"hero01", u"pass01");
    addAccount(u"hero02", u"pass02");
    failover = chosen;
    startFirstPass();
    ASSERT_EQ(rt(0).online.load() + rt(1).online.load(), 2);
    EXPECT_EQ(run().spareConnections(), std::vector<int>{3});
    const std::string oldCookie = toUtf8(rt(1).cookie.get());
    dying.reset();

    const ConnectionHealth& dead = run().health(2);
    for (int pass = 0; pass < 10 && !dead.down(); ++pass) tickPass();
    ASSERT_TRUE(dead.down());
    ASSERT_TRUE(waitFor([&] { return dead.downLong(); }, 60s));
    tickPass();
    EXPECT_EQ(rt(0).via.load(), -1);
    if (chosen) {
        EXPECT_EQ(rt(1).online.load(), 1);
        EXPECT_EQ(rt(1).via.load(), 3);
        EXPECT_EQ(host->cell(1, ids::kColumnLog), u"登陆:成功");
    } else {
        EXPECT_EQ(rt(1).via.load(), -1);
        EXPECT_EQ(host->cell(1, ids::kColumnLog), kLineDownText);
    }
    const std::string newCookie = toUtf8(rt(1).cookie.get());
    std::size_t overSpare = 0;
    for (const auto& e : journal().entries()) {
        const std::string cookie = e.header("Cookie");
        if (route(e) == "proxythree") ++overSpare;
        if (cookie == oldCookie) {
            EXPECT_NE(route(e), "proxythree") << e.path;
        }
        if (chosen && cookie == newCookie) {
            EXPECT_EQ(route(e), "proxythree") << e.path;
        }
        if (cookie == toUtf8(rt(0).cookie.get())) {
            EXPECT_EQ(route(e), "proxyone") << e.path;
        }
    }
    // A login post and a chat-room page.
    EXPECT_EQ(overSpare, chosen ? 2u : 0u);
    logout();
}

INSTANTIATE_TEST_SUITE_P(OnAndOff, FailoverTest, ::testing::Bool());

class SpareDownTest : public ProxyPassTest, public ::testing::WithParamInterface<bool> {};

// hero02 logged in over the first spare after its own proxy went down for long; then that spare
// goes down. At its next pass it logs in again: at home when its own proxy is back, else over the
// second spare. (It stayed "online" and skipped until the spare came back.)
TEST_P(SpareDownTest, AnAccountOnASpareThatGoesDownLogsInAgainElsewhere) {
    const bool homeBack = GetParam();
    std::vector<std::uint16_t> proxies;  // hero01's, hero02's, two spares
    for (int k = 0; k < 4; ++k) {
        proxies.push_back(sim().addProxy({}));
        ASSERT_NE(proxies.back(), 0);
        root.proxySetting.proxies.push_back(fromUtf8("127.0.0.1:" + std::to_string(proxies.back())));
    }
    const std::uint16_t home = proxies[1], firstSpare = proxies[2], secondSpare = proxies[3];
    timeouts = {.connect = 500ms, .send = 500ms, .receive = 500ms};
    root.proxySetting.useProxy = 1;
    root.proxySetting.accountsPerIp = u"1";
    addAccount(u"hero01", u"pass01");
    addAccount(u"hero02", u"pass02");
    failover = true;
    startFirstPass();
    ASSERT_EQ(rt(0).online.load() + rt(1).online.load(), 2);
    EXPECT_EQ(run().spareConnections(), (std::vector<int>{3, 4}));
    // The proxy that carried hero02's last login post.
    const auto lastLoginOver = [&]() -> std::uint16_t {
        std::uint16_t carrier = 0;
        for (const auto& e : journal().entries())
            if (e.path == "login.asp" && e.body.starts_with("name=hero02&")) carrier = e.proxyPort;
        return carrier;
    };
    ASSERT_EQ(lastLoginOver(), home);

    ASSERT_TRUE(sim().setProxyMode(home, sim::ProxyMode::Refuse));
    const ConnectionHealth& homeHealth = run().health(2);
    for (int pass = 0; pass < 10 && !homeHealth.down(); ++pass) tickPass();
    ASSERT_TRUE(homeHealth.down());
    ASSERT_TRUE(waitFor([&] { return homeHealth.downLong(); }, 60s));
    tickPass();
    ASSERT_EQ(rt(1).via.load(), 3);
    ASSERT_EQ(rt(1).online.load(), 1);
    ASSERT_EQ(lastLoginOver(), firstSpare);

    if (homeBack) {
        ASSERT_TRUE(sim().setProxyMode(home, sim::ProxyMode::Normal));
        ASSERT_TRUE(waitFor([&] { return !homeHealth.down(); }, 60s));
    }
    ASSERT_TRUE(sim().setProxyMode(firstSpare, sim::ProxyMode::Refuse));
    const ConnectionHealth& spareHealth = run().health(3);
    for (int pass = 0; pass < 10 && !spareHealth.down(); ++pass) tickPass();
    ASSERT_TRUE(spareHealth.down());
    tickPass();
    EXPECT_EQ(rt(1).online.load(), 1);
    EXPECT_EQ(rt(1).via.load(), homeBack ? -1 : 4);
    EXPECT_EQ(lastLoginOver(), homeBack ? home : secondSpare);
    EXPECT_EQ(host->cell(1, ids::kColumnLog), u"登陆:成功");
    // hero01 never moved.
    EXPECT_EQ(rt(0).via.load(), -1);
    logout();
}

INSTANTIATE_TEST_SUITE_P(HomeBackOrNot, SpareDownTest, ::testing::Bool());

INSTANTIATE_TEST_SUITE_P(Kinds, DeadProxyTest,
                         ::testing::Values(Dead::Refuses, Dead::HandshakeHangs, Dead::WantsCredentials,
                                           Dead::NameUnknown));

}  // namespace
}  // namespace tavrel::test
