// Farm passes against the simulator: a whole pass step by step, the harvest modes, plotCount,
// unnamed types and short layouts.
#include "farm_fixture.h"
#include "farm/farm_pass.h"

namespace tavrel::test {
namespace {

using sim::Farm;

const std::string kRead = "actid=-1&flowerid=-1";
std::string act(int actid, int position) {
    return "actid=" + std::to_string(actid) + "&flowerid=" + std::to_string(position);
}

TEST_F(FarmTest, WholeGardenPassInCardMode) {
    CAcc& hero = addAccount(u"hero01", u"pass01", u"", {4});
    hero.customGarden = 1;
    hero.gardenLayout = {u"-1", u"-1", u"-1", u"-1", u"2", u"3", u"7"};
    CFlowerPig& f = root.flowerPig;
    f.exchangeTypes = {u"丹思"};
    f.useCards = 1;
    f.flowerCardName = u"种花卡";
    f.flowerCardCount = u"2";
    f.exchangeGoldCard = 1;
    f.exchangeMode = 0;
    f.coinsPerGoldCard = u"50";
    f.buySeeds = 1;
    f.seedPrice = u"2";
    f.seedCardName = u"种子卡";
    f.seedsPerCard = u"4";
    f.pawnEnabled = 1;
    f.pawnItems = {u"铁剑", u" 布衣 ", u"", u"木盾"};
    cardMode();
    game().setPlot("hero01", Farm::Garden, 0, {100, 0, 0});
    game().setPlot("hero01", Farm::Garden, 1, {100, 1, 0});
    game().setPlot("hero01", Farm::Garden, 2, {50, 2, 2});
    game().setPlot("hero01", Farm::Garden, 3, {40, 3, 5});
    game().setPlot("hero01", Farm::Garden, 4, {10, 4, 0});
    game().setGoldCards("hero01", 0);
    // The planting plants 0, 1, 5, 6; replanting then gives 4 a wrong type first.
    game().setPlantQueue("hero01", Farm::Garden, {0, 1, 2, 3, 3, 3, 2});
    startFarming();
    ASSERT_TRUE(waitForLogText(0, u"花园:操作完成"));

    EXPECT_EQ(bodies(farmRequests("garden", "hero01")),
              (std::vector<std::string>{kRead, act(2, 2),  // read, care
                                        act(5, 0), act(6, 1),  // harvest, exchange
                                        act(7, 0), act(7, 1), act(7, 5), act(7, 6),  // plant
                                        kRead, act(7, 4), act(7, 5),  // replant
                                        kRead, act(7, 4), kRead}));
    // Pawn with the pawnshop as Referer, purse, exchange, card purchase.
    const auto cookie = rt(0).cookie.get();
    std::vector<std::string> shop;
    for (const auto& e : requestsWithCookie(cookie))
        if (e.path.find("huaok.asp") == std::string::npos)
            shop.push_back(e.method + " " + sim::gbkToUtf8(sim::percentDecode(e.target, false)));
    EXPECT_EQ(shop, (std::vector<std::string>{"GET /chat/jhlt.asp", "GET /hcjs/jhjs/dan.asp",
                                              "GET /hcjs/jhjs/dang.asp?wp=铁剑&id=4",
                                              "GET /hcjs/jhjs/dang.asp?wp=布衣&id=1", "GET /chat/ZHUANGT.asp",
                                              "POST /jhsc/jhscok.asp", "GET /hcjs/card/buycard.asp?id=1&sl=1",
                                              "POST /chat/talk.asp", "POST /chat/talk.asp", "POST /chat/talk.asp"}));
    for (const auto& e : journal().entriesFor("hcjs/jhjs/dang.asp"))
        EXPECT_EQ(e.header("Referer"), "http://game.example.com/hcjs/jhjs/dan.asp");
    EXPECT_EQ(journal().entriesFor("jhsc/jhscok.asp").at(0).body, "num=2&Submit=%CC%E1%BD%BB&id=12&max=9999");
    std::vector<std::string> said;
    for (const auto& line : game().chatLines()) {
        EXPECT_TRUE(line.accepted) << line.sy;
        said.push_back(line.sy);
    }
    EXPECT_EQ(said, (std::vector<std::string>{"/用卡$种子卡", "/用卡$种花卡", "/用卡$种花卡"}));

    // The game's side: plots of the wanted types, seeds used up, items pawned.
    const auto garden = game().account("hero01").farms[0];
    EXPECT_EQ(garden.seeds, 0);
    std::vector<int> types;
    for (const auto& p : garden.plots) types.push_back(p.ripeness > 0 ? p.type : -1);
    EXPECT_EQ(types, (std::vector<int>{0, 1, 2, 3, 2, 3, 3}));
    EXPECT_EQ(game().account("hero01").items.count("铁剑"), 0u);

    const std::u16string report =
        u"位置0:扶郎,100成熟度｜位置1:丹思,100成熟度｜位置2:玫瑰,50成熟度｜位置3:牡丹,40成熟度｜位置4:百合,10成熟度｜"
        u"位置5:空,0成熟度｜位置6:空,0成熟度｜";
    EXPECT_EQ(farmLog(u"花园"), (std::vector<std::u16string>{
                                    u"〖hero01〗花园:" + report,
                                    u"〖hero01〗花园:当前种子数:0｜当前空地数:4",
                                    u"",
                                    u"〖hero01〗当出物品:dang.asp?wp=铁剑&id=4",
                                    u"〖hero01〗当出物品:dang.asp?wp=布衣&id=1",
                                    u"〖hero01〗当前金币数:1060｜当前金卡数:0｜兑换金卡数:2｜购买种子卡数:1",
                                }));
    EXPECT_EQ(rt(0).lastResult.get(), report);
    EXPECT_EQ(host->cell(0, ids::kColumnTime).size(), 8u);
}

// One pass of a shape: plots, settings, and what it sends and writes.
struct PassCase {
    const char* name;
    int harvestMode;
    std::u16string plotCount;
    std::vector<sim::PlotSetup> plots;  // others empty
    int seeds;
    std::vector<std::string> requests;  // garden page bodies
    bool logWritten;
    std::u16string report;
};

class PassShapes : public FarmTest, public ::testing::WithParamInterface<PassCase> {};

TEST_P(PassShapes, SendsAndReports) {
    const PassCase& c = GetParam();
    addAccount(u"hero01", u"pass01", u"", {4});
    root.flowerPig.harvestMode = c.harvestMode;
    root.flowerPig.plotCount = c.plotCount;
    root.flowerPig.exchangeTypes = {u"9", u"扶郎x"};
    for (const auto& p : c.plots) game().setPlot("hero01", Farm::Garden, p.position, {p.ripeness, p.type, p.care});
    game().setSeeds("hero01", Farm::Garden, c.seeds);
    startFarming();
    ASSERT_TRUE(waitForLogText(0, u"花园:操作完成"));
    EXPECT_EQ(bodies(farmRequests("garden", "hero01")), c.requests);
    EXPECT_EQ(logExists(u"花园"), c.logWritten);
    EXPECT_EQ(rt(0).lastResult.get(), c.report);
}

const std::u16string kEmpty7 =
    u"位置0:空,0成熟度｜位置1:空,0成熟度｜位置2:空,0成熟度｜位置3:空,0成熟度｜位置4:空,0成熟度｜"
    u"位置5:空,0成熟度｜位置6:空,0成熟度｜";

INSTANTIATE_TEST_SUITE_P(
    Farm, PassShapes,
    ::testing::Values(
        // 统一收获 with a plot at 99: nothing harvested or planted, no log.
        PassCase{"AllTogetherWaits",
                 1,
                 u"3",
                 {{0, 99, 0, 0}, {1, 100, 1, 0}},
                 5,
                 {kRead},
                 false,
                 u"位置0:扶郎,99成熟度｜位置1:丹思,100成熟度｜位置2:空,0成熟度｜"},
        // 统一收获 with every plot ripe or empty: harvest and plant.
        PassCase{"AllTogetherRipe",
                 1,
                 u"3",
                 {{0, 100, 0, 0}, {1, 100, 1, 0}},
                 5,
                 {kRead, act(5, 0), act(5, 1), act(7, 0), act(7, 1), act(7, 2)},
                 true,
                 u"位置0:扶郎,100成熟度｜位置1:丹思,100成熟度｜位置2:空,0成熟度｜"},
        PassCase{"AllTogetherEmpty",
                 1,
                 u"7",
                 {},
                 9,
                 {kRead, act(7, 0), act(7, 1), act(7, 2), act(7, 3), act(7, 4), act(7, 5), act(7, 6)},
                 true,
                 kEmpty7},
        // 不收获 with any occupied plot: not even the empty plots are planted.
        PassCase{"NoHarvestOccupied",
                 2,
                 u"3",
                 {{2, 100, 1, 0}},
                 5,
                 {kRead},
                 false,
                 u"位置0:空,0成熟度｜位置1:空,0成熟度｜位置2:丹思,100成熟度｜"},
        PassCase{"NoHarvestEmpty",
                 2,
                 u"2",
                 {},
                 5,
                 {kRead, act(7, 0), act(7, 1)},
                 true,
                 u"位置0:空,0成熟度｜位置1:空,0成熟度｜"},
        // Care only for states 1 to 4.
        PassCase{"CareStates",
                 0,
                 u"6",
                 {{0, 50, 0, 1}, {1, 50, 0, 4}, {2, 50, 0, 5}, {3, 50, 0, 0}, {4, 50, 0, 3}, {5, 50, 0, 2}},
                 0,
                 {kRead, act(1, 0), act(4, 1), act(3, 4), act(2, 5)},
                 true,
                 u"位置0:扶郎,50成熟度｜位置1:扶郎,50成熟度｜位置2:扶郎,50成熟度｜位置3:扶郎,50成熟度｜"
                 u"位置4:扶郎,50成熟度｜位置5:扶郎,50成熟度｜"},
        // plotCount ends the scan at that position.
        PassCase{"PlotCountThree",
                 0,
                 u"3",
                 {{3, 100, 0, 0}, {4, 50, 0, 2}},
                 9,
                 {kRead, act(7, 0), act(7, 1), act(7, 2)},
                 true,
                 u"位置0:空,0成熟度｜位置1:空,0成熟度｜位置2:空,0成熟度｜"},
        PassCase{"PlotCountZero", 0, u"0", {{0, 100, 0, 0}}, 9, {kRead}, true, u""},
        // A type without a name shows its number and is harvested, not exchanged, even when
        // the number is listed among the exchange types.
        PassCase{
            "UnnamedType", 0, u"1", {{0, 100, 9, 0}}, 0, {kRead, act(5, 0), act(7, 0)}, true, u"位置0:9,100成熟度｜"}),
    [](const auto& info) { return std::string(info.param.name); });

// A pawnshop at the site root has an empty folder: its links are followed from the root.
TEST_F(FarmTest, APawnshopAtTheSiteRootStillPawns) {
    addAccount(u"hero01", u"pass01", u"", {6});
    CFlowerPig& f = root.flowerPig;
    f.plotCount = u"0";
    f.pawnEnabled = 1;
    f.pawnItems = {u"铁剑"};
    f.pawnPage = kSite + u"dan.asp";
    pages.pawnDirectory.clear();
    game().setPage("dan.asp", "<a href=\"dang.asp?wp=铁剑&id=4\">当光</a>");
    startFarming();
    ASSERT_TRUE(waitForLogText(0, u"药场:操作完成"));
    const auto pawned = journal().entriesFor("dang.asp");
    ASSERT_EQ(pawned.size(), 1u);
    EXPECT_EQ(sim::gbkToUtf8(sim::percentDecode(pawned[0].target, false)), "/dang.asp?wp=铁剑&id=4");
    EXPECT_EQ(pawned[0].header("Referer"), "http://game.example.com/dan.asp");
}

// A page the pass could not read: nothing done, and the row says so instead of 操作完成.
TEST_F(FarmTest, UnreadablePageReportsFailureAndSendsNothing) {
    addAccount(u"hero01", u"pass01", u"", {4});
    pages.gardenActionPath = u"garden/hua.asp?username=";  // the entry page: no parent.gs
    startFarming();
    ASSERT_TRUE(waitForLogText(0, u"花园:读取农场页面失败"));
    EXPECT_EQ(journal().entriesFor("garden/hua.asp").size(), 1u);
    EXPECT_EQ(rt(0).lastResult.get(), u"花园异常");
    EXPECT_FALSE(logExists(u"花园"));
}

// Replanting keeps to the layout: a short layout counts its missing entries as -1, an entry
// below -1 as -1, an entry past the type names leaves the plot alone.
TEST_F(FarmTest, ReplantingFollowsTheLayout) {
    CAcc& hero = addAccount(u"hero01", u"pass01", u"", {5});
    hero.customPigFarm = 1;
    hero.pigFarmLayout = {u"2", u"-7", u"3", u"abc"};
    root.flowerPig.plotCount = u"6";
    game().setPlot("hero01", Farm::PigFarm, 0, {5, 0, 0});  // wants 2
    game().setPlot("hero01", Farm::PigFarm, 1, {5, 0, 0});  // "-7": any
    game().setPlot("hero01", Farm::PigFarm, 2, {5, 0, 0});  // 3 is past the names: left
    game().setPlot("hero01", Farm::PigFarm, 3, {14, 1, 0});  // "abc": type 0
    game().setPlot("hero01", Farm::PigFarm, 4, {3, 1, 0});  // no entry: any
    game().setPlot("hero01", Farm::PigFarm, 5, {15, 1, 0});  // too far grown
    game().setSeeds("hero01", Farm::PigFarm, 10);
    game().setPlantQueue("hero01", Farm::PigFarm, {1, 0, 2, 0});
    startFarming();
    ASSERT_TRUE(waitForLogText(0, u"猪场:操作完成"));
    EXPECT_EQ(bodies(farmRequests("pig", "hero01")),
              (std::vector<std::string>{kRead, kRead, act(7, 0), act(7, 3), kRead, act(7, 0), kRead}));
    EXPECT_EQ(game().account("hero01").farms[1].seeds, 7);
}

}  // namespace
}  // namespace tavrel::test

namespace tavrel::test {
namespace {

// Replanting always ends: when the seeds run out, when a round changed no seed count, and after
// kMaxReplantRounds rounds however many seeds are left.
struct ReplantCase {
    const char* name;
    int seeds;
    bool blocked;
    std::size_t rounds;  // reads after the first
    int seedsLeft;
};

class ReplantEnds : public FarmTest, public ::testing::WithParamInterface<ReplantCase> {};

TEST_P(ReplantEnds, AfterRounds) {
    const ReplantCase& c = GetParam();
    CAcc& hero = addAccount(u"hero01", u"pass01", u"", {4});
    hero.customGarden = 1;
    hero.gardenLayout = {u"1"};
    root.flowerPig.plotCount = u"1";
    game().setPlot("hero01", sim::Farm::Garden, 0, {5, 0, 0});
    game().setSeeds("hero01", sim::Farm::Garden, c.seeds);
    game().setPlantingBlocked("hero01", sim::Farm::Garden, c.blocked);
    game().setPlantQueue("hero01", sim::Farm::Garden, std::vector<int>(300, 0));  // never the wanted type
    startFarming();
    ASSERT_TRUE(waitForLogText(0, u"花园:操作完成"));
    const auto sent = bodies(farmRequests("garden", "hero01"));
    const auto reads = static_cast<std::size_t>(std::count(sent.begin(), sent.end(), kRead));
    EXPECT_EQ(reads, 1 + c.rounds);
    EXPECT_EQ(game().account("hero01").farms[0].seeds, c.seedsLeft);
}

INSTANTIATE_TEST_SUITE_P(
    Farm, ReplantEnds,
    ::testing::Values(ReplantCase{"SeedsRunOut", 3, false, 4, 0}, ReplantCase{"NothingChanges", 5, true, 2, 5},
                      ReplantCase{"RoundCap", 250, false, kMaxReplantRounds, 250 - kMaxReplantRounds}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrel::test

namespace tavrel::test {
namespace {

// With the job page discovery of the wiring: the pass finds its page, names and buy page.
TEST_F(FarmTest, DiscoveredPagesDriveThePass) {
    addAccount(u"hero01", u"pass01", u"", {4, 5});
    root.flowerPig.plotCount = u"2";
    root.flowerPig.buySeeds = 1;
    root.flowerPig.seedPrice = u"20";
    root.flowerPig.pigletPrice = u"30";
    game().setPlot("hero01", sim::Farm::Garden, 0, {100, 1, 0});
    game().setPlot("hero01", sim::Farm::PigFarm, 1, {40, 2, 0});
    startFarming(workerLaunchers());
    ASSERT_TRUE(waitForLogText(0, u"花园:操作完成"));
    ASSERT_TRUE(waitForLogText(0, u"猪场:操作完成"));
    EXPECT_EQ(farmRequests("garden", "hero01").size(), 4u);  // read, harvest, two plantings
    EXPECT_EQ(journal().entriesFor("garden/buyzz.asp").at(0).target, "/garden/buyzz.asp?sl=2");
    EXPECT_EQ(journal().entriesFor("pig/buyzz.asp").at(0).target, "/pig/buyzz.asp?sl=1");
    const auto garden = farmLog(u"花园");
    ASSERT_FALSE(garden.empty());
    EXPECT_EQ(garden[0], u"〖hero01〗花园:位置0:丹思,100成熟度｜位置1:空,0成熟度｜");
    const auto pig = farmLog(u"猪场");
    ASSERT_FALSE(pig.empty());
    EXPECT_EQ(pig[0], u"〖hero01〗猪场:位置0:空,0成熟度｜位置1:花猪,40成熟度｜");
}

}  // namespace
}  // namespace tavrel::test
