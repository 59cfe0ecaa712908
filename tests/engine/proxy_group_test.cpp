// Account groups over proxies: with two accounts per address, accounts 0-1 travel through the
// first proxy and 2-3 through the second; the engine's own requests, self-rescue, revive and the
// exit request go direct.
#include <fstream>
#include <map>

#include "engine_fixture.h"
#include "common/tinyproxy.h"

namespace tavrel::test {
namespace {

// Which proxy carried a request: its Via name, or "direct".
std::string route(const sim::JournalEntry& e) {
    const std::string via = e.header("Via");
    if (via.empty()) return "direct";
    if (via.find("proxyone") != std::string::npos) return "proxyone";
    if (via.find("proxytwo") != std::string::npos) return "proxytwo";
    return "other";
}

TEST_F(EngineTest, GroupsOfTwoTravelOverTheirProxies) {
    TinyProxy first("proxyone");
    TinyProxy second("proxytwo");
    ASSERT_TRUE(first.running() && second.running()) << "tinyproxy did not start";
    root.proxySetting.useProxy = 1;
    root.proxySetting.accountsPerIp = u"2";
    root.proxySetting.proxies = {fromUtf8(first.address()), fromUtf8(second.address())};
    root.parameter.selfRescueEnabled = 1;
    root.parameter.reviveEnabled = 1;
    for (const char16_t* name : {u"hero01", u"hero02", u"hero03", u"hero04", u"hero05"}) {
        const std::u16string n = name;
        addAccount(n, u"pass" + n.substr(4));
    }
    startFirstPass();
    EXPECT_EQ(run().accountGroupSize, 2);
    const std::u16string firstCookie = rt(2).cookie.get();
    game().dropSessions("hero03");
    runPass();
    logout();
    // The exit requests are done once sent: the game may take the last one a moment later.
    ASSERT_TRUE(waitForRequests("exit.asp", 5));

    const std::map<std::string, std::string> expected = {{"hero01", "proxyone"},
                                                         {"hero02", "proxyone"},
                                                         {"hero03", "proxytwo"},
                                                         {"hero04", "proxytwo"},
                                                         {"hero05", "proxytwo"}};
    // Login posts by the account they carry, everything else by its cookie.
    std::map<std::string, std::string> cookieOwner = {{toUtf8(firstCookie), "hero03"}};
    for (std::size_t i = 0; i < root.accounts.size(); ++i)
        cookieOwner[toUtf8(rt(i).cookie.get())] = toUtf8(root.accounts[i].name);
    int checked = 0;
    for (const auto& e : journal().entries()) {
        if (e.path == "index.asp" || e.path.rfind("yamen/", 0) == 0 || e.path == "exit.asp") {
            EXPECT_EQ(route(e), "direct") << e.path;
            continue;
        }
        std::string account;
        if (e.path == "login.asp") {
            account = e.body.substr(5, e.body.find('&') - 5);
        } else {
            const auto owner = cookieOwner.find(e.header("Cookie"));
            ASSERT_NE(owner, cookieOwner.end()) << e.path;
            account = owner->second;
        }
        EXPECT_EQ(route(e), expected.at(account)) << e.method << " " << e.path << " " << account;
        ++checked;
    }
    // 5 logins and chat-room pages, 5 save points, hero03's second login and chat-room page.
    EXPECT_EQ(checked, 17);
    EXPECT_EQ(countPath("yamen/closeok.asp"), 6u);
    EXPECT_EQ(countPath("exit.asp"), 5u);
}

// The pool file of the folder adds connections after the settings' proxies: with one account per
// address, account k travels over connection min(k + 1, n).
TEST_F(EngineTest, ThePoolFollowsTheSettingsProxies) {
    const std::uint16_t settingsProxy = sim().addProxy({});
    const std::uint16_t poolSocks = sim().addProxy({.kind = sim::ProxyKind::Socks5, .user = "u", .password = "p,w"});
    const std::uint16_t poolHttp = sim().addProxy({.user = "v", .password = "x:y"});
    ASSERT_TRUE(settingsProxy && poolSocks && poolHttp);
    const auto at = [](std::uint16_t p) { return "127.0.0.1:" + std::to_string(p); };
    // Typed by hand: passwords in the clear are taken as they are.
    proxyPoolFolder = folder;
    std::ofstream(folder / "TavrelProxies.txt")
        << "# pool\nsocks5://u:p%2Cw@" << at(poolSocks) << "\nhttp://v:x%3Ay@" << at(poolHttp) << "\n";
    root.proxySetting.useProxy = 1;
    root.proxySetting.accountsPerIp = u"1";
    root.proxySetting.proxies = {fromUtf8(at(settingsProxy))};
    for (const char16_t* name : {u"hero01", u"hero02", u"hero03", u"hero04"}) {
        const std::u16string n = name;
        addAccount(n, u"pass" + n.substr(4));
    }
    startFirstPass();
    ASSERT_EQ(run().connection->size(), 4u);
    EXPECT_EQ(run().connection->displayName(2), "socks5://u@" + at(poolSocks));
    const std::map<std::string, std::uint16_t> expected = {
        {"hero01", settingsProxy}, {"hero02", poolSocks}, {"hero03", poolHttp}, {"hero04", poolHttp}};
    std::map<std::string, std::uint16_t> carried;
    for (const auto& e : journal().entries()) {
        if (e.path == "index.asp") {
            EXPECT_EQ(e.proxyPort, 0);
        }
        if (e.path == "login.asp") carried[e.body.substr(5, e.body.find('&') - 5)] = e.proxyPort;
    }
    EXPECT_EQ(carried, expected);
}

TEST_F(EngineTest, ABadPoolFileStopsTheStartUntilItIsMended) {
    proxyPoolFolder = folder;
    proxyPoolFolder = folder;
    std::ofstream(folder / "TavrelProxies.txt") << "http://127.0.0.1:3128\nsocks4://127.0.0.1:1080\n";
    root.proxySetting.useProxy = 1;
    root.proxySetting.accountsPerIp = u"1";
    addAccount(u"hero01", u"pass01");
    makeEngine();
    engine->startEngine();
    ASSERT_TRUE(engine->waitIdle(60s));
    ASSERT_EQ(host->messages().size(), 1u);
    const std::string message = toUtf8(host->messages().front());
    EXPECT_TRUE(message.starts_with("读取代理池失败，程序终止！")) << message;
    EXPECT_NE(message.find("TavrelProxies.txt:2: unknown scheme \"socks4\""), std::string::npos) << message;
    EXPECT_EQ(engine->runState(), nullptr);
    EXPECT_EQ(countPath("index.asp"), 0u);

    // Mended, the next start reads it again: one pool proxy after none of the settings.
    const std::uint16_t proxy = sim().addProxy({.kind = sim::ProxyKind::Socks5});
    std::ofstream(folder / "TavrelProxies.txt", std::ios::trunc) << "socks5://127.0.0.1:" << proxy << "\n";
    engine->startEngine();
    ASSERT_TRUE(waitFor([&] { return engine->running(); }, 60s));
    EXPECT_EQ(host->messages().size(), 1u);
    EXPECT_EQ(run().connection->size(), 2u);
    const auto logins = journal().entriesFor("login.asp");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].proxyPort, proxy);
}

// The runner choices reach each run through its plan: read from the file at every start (a bad
// file stops the start with the line that is wrong), and switched on for every run by the options.
TEST_F(EngineTest, TheChoicesFileIsReadAtEveryStart) {
    choicesFolder = folder;
    addAccount(u"hero01", u"pass01");
    const auto choose = [&](const std::string& text) {
        std::ofstream(folder / "TavrelChoices.txt", std::ios::trunc) << text;
    };
    makeEngine();
    EXPECT_EQ(engine->choices(), RunChoices{});
    choose("walks_per_address=1\nfailover=0\n");
    EXPECT_EQ(engine->choices(), RunChoices{.walksPerAddress = true});
    startFirstPass();
    EXPECT_EQ(run().plan().choices, RunChoices{.walksPerAddress = true});
    // Changed while the run goes on: the run keeps what it started with, the next start takes it.
    choose("failover=1\n");
    EXPECT_EQ(engine->choices(), RunChoices{.walksPerAddress = true});
    logout();
    EXPECT_EQ(engine->choices(), RunChoices{.failover = true});
    startFirstPass();
    EXPECT_EQ(run().plan().choices, RunChoices{.failover = true});
    logout();

    choose("failover=1\nwalks_per_address=maybe\n");
    host->clear();
    engine->startEngine();
    ASSERT_TRUE(engine->waitIdle(60s));
    ASSERT_EQ(host->messages().size(), 1u);
    const std::string message = toUtf8(host->messages().front());
    EXPECT_TRUE(message.starts_with("读取运行选项失败，程序终止！")) << message;
    EXPECT_NE(message.find("TavrelChoices.txt:2: walks_per_address takes 1 or 0, not \"maybe\""), std::string::npos)
        << message;
    EXPECT_EQ(engine->runState(), nullptr);
}

TEST_F(EngineTest, TheOptionsSwitchAChoiceOnWhateverTheFileSays) {
    choicesFolder = folder;
    std::ofstream(folder / "TavrelChoices.txt") << "walks_per_address=0\nfailover=0\n";
    failover = true;
    addAccount(u"hero01", u"pass01");
    startFirstPass();
    EXPECT_EQ(run().plan().choices, RunChoices{.failover = true});
}

}  // namespace
}  // namespace tavrel::test
