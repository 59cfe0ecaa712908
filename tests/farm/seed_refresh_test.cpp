// The seed refresh: what one sweep sends and pauses, the reading sweep's cells and log, and the
// route of each account's requests.
#include <map>

#include "engine/live_change.h"
#include "farm_fixture.h"
#include "common/tinyproxy.h"

namespace tavrel::test {
namespace {

const std::string kRefresh = "actid=6&flowerid=9999";

class SeedRefresh : public FarmTest {
protected:
    // Only the refresh (no farm passes), so every farm page request is a refresh.
    WorkerLaunchers refreshOnly() {
        WorkerLaunchers l = farmLaunchers();
        l.farmScheduler = nullptr;
        return l;
    }
    // "dir name" of each refresh request, in order.
    std::vector<std::string> refreshes() {
        std::vector<std::pair<std::uint64_t, std::string>> seen;
        for (const char* dir : {"garden", "pig", "ctyc"})
            for (const auto& e : journal().entriesFor(std::string(dir) + "/huaok.asp")) {
                EXPECT_EQ(e.body, kRefresh);
                const std::string target = sim::gbkToUtf8(sim::percentDecode(e.target, false));
                seen.emplace_back(e.seq, std::string(dir) + " " + target.substr(target.find("username=") + 9));
            }
        std::sort(seen.begin(), seen.end());
        std::vector<std::string> out;
        for (auto& [seq, text] : seen) out.push_back(std::move(text));
        return out;
    }
};

TEST_F(SeedRefresh, SweepsSendPerKindAndPause96msPerKind) {
    addAccount(u"hero01", u"pass01", u"", {4, 5, 6});
    addAccount(u"hero02", u"wrong", u"", {4, 5, 6});  // offline: skipped without a pause
    addAccount(u"侠客11", u"pass11", u"", {4, 6});  // no pig farm task: no request, still the pause
    root.flowerPig.refreshSeeds = 1;
    root.flowerPig.refreshPiglets = 1;
    root.flowerPig.refreshHerbSeeds = 1;
    makeEngine(refreshOnly());
    recorder = std::make_unique<PauseRecorder>(engine->clock());
    startFarming(refreshOnly());
    ASSERT_TRUE(journal().waitUntil(
        [](const auto& entries) {
            return std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.body == kRefresh; }) >=
                   25;
        },
        30s));
    logout();
    const std::vector<std::string> sweep = {"garden hero01", "pig hero01", "ctyc hero01", "garden 侠客11",
                                            "ctyc 侠客11"};
    const auto sent = refreshes();
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], sweep[i % sweep.size()]) << i;
    const std::size_t sweeps = (sent.size() + sweep.size() - 1) / sweep.size();
    const std::size_t pauses = pausesOf("seed-refresh", 96ms);
    // Six pauses per sweep; the last sweep may stop anywhere.
    EXPECT_GE(pauses, 6 * (sweeps - 1));
    // (+6: the logout closes the gate before the run ends, so the last requests fail unseen.)
    EXPECT_LE(pauses, 6 * sweeps + 6);
    // The first sweep read the stock, the later ones not.
    const auto lines = logLines(u"刷种子");
    EXPECT_EQ(lines,
              (std::vector<std::u16string>{u"〖hero01〗种子数量:0", u"〖hero01〗猪崽数量:0", u"〖hero01〗药种数量:0",
                                           u"〖侠客11〗种子数量:0", u"〖侠客11〗药种数量:0"}));
}

TEST_F(SeedRefresh, ReadingSweepShowsTheStockOrClearsTheResult) {
    addAccount(u"hero01", u"pass01", u"", {4});
    addAccount(u"hero02", u"pass02", u"", {6});
    root.flowerPig.refreshSeeds = 1;
    root.flowerPig.refreshHerbSeeds = 1;
    pages.herbFarmActionPath = u"ctyc/hua.asp?username=";  // answers without parent.gs
    game().setSeeds("hero01", sim::Farm::Garden, 37);
    startFarming(refreshOnly());
    ASSERT_TRUE(waitForLogText(0, u"种子数量:37"));
    ASSERT_TRUE(journal().waitUntil(
        [](const auto& entries) {
            return std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.body == kRefresh; }) >= 4;
        },
        30s));
    EXPECT_EQ(host->cell(0, ids::kColumnTime).size(), 8u);
    EXPECT_EQ(rt(0).lastResult.get(), u"");
    // hero02's page had no stock: its cells keep the login's texts, its result is cleared.
    EXPECT_EQ(host->cell(1, ids::kColumnLog), u"登陆:成功");
    EXPECT_EQ(rt(1).lastResult.get(), u"");
    logout();
    EXPECT_EQ(logLines(u"刷种子"), std::vector<std::u16string>{u"〖hero01〗种子数量:37"});
}

TEST_F(SeedRefresh, NobodyToRefreshPausesASecondPerSweep) {
    addAccount(u"hero01", u"pass01", u"", {5});
    root.flowerPig.refreshSeeds = 1;  // hero01 has no garden task
    makeEngine(refreshOnly());
    recorder = std::make_unique<PauseRecorder>(engine->clock());
    startFarming(refreshOnly());
    ASSERT_TRUE(waitFor([&] { return pausesOf("seed-refresh", 1000ms) >= 3; }));
    logout();
    // Three kind pauses, then the idle second; the logout may end a sweep anywhere.
    const std::size_t idle = pausesOf("seed-refresh", 1000ms);
    EXPECT_GE(pausesOf("seed-refresh", 96ms), 3 * idle);
    EXPECT_LE(pausesOf("seed-refresh", 96ms), 3 * idle + 3);
    EXPECT_TRUE(refreshes().empty());
}

// Requests travel over the account's own group, as its login and cookie did: with two accounts
// per address and three proxies, accounts 0-1 go through the first, 2-3 the second, 4 the third
// (by the undivided index, accounts 1 to 3 would have gone through another proxy than their login).
TEST_F(SeedRefresh, RequestsUseTheAccountsGroup) {
    TinyProxy first("proxyone");
    TinyProxy second("proxytwo");
    TinyProxy third("proxythree");
    ASSERT_TRUE(first.running() && second.running() && third.running()) << "tinyproxy did not start";
    root.proxySetting.useProxy = 1;
    root.proxySetting.accountsPerIp = u"2";
    root.proxySetting.proxies = {fromUtf8(first.address()), fromUtf8(second.address()), fromUtf8(third.address())};
    for (const char16_t* name : {u"hero01", u"hero02", u"hero03", u"hero04", u"hero05"}) {
        const std::u16string n = name;
        addAccount(n, u"pass" + n.substr(4), u"", {4});
    }
    root.flowerPig.refreshSeeds = 1;
    startFarming(refreshOnly());
    // A reading sweep and at least one that does not read, for every account.
    ASSERT_TRUE(journal().waitUntil(
        [](const auto& entries) {
            return std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.body == kRefresh; }) >=
                   10;
        },
        30s));
    logout();
    const std::map<std::string, std::string> expected = {{"hero01", "proxyone"},
                                                         {"hero02", "proxyone"},
                                                         {"hero03", "proxytwo"},
                                                         {"hero04", "proxytwo"},
                                                         {"hero05", "proxythree"}};
    std::map<std::string, std::string> cookieOwner;
    for (std::size_t i = 0; i < root.accounts.size(); ++i)
        cookieOwner[toUtf8(rt(i).cookie.get())] = toUtf8(root.accounts[i].name);
    const auto via = [](const sim::JournalEntry& e) {
        const std::string v = e.header("Via");
        for (const char* name : {"proxyone", "proxytwo", "proxythree"})
            if (v.find(name) != std::string::npos) return std::string(name);
        return v.empty() ? std::string("direct") : v;
    };
    std::map<std::string, int> refreshed;
    for (const auto& e : journal().entries()) {
        std::string account;
        if (e.path == "exit.asp") continue;  // the logout's exit request goes direct
        if (e.path == "login.asp") {
            account = e.body.substr(5, e.body.find('&') - 5);
        } else if (const auto owner = cookieOwner.find(e.header("Cookie")); owner != cookieOwner.end()) {
            account = owner->second;
        } else {
            continue;  // the engine's own requests
        }
        EXPECT_EQ(via(e), expected.at(account)) << e.method << " " << e.path << " " << account;
        if (e.body == kRefresh) {
            const std::string target = e.target;
            EXPECT_EQ(target.substr(target.find("username=") + 9), account);
            ++refreshed[account];
        }
    }
    for (const auto& [account, proxy] : expected) EXPECT_GE(refreshed[account], 2) << account;
}

// An account added while the refresh runs is refreshed from its first sweep after its login, as
// the work job and the farm scheduler serve accounts added live.
TEST_F(SeedRefresh, AnAccountAddedLiveIsRefreshed) {
    addAccount(u"hero01", u"pass01", u"", {4});
    root.flowerPig.refreshSeeds = 1;
    startFarming(refreshOnly());
    ASSERT_TRUE(waitFor([&] { return !farmRequests("garden", "hero01").empty(); }));
    const LiveResult added = engine->addAccount(CAcc{.name = u"hero02", .password = u"pass02", .taskIds = {4}});
    ASSERT_TRUE(added.ok) << added.reason;
    engine->onTimer(ids::kPassTimer);  // logs hero02 in (the refresh keeps the engine busy)
    EXPECT_TRUE(waitFor([&] { return engine->accountOnline(1) && farmRequests("garden", "hero02").size() >= 2; }));
    for (const auto& e : farmRequests("garden", "hero02")) EXPECT_EQ(e.body, kRefresh);
}

}  // namespace
}  // namespace tavrel::test
