// Failing farm requests: four attempts per harvest or planting, replanting that gives up, and a
// pass whose run ends in the middle.
#include <atomic>
#include <future>
#include <optional>

#include "farm_fixture.h"

namespace tavrel::test {
namespace {

using sim::Farm;
using sim::FaultKind;

const std::string kRead = "actid=-1&flowerid=-1";
std::string act(int actid, int position) {
    return "actid=" + std::to_string(actid) + "&flowerid=" + std::to_string(position);
}

TEST_F(FarmTest, FailingRequestsAreTriedFourTimes) {
    addAccount(u"hero01", u"pass01", u"", {4});
    root.flowerPig.plotCount = u"3";
    root.flowerPig.exchangeTypes = {u"丹思"};
    game().setPlot("hero01", Farm::Garden, 0, {100, 0, 0});
    game().setPlot("hero01", Farm::Garden, 1, {100, 1, 0});
    game().setSeeds("hero01", Farm::Garden, 9);
    sim().addFault("garden/huaok.asp", {.kind = FaultKind::Garbage, .bodyContains = act(5, 0)});
    sim().addFault("garden/huaok.asp", {.kind = FaultKind::Garbage, .times = 2, .bodyContains = act(6, 1)});
    sim().addFault("garden/huaok.asp", {.kind = FaultKind::Garbage, .bodyContains = act(7, 1)});
    startFarming();
    ASSERT_TRUE(waitForLogText(0, u"花园:操作完成"));
    // The failing requests never reach the game, so the journal sees them only on the wire.
    EXPECT_EQ(bodies(farmRequests("garden", "hero01")),
              (std::vector<std::string>{kRead, act(5, 0), act(5, 0), act(5, 0), act(5, 0), act(6, 1), act(6, 1),
                                        act(6, 1), act(7, 0), act(7, 1), act(7, 1), act(7, 1), act(7, 1), act(7, 2)}));
}

// An exchange counts its three seeds only when the game took it (its answer shows more seeds):
// a failed or refused exchange leaves the purchase to cover the plot.
struct ExchangeCase {
    const char* name;
    std::optional<sim::Fault> fault;
    std::string buy;  // the purchase, "" for none
};

class ExchangeOutcome : public FarmTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(ExchangeOutcome, CountsSeedsOnlyForAnAcceptedExchange) {
    const ExchangeCase& c = GetParam();
    addAccount(u"hero01", u"pass01", u"", {4});
    CFlowerPig& f = root.flowerPig;
    f.plotCount = u"2";
    f.exchangeTypes = {u"丹思"};
    f.buySeeds = 1;
    f.seedPrice = u"20";
    game().setPlot("hero01", Farm::Garden, 0, {100, 1, 0});
    game().setGold("hero01", 1000);
    if (c.fault) sim().addFault("garden/huaok.asp", *c.fault);
    startFarming();
    ASSERT_TRUE(waitForLogText(0, u"花园:操作完成"));
    std::vector<std::string> buys;
    for (const auto& e : journal().entriesFor("garden/buyzz.asp")) buys.push_back(e.target);
    EXPECT_EQ(buys, c.buy.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.buy});
}

INSTANTIATE_TEST_SUITE_P(
    Farm, ExchangeOutcome,
    ::testing::Values(ExchangeCase{"Accepted", std::nullopt, ""},
                      ExchangeCase{"FailedFourTimes", sim::Fault{.kind = FaultKind::Garbage, .bodyContains = act(6, 0)},
                                   "/garden/buyzz.asp?sl=2"},
                      ExchangeCase{"Refused",
                                   sim::Fault{.kind = FaultKind::Canned,
                                              .body = "<script>parent.gs(0);</script><p>还没有成熟，不能兑换。</p>",
                                              .bodyContains = act(6, 0)},
                                   "/garden/buyzz.asp?sl=2"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a discovered farm page the kind is skipped: no request (before, the pass posted the
// account's name to the site root every interval), and the row says so once.
TEST_F(FarmTest, AMissingFarmPageIsSkippedAndSaidOnce) {
    addAccount(u"hero01", u"pass01", u"", {4, 5});
    pages.gardenActionPath.clear();
    root.flowerPig.checkInterval = u"5";  // a sweep every 300 ms here
    root.flowerPig.plotCount = u"1";
    recordPauses();
    startFarming();
    ASSERT_TRUE(waitForLogText(0, u"猪场:操作完成"));
    ASSERT_TRUE(waitFor([&] { return recorder->count("farm-scheduler", 300'000ms) >= 3; }));
    EXPECT_EQ(cellCount(0, u"花园:未找到农场页面,跳过"), 1);
    EXPECT_EQ(countPath("hero01"), 0u);
    EXPECT_EQ(journal().entriesFor("garden/huaok.asp").size(), 0u);
}

// One failed read of the garden's entry page at the discovery: a later login pass looks for it
// again, and the garden is tended from then on; with nothing missing, later passes read nothing.
TEST_F(FarmTest, WhatTheDiscoveryMissedIsLookedForAtALaterPass) {
    addAccount(u"hero01", u"pass01", u"", {4});
    root.flowerPig.checkInterval = u"5";
    root.flowerPig.plotCount = u"1";
    sim().setFault("garden/hua.asp", {.kind = FaultKind::BadGateway, .times = 1});
    startFarming(workerLaunchers());
    ASSERT_TRUE(waitForLogText(0, u"花园:未找到农场页面,跳过"));
    EXPECT_EQ(journal().entriesFor("garden/huaok.asp").size(), 0u);

    engine->onTimer(ids::kPassTimer);
    ASSERT_TRUE(waitForLogText(0, u"花园:操作完成"));
    EXPECT_EQ(run().discovered()->gardenActionPath, u"garden/huaok.asp?username=");
    EXPECT_EQ(countPath("garden/hua.asp"), 2u);
    EXPECT_EQ(cellCount(0, u"花园:未找到农场页面,跳过"), 1);

    const auto passes = run().counters.passes().count;
    engine->onTimer(ids::kPassTimer);
    ASSERT_TRUE(waitFor([&] { return run().counters.passes().count > passes; }));
    EXPECT_EQ(countPath("garden/hua.asp"), 2u);
}

// The game stops answering the farm: each sweep's pass fails its read until the back-off sets
// in. The pass waits it out before it takes the account's farm token, not while it holds it (the
// token would keep every other farm pass of the account waiting as long).
TEST_F(FarmTest, APassBacksOffBeforeItTakesTheFarmTokenNotWhileHoldingIt) {
    addAccount(u"hero01", u"pass01", u"", {4});
    root.flowerPig.checkInterval = u"5";
    root.flowerPig.plotCount = u"1";
    sim().setFault("garden/huaok.asp", {.kind = FaultKind::Garbage});
    recordPauses();
    const auto tokenFree = std::make_shared<std::promise<bool>>();
    const auto account = std::make_shared<std::atomic<AccountRuntime*>>(nullptr);
    // Runs on the engine's loop, where the token lives, as the first back-off pause begins.
    recorder->onceAt(ConnectionHealth::kFirstPause, [tokenFree, account] {
        AccountRuntime* a = account->load();
        tokenFree->set_value(a != nullptr && a->farmActionFree.isFree());
    });
    auto verdict = tokenFree->get_future();
    startFarming();
    account->store(&rt(0));
    ASSERT_EQ(verdict.wait_for(60s), std::future_status::ready) << "no back-off within a minute";
    EXPECT_TRUE(verdict.get());
    EXPECT_GE(journal().entriesFor("garden/huaok.asp").size(), ConnectionHealth::kFreeFailures);
}

TEST_F(FarmTest, ReplantingStopsWhenEveryPlantingFails) {
    CAcc& hero = addAccount(u"hero01", u"pass01", u"", {4});
    hero.customGarden = 1;
    hero.gardenLayout = {u"1", u"1"};
    root.flowerPig.plotCount = u"2";
    game().setPlot("hero01", Farm::Garden, 0, {5, 0, 0});
    game().setPlot("hero01", Farm::Garden, 1, {5, 0, 0});
    game().setSeeds("hero01", Farm::Garden, 9);
    sim().addFault("garden/huaok.asp", {.kind = FaultKind::Garbage, .bodyContains = "actid=7"});
    startFarming();
    ASSERT_TRUE(waitForLogText(0, u"花园:操作完成"));
    std::vector<std::string> expected = {kRead, kRead};
    for (int p : {0, 1})
        for (int i = 0; i < 4; ++i) expected.push_back(act(7, p));
    EXPECT_EQ(bodies(farmRequests("garden", "hero01")), expected);
}

TEST_F(FarmTest, UnreadableReplantingPageIsRetriedThreeTimes) {
    CAcc& hero = addAccount(u"hero01", u"pass01", u"", {4});
    hero.customGarden = 1;
    root.flowerPig.plotCount = u"1";
    game().setSeeds("hero01", Farm::Garden, 9);
    // Holds the first planting long enough to make every later page read fail.
    sim().addFault("garden/huaok.asp", {.delay = 300ms, .times = 1, .bodyContains = act(7, 0)});
    startFarming();
    ASSERT_TRUE(waitFor([&] { return farmRequests("garden", "hero01").size() >= 2; }));
    sim().addFault("garden/huaok.asp", {.kind = FaultKind::Garbage, .bodyContains = kRead});
    ASSERT_TRUE(waitForLogText(0, u"花园:操作完成"));
    EXPECT_EQ(bodies(farmRequests("garden", "hero01")),
              (std::vector<std::string>{kRead, act(7, 0), kRead, "actid=7&flowerid=9999", kRead,
                                        "actid=7&flowerid=9999", kRead, "actid=7&flowerid=9999", kRead}));
}

// A pass whose run ends while it harvests writes the lines it has, and nothing else.
TEST_F(FarmTest, AStalePassWritesItsLogAsFarAsItGotAndNoCell) {
    addAccount(u"hero01", u"pass01", u"", {4});
    root.flowerPig.plotCount = u"2";
    root.flowerPig.buySeeds = 1;
    root.flowerPig.seedPrice = u"20";
    game().setPlot("hero01", Farm::Garden, 0, {100, 0, 0});
    sim().addFault("garden/huaok.asp", {.delay = 300ms, .bodyContains = act(5, 0)});
    startFarming();
    ASSERT_TRUE(waitFor([&] { return farmRequests("garden", "hero01").size() >= 2; }));
    logout();
    EXPECT_EQ(host->cell(0, ids::kColumnLog), u"退出江湖:完成");
    EXPECT_EQ(rt(0).lastResult.get(), u"");
    EXPECT_EQ(farmLog(u"花园"), (std::vector<std::u16string>{u"〖hero01〗花园:位置0:扶郎,100成熟度｜位置1:空,0成熟度｜",
                                                             u"〖hero01〗花园:当前种子数:0｜当前空地数:2", u""}));
    EXPECT_EQ(countPath("chat/ZHUANGT.asp"), 0u);
    EXPECT_EQ(bodies(farmRequests("garden", "hero01")), (std::vector<std::string>{kRead, act(5, 0)}));
}

}  // namespace
}  // namespace tavrel::test
