// Failing farm requests: four attempts per harvest or planting, replanting that gives up, and a
// pass whose run ends in the middle.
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
