// Account groups over proxies: with two accounts per address, accounts 0-1 travel through the
// first proxy and 2-3 through the second; the engine's own requests, self-rescue, revive and the
// exit request go direct.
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

}  // namespace
}  // namespace tavrel::test
