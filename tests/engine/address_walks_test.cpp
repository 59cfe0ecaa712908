// Walks per address: each connection's accounts are walked side by side with the other
// connections', in their order and with their pauses; off, the single walk over the list.
#include <fstream>
#include <map>

#include "common/loopback_server.h"
#include "common/tinyproxy.h"
#include "engine/address_walks.h"
#include "engine_fixture.h"

namespace tavrel::test {
namespace {

// The account a request was made for: login posts by their form, the rest by cookie.
class AddressWalksTest : public EngineTest, public ::testing::WithParamInterface<int> {
protected:
    std::string accountOf(const sim::JournalEntry& e) {
        if (e.path == "login.asp") return e.body.substr(5, e.body.find('&') - 5);
        for (std::size_t i = 0; i < root.accounts.size(); ++i)
            if (e.header("Cookie") == toUtf8(rt(i).cookie.get())) return toUtf8(root.accounts[i].name);
        return "";
    }
    // The accounts of these requests, in the order the game got them.
    std::vector<std::string> order(const std::string& path) {
        std::vector<std::string> out;
        for (const auto& e : journal().entriesFor(path)) out.push_back(accountOf(e));
        return out;
    }
};

// Two accounts per proxy, with 2 or 3 proxies. hero01's chat-room page is slow: with walks per
// address the other proxies' accounts log in meanwhile, while hero02 (same proxy) waits for
// hero01; off, every later account waits.
TEST_P(AddressWalksTest, EachConnectionKeepsItsOrderAndTheWalksOverlap) {
    const int proxies = GetParam();
    std::vector<std::unique_ptr<TinyProxy>> running;
    const char* names[] = {"proxyone", "proxytwo", "proxythree"};
    root.proxySetting.useProxy = 1;
    root.proxySetting.accountsPerIp = u"2";
    for (int k = 0; k < proxies; ++k) {
        running.push_back(std::make_unique<TinyProxy>(names[k]));
        ASSERT_TRUE(running.back()->running()) << "tinyproxy did not start";
        root.proxySetting.proxies.push_back(fromUtf8(running.back()->address()));
    }
    std::vector<std::string> accounts;
    for (int i = 1; i <= 2 * proxies; ++i) {
        const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
        addAccount(fromUtf8("hero" + n), fromUtf8("pass" + n));
        accounts.push_back("hero" + n);
    }
    sim().setFault("chat/jhlt.asp", {.kind = sim::FaultKind::None, .delay = 400ms, .times = 1, .account = "hero01"});
    walksPerAddress = true;
    makeEngine();
    PauseRecorder pauses(engine->clock());
    startFirstPass();
    for (std::size_t i = 0; i < accounts.size(); ++i) ASSERT_EQ(rt(i).online.load(), 1) << i;
    EXPECT_EQ(addressWalks(true, run(), allAccounts(run())).size(), static_cast<std::size_t>(proxies));

    const std::vector<std::string> logins = order("login.asp");
    ASSERT_EQ(logins.size(), accounts.size());
    const auto place = [&](const std::string& name) {
        return std::find(logins.begin(), logins.end(), name) - logins.begin();
    };
    for (int k = 0; k < proxies; ++k) {
        // Within a connection: the list's order.
        EXPECT_LT(place(accounts[2 * k]), place(accounts[2 * k + 1])) << k;
        // Across connections: every other proxy's accounts logged in while hero01 waited.
        if (k > 0) {
            EXPECT_LT(place(accounts[2 * k + 1]), place("hero02")) << k;
        }
    }

    // The logout walks side by side too, each account 600 ms after the one before it on its
    // connection, and ends every walk of the run.
    logout();
    ASSERT_TRUE(waitForRequests("exit.asp", accounts.size()));
    EXPECT_EQ(pauses.of("logout"), std::vector<std::chrono::milliseconds>(accounts.size(), 600ms));
    // The walk's order shows in the rows (the exits themselves are sent without waiting for an
    // answer and may pass each other in different proxy connections).
    std::vector<std::string> exits;
    for (const HostEvent& e : host->events())
        if (e.kind == HostEvent::Cell && e.text == u"退出江湖:完成")
            exits.push_back(accounts[static_cast<std::size_t>(e.a)]);
    ASSERT_EQ(exits.size(), accounts.size());
    for (int k = 0; k < proxies; ++k) {
        const auto first = std::find(exits.begin(), exits.end(), accounts[2 * k]);
        const auto second = std::find(exits.begin(), exits.end(), accounts[2 * k + 1]);
        EXPECT_LT(first - exits.begin(), second - exits.begin()) << k;
    }
    // Each exit leaves over its account's own proxy, not all of them from the direct address.
    for (const auto& e : journal().entriesFor("exit.asp")) {
        const std::string who = accountOf(e);
        const auto k = (std::find(accounts.begin(), accounts.end(), who) - accounts.begin()) / 2;
        EXPECT_NE(e.header("Via").find(names[k]), std::string::npos) << who << ": " << e.header("Via");
    }
    EXPECT_TRUE(engine->waitIdle(60s));
}

INSTANTIATE_TEST_SUITE_P(Proxies, AddressWalksTest, ::testing::Values(2, 3));

// The work job per address: each connection's walk spreads its second over its own accounts and
// keeps the 25 ms between its requests; the walks run at once (each account works every second,
// not once per pass over the whole list). A logout ends them all.
TEST_F(EngineTest, TheWorkJobWalksEachConnectionInItsOwnSecond) {
    TinyProxy first("proxyone");
    TinyProxy second("proxytwo");
    ASSERT_TRUE(first.running() && second.running()) << "tinyproxy did not start";
    root.proxySetting.useProxy = 1;
    root.proxySetting.accountsPerIp = u"2";
    root.proxySetting.proxies = {fromUtf8(first.address()), fromUtf8(second.address())};
    root.parameter.icePage = u"http://game.example.com/work/ice/icemain.asp";
    for (const char16_t* name : {u"hero01", u"hero02", u"hero03"})
        addAccount(name, u"pass" + std::u16string(name).substr(4), u"", {0});
    walksPerAddress = true;
    makeEngine();
    PauseRecorder pauses(engine->clock());
    startFirstPass();
    // hero01 and hero02 share the first proxy (500 ms each), hero03 has the second to itself.
    ASSERT_TRUE(
        waitFor([&] { return pauses.count("work-job", 1000ms) >= 3 && pauses.count("work-job", 500ms) >= 6; }, 60s));
    logout();
    const auto all = pauses.of("work-job");
    // (One walk over the list would spread the second over three: 333 ms.)
    for (const auto pause : all) EXPECT_TRUE(pause == 25ms || pause == 500ms || pause == 1000ms) << pause.count();
}

// Off: one walk over the whole list, as it always was.
TEST_F(EngineTest, WithoutWalksPerAddressOneWalkGoesOverTheList) {
    TinyProxy first("proxyone");
    TinyProxy second("proxytwo");
    ASSERT_TRUE(first.running() && second.running()) << "tinyproxy did not start";
    root.proxySetting.useProxy = 1;
    root.proxySetting.accountsPerIp = u"1";
    root.proxySetting.proxies = {fromUtf8(first.address()), fromUtf8(second.address())};
    for (const char16_t* name : {u"hero01", u"hero02", u"hero03"})
        addAccount(name, u"pass" + std::u16string(name).substr(4));
    sim().setFault("chat/jhlt.asp", {.kind = sim::FaultKind::None, .delay = 200ms, .times = 1, .account = "hero01"});
    startFirstPass();
    EXPECT_EQ(addressWalks(false, run(), allAccounts(run())).size(), 1u);
    std::vector<std::string> logins;
    for (const auto& e : journal().entriesFor("login.asp")) logins.push_back(e.body.substr(5, e.body.find('&') - 5));
    EXPECT_EQ(logins, (std::vector<std::string>{"hero01", "hero02", "hero03"}));
    // The chat-room page of each account comes before the next account's login.
    std::vector<std::string> steps;
    for (const auto& e : journal().entries())
        if (e.path == "login.asp" || e.path == "chat/jhlt.asp") steps.push_back(e.path);
    EXPECT_EQ(steps, (std::vector<std::string>{"login.asp", "chat/jhlt.asp", "login.asp", "chat/jhlt.asp", "login.asp",
                                               "chat/jhlt.asp"}));
    // The exits go over the direct connection, as they always did.
    logout();
    ASSERT_TRUE(waitForRequests("exit.asp", 3));
    for (const auto& e : journal().entriesFor("exit.asp")) EXPECT_EQ(e.header("Via"), "");
}

// A hung address in the single walk: a proxy that keeps silent once it has the request, or one
// that never answers the SOCKS5 greeting.
class HungAddressTest : public EngineTest, public ::testing::WithParamInterface<bool> {};

// hero01-03 travel over the hung proxy, hero04-06 over a live one. After hero01's login times
// out, hero02 and hero03 wait until hero04-06 have logged in, and then have their turn: nobody
// waits behind a time-out per hung account, and nobody loses the pass. (Healthy accounts behind
// nine hung ones came online after five time-outs.)
TEST_P(HungAddressTest, ItsRemainingAccountsGoToTheBackOfThePass) {
    const bool silentAfterRequest = GetParam();
    LoopbackServer silent([](const RawRequest&) { return Reply{.bytes = "", .after = Reply::After::Silent}; });
    std::string hung = "http://" + silent.authority();
    if (!silentAfterRequest) {
        const std::uint16_t socks = sim().addProxy({.kind = sim::ProxyKind::Socks5});
        ASSERT_NE(socks, 0);
        ASSERT_TRUE(sim().setProxyMode(socks, sim::ProxyMode::Hang));
        hung = "socks5h://127.0.0.1:" + std::to_string(socks);
    }
    const std::uint16_t live = sim().addProxy({});
    ASSERT_NE(live, 0);
    proxyPoolFolder = folder;
    std::ofstream(folder / "TavrelProxies.txt") << hung << "\nhttp://127.0.0.1:" << live << "\n";
    timeouts = {.connect = 300ms, .send = 300ms, .receive = 300ms};
    root.proxySetting.useProxy = 1;
    root.proxySetting.accountsPerIp = u"3";
    for (int i = 1; i <= 6; ++i)
        addAccount(fromUtf8("hero0" + std::to_string(i)), fromUtf8("pass0" + std::to_string(i)));
    startFirstPass();
    EXPECT_EQ(addressWalks(false, run(), allAccounts(run())).size(), 1u);

    // The accounts as their login's outcome reached the rows.
    std::vector<int> outcomes;
    for (const HostEvent& e : host->events())
        if (e.kind == HostEvent::Cell && e.b == ids::kColumnLog &&
            (e.text == u"登陆:成功" || e.text == u"登陆:连接服务器失败"))
            outcomes.push_back(e.a);
    EXPECT_EQ(outcomes, (std::vector<int>{0, 3, 4, 5, 1, 2}));
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(rt(i).online.load(), i < 3 ? 0 : 1) << i;
    EXPECT_FALSE(run().health(1).down());
    logout();
}

INSTANTIATE_TEST_SUITE_P(SilentOrHandshake, HungAddressTest, ::testing::Bool());

}  // namespace
}  // namespace tavrel::test
