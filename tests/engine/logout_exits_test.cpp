// The logout's exits as they travel: over distant proxies, over a connection marked down, and
// beside rows that have no exit to send. A row says 退出江湖:完成 only when its exit went out.
#include <fstream>
#include <map>

#include "engine/account_exit.h"
#include "engine_fixture.h"

namespace tavrel::test {
namespace {

std::u16string accountName(int k) {
    char text[16];
    std::snprintf(text, sizeof text, "exit%03d", k);
    return fromUtf8(text);
}

// A game with `count` accounts exit001... (passwords pw + the name).
sim::World worldOf(int count) {
    sim::World w = sim::defaultWorld();
    w.accounts.clear();
    for (int k = 1; k <= count; ++k) {
        const std::string name = toUtf8(accountName(k));
        w.accounts.push_back({.name = name, .password = "pw" + name});
    }
    return w;
}

// Proxies of the simulator in the folder's pool, `perProxy` accounts over each, walked per address.
class ExitsOverProxies : public EngineTest {
protected:
    void useProxies(const std::vector<std::uint16_t>& ports, sim::ProxyKind kind, int perProxy) {
        proxyPoolFolder = folder;
        std::ofstream pool(folder / "TavrelProxies.txt");
        for (const std::uint16_t p : ports)
            pool << (kind == sim::ProxyKind::Socks5 ? "socks5://u:p@" : "http://") << "127.0.0.1:" << p << "\n";
        root.proxySetting.useProxy = 1;
        root.proxySetting.accountsPerIp = fromUtf8(std::to_string(perProxy));
        walksPerAddress = true;
    }
    void addAccounts(int count) {
        for (int k = 1; k <= count; ++k) addAccount(accountName(k), u"pw" + accountName(k));
    }
    // Every row after the logout says whether its exit reached the game: 完成 exactly for those
    // the game has logged out.
    void expectRowsTellTheTruth() {
        for (std::size_t i = 0; i < root.accounts.size(); ++i) {
            const bool gone = !game().isLoggedIn(toUtf8(root.accounts[i].name));
            const std::u16string cell = host->cell(static_cast<int>(i), ids::kColumnLog);
            EXPECT_EQ(cell == kExitDone, gone) << i << " " << toUtf8(cell);
        }
    }
};

struct DistantProxies {
    const char* what;
    sim::ProxyKind kind;
    std::chrono::milliseconds step;
    int proxies;
    int perProxy;
};

class ExitsOverDistantProxies : public ExitsOverProxies, public ::testing::WithParamInterface<DistantProxies> {
protected:
    sim::World makeWorld() override { return worldOf(GetParam().proxies * GetParam().perProxy); }
};

// SOCKS5: each new connection costs four steps of 150 ms (connect, greeting, authentication, the
// proxy's own connect), so 200 exits over new connections would spend a budget shared by the 20
// walks three times over. HTTP: the proxy connects to the game 100 ms after reading a request and
// drops it when its client has gone by then. Every exit arrives, over the connection its account
// kept alive.
TEST_P(ExitsOverDistantProxies, EveryExitArrives) {
    const DistantProxies& c = GetParam();
    std::vector<std::uint16_t> ports;
    for (int k = 0; k < c.proxies; ++k) {
        sim::ProxyOptions options{.kind = c.kind, .stepDelay = c.step};
        if (c.kind == sim::ProxyKind::Socks5) {
            options.user = "u";
            options.password = "p";
        }
        ports.push_back(sim().addProxy(options));
        ASSERT_NE(ports.back(), 0);
    }
    useProxies(ports, c.kind, c.perProxy);
    const int accounts = c.proxies * c.perProxy;
    addAccounts(accounts);
    startFirstPass();
    for (int i = 0; i < accounts; ++i) ASSERT_EQ(rt(static_cast<std::size_t>(i)).online.load(), 1) << i;
    const std::size_t before = journal().size();
    logout();

    ASSERT_TRUE(waitForRequests("exit.asp", static_cast<std::size_t>(accounts), 10s))
        << countPath("exit.asp") << " of " << accounts;
    EXPECT_EQ(countPath("exit.asp"), static_cast<std::size_t>(accounts));
    expectRowsTellTheTruth();
    // Each over its account's proxy, on a connection an earlier request of that proxy used.
    std::map<std::uint64_t, std::uint16_t> earlier;  // connection -> proxy
    const auto entries = journal().entries();
    for (std::size_t n = 0; n < entries.size(); ++n) {
        const sim::JournalEntry& e = entries[n];
        if (e.path != "exit.asp") {
            if (n < before) earlier[e.connection] = e.proxyPort;
            continue;
        }
        std::size_t i = 0;
        while (i < root.accounts.size() && e.header("Cookie") != toUtf8(rt(i).cookie.get())) ++i;
        ASSERT_LT(i, root.accounts.size());
        EXPECT_EQ(e.proxyPort, ports[i / static_cast<std::size_t>(c.perProxy)]) << i;
        EXPECT_EQ(earlier.count(e.connection), 1u) << i << ": a new connection";
        earlier[e.connection] = e.proxyPort;
    }
}

INSTANTIATE_TEST_SUITE_P(Logout, ExitsOverDistantProxies,
                         ::testing::Values(DistantProxies{"socks5", sim::ProxyKind::Socks5, 150ms, 20, 10},
                                           DistantProxies{"http", sim::ProxyKind::Http, 100ms, 2, 3}),
                         [](const auto& info) { return std::string(info.param.what); });

// Two HTTP proxies with three accounts each; the second one's connection is marked down when the
// logout begins (as after an outage its probe has not yet seen end).
class ExitsOverADownLine : public ExitsOverProxies {
protected:
    sim::World makeWorld() override { return worldOf(6); }

    void SetUp() override {
        ExitsOverProxies::SetUp();
        if (HasFatalFailure()) return;
        live = sim().addProxy({});
        down = sim().addProxy({});
        useProxies({live, down}, sim::ProxyKind::Http, 3);
        addAccounts(6);
    }
    // Started, and the second proxy's connection (2) taken down as failed exchanges take it.
    void startThenMarkDown() {
        startFirstPass();
        for (std::size_t i = 0; i < 6; ++i) ASSERT_EQ(rt(i).online.load(), 1) << i;
        engine->runOnLoop([&] {
            for (std::uint32_t k = 0; k < ConnectionHealth::kDownAfter; ++k)
                run().health(2).failed(true, "Couldn't connect to server");
        });
        ASSERT_TRUE(run().health(2).down());
    }
    std::vector<std::u16string> exitLines() {
        std::vector<std::u16string> lines = logLines(u"退出");
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    std::uint16_t live = 0;
    std::uint16_t down = 0;
};

// The proxy forwards again: one exit tried over it goes out and brings the connection back, so
// every account is logged out.
TEST_F(ExitsOverADownLine, AProxyThatForwardsAgainCarriesItsExits) {
    startThenMarkDown();
    logout();
    ASSERT_TRUE(waitForRequests("exit.asp", 6, 10s)) << countPath("exit.asp");
    std::size_t overDown = 0;
    for (const auto& e : journal().entriesFor("exit.asp")) overDown += e.proxyPort == down ? 1 : 0;
    EXPECT_EQ(overDown, 3u);
    expectRowsTellTheTruth();
    for (int row = 0; row < 6; ++row) EXPECT_EQ(host->cell(row, ids::kColumnLog), kExitDone) << row;
    std::vector<std::u16string> lines;
    for (int k = 1; k <= 6; ++k) lines.push_back(u"〖" + accountName(k) + u"〗退出江湖:");
    EXPECT_EQ(exitLines(), lines);
}

// The proxy still refuses: its accounts' rows and log lines say their exits did not go out.
TEST_F(ExitsOverADownLine, AProxyThatStillRefusesIsSaidSo) {
    startThenMarkDown();
    ASSERT_TRUE(sim().setProxyMode(down, sim::ProxyMode::Refuse));
    logout();
    EXPECT_EQ(countPath("exit.asp"), 3u);
    expectRowsTellTheTruth();
    std::vector<std::u16string> lines;
    for (int k = 1; k <= 6; ++k) {
        const int row = k - 1;
        const std::u16string_view text = k <= 3 ? kExitDone : kExitLineDown;
        EXPECT_EQ(host->cell(row, ids::kColumnLog), text) << row;
        EXPECT_EQ(host->cell(row, ids::kColumnState), u"离线") << row;
        EXPECT_EQ(host->color(row), kOfflineColor) << row;
        lines.push_back(u"〖" + accountName(k) + u"〗" + (k <= 3 ? u"退出江湖:" : std::u16string(kExitLineDown)));
    }
    EXPECT_EQ(exitLines(), lines);
}

// The proxy comes back while the other proxy's exits still go out (the game answers each of
// those late): the logout keeps trying the down connection, and its accounts are logged out too.
TEST_F(ExitsOverADownLine, AProxyBackDuringTheLogoutCarriesItsExits) {
    startThenMarkDown();
    ASSERT_TRUE(sim().setProxyMode(down, sim::ProxyMode::Refuse));
    for (int k = 1; k <= 3; ++k) sim().addFault("exit.asp", {.delay = 300ms, .account = toUtf8(accountName(k))});
    engine->logoutAll();
    ASSERT_TRUE(waitForRequests("exit.asp", 1, 10s));
    ASSERT_TRUE(sim().setProxyMode(down, sim::ProxyMode::Normal));
    ASSERT_TRUE(engine->waitIdle(60s));
    ASSERT_TRUE(waitForRequests("exit.asp", 6, 10s)) << countPath("exit.asp");
    expectRowsTellTheTruth();
    for (int row = 0; row < 6; ++row) EXPECT_EQ(host->cell(row, ids::kColumnLog), kExitDone) << row;
}

// Paused rows and rows that never came online send no exit: they cost no spacing, and the
// progress counts the exits only.
class ExitsBesideIdleRows : public EngineTest {};

TEST_F(ExitsBesideIdleRows, OnlyExitsAreSpacedAndCounted) {
    addAccount(u"hero01", u"pass01");
    for (int k = 0; k < 40; ++k) {
        addAccount(u"paused" + fromUtf8(std::to_string(k)), u"x");
        pausedAtStart.push_back(root.accounts.size() - 1);
    }
    for (int k = 0; k < 20; ++k) addAccount(u"nobody" + fromUtf8(std::to_string(k)), u"x");  // never online
    addAccount(u"hero03", u"pass03");
    addAccount(u"hero04", u"pass04");
    makeEngine();
    PauseRecorder pauses(engine->clock());
    startFirstPass();
    std::optional<LogoutProgress> first;
    pauses.onceAt(600ms, [&] { first = engine->logoutProgress(); });
    pauses.clear();
    logout();
    EXPECT_EQ(pauses.of("logout"), std::vector<std::chrono::milliseconds>(3, 600ms));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->passed, 1u);
    EXPECT_EQ(first->total, 3u);
    const LogoutProgress end = engine->logoutProgress();
    EXPECT_EQ(end.passed, 3u);
    EXPECT_EQ(end.total, 3u);
    EXPECT_EQ(countPath("exit.asp"), 3u);
    for (std::size_t i = 0; i < root.accounts.size(); ++i) EXPECT_EQ(host->color(static_cast<int>(i)), kOfflineColor);
}

}  // namespace
}  // namespace tavrel::test
