// The farm pages: what discovery reads, and a round trip of read, care, harvest, plant, growth and
// exchange through actid/flowerid posts.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "sim/sim_fixture.h"
#include "sim_test_util.h"

namespace tavrel::sim {
namespace {

using testing::farmPost;
using testing::login;
using namespace std::chrono_literals;

// Checks the three farms through the pages a client reads and the action posts it sends. Most
// tests set seeds and plots directly through game(), act with farmPost, and compare the parsed
// answer with the account's state. A post names an action and a plot; -1 for both only reads.
// Growth depends on the simulated clock, so tests call advanceTime between posts and never wait.
// The fixture's world makes the garden predictable, and a test that needs other timing starts a
// simulator of its own.
class SimFarmTest : public SimulatorTest {
protected:
    World makeWorld() override {
        World w = defaultWorld();
        w.farms[0].careEveryMinutes = 0;  // no care requests unless a test sets one
        // With a yield on every third refresh, the six refreshes of the seed test give exactly two
        // seeds.
        w.farms[0].refreshEvery = 3;
        return w;
    }
};

TEST_F(SimFarmTest, FarmPagesHoldTheNamesTheFormActionAndTheBuyLink) {
    SimClient c(port());
    std::string cookie = login(c, "hero01", "pass01");
    struct Case {
        const char* folder;
        const char* names;
        bool buyLink;
    };
    // The order of names matters as well as their presence, because a plot's type is an index into
    // this list. In the garden, type 1 is the second name, the item that the harvest test expects.
    const Case cases[] = {{"garden", R"(var chua=new Array("扶郎","丹思","玫瑰","牡丹","百合");)", true},
                          {"pig", R"(var chua=new Array("黑猪","白猪","花猪");)", true},
                          {"ctyc", R"(var chua=new Array("人参","灵芝","何首乌","当归");)", false}};
    for (const Case& fc : cases) {
        SCOPED_TRACE(fc.folder);
        std::string page = c.get(std::string("/") + fc.folder + "/hua.asp", cookie).text();
        EXPECT_NE(page.find(fc.names), std::string::npos);
        // The first "action=" is unquoted and its first "=" ends the parameter that takes the name.
        std::smatch m;
        ASSERT_TRUE(std::regex_search(page, m, std::regex("action=([^=]+=)")));
        EXPECT_EQ(m[1], "huaok.asp?username=");
        EXPECT_EQ(page.find("buyzz('buyzz.asp')") != std::string::npos, fc.buyLink);
    }
}

TEST_F(SimFarmTest, ReadCareHarvestPlantGrowAndExchange) {
    SimClient c(port());
    std::string cookie = login(c, "hero02", "pass02");
    game().setSeeds("hero02", Farm::Garden, 1);
    // The three numbers of a plot are ripeness, type and the care it asks for, with 0 meaning
    // none.
    game().setPlot("hero02", Farm::Garden, 0, {100, 1, 0});
    game().setPlot("hero02", Farm::Garden, 1, {30, 2, 3});
    int gold = game().account("hero02").gold;

    auto read = farmPost(c, cookie, "garden", "hero02", -1, -1);
    EXPECT_EQ(read.seeds, 1);
    ASSERT_EQ(read.plots.size(), 25u);
    EXPECT_EQ(read.plots[0].ripeness, 100);
    EXPECT_EQ(read.plots[0].type, 1);
    EXPECT_EQ(read.plots[1].care, 3);
    EXPECT_EQ(read.plots[2].ripeness, 0);

    EXPECT_EQ(farmPost(c, cookie, "garden", "hero02", 2, 1).plots[1].care, 3);  // not the care it asks for
    EXPECT_EQ(farmPost(c, cookie, "garden", "hero02", 3, 1).plots[1].care, 0);

    // Action 5 harvests. It empties the plot, pays 10 gold and adds one item named after the
    // plot's type.
    auto harvested = farmPost(c, cookie, "garden", "hero02", 5, 0);
    EXPECT_EQ(harvested.plots[0].ripeness, 0);
    EXPECT_EQ(game().account("hero02").gold, gold + 10);
    EXPECT_EQ(game().account("hero02").items.at("丹思"), 1);

    // Action 7 plants. It takes the only seed and starts the plot at ripeness 1, so the next
    // planting finds none left and plot 2 stays empty.
    auto planted = farmPost(c, cookie, "garden", "hero02", 7, 0);
    EXPECT_EQ(planted.seeds, 0);
    EXPECT_EQ(planted.plots[0].ripeness, 1);
    EXPECT_EQ(farmPost(c, cookie, "garden", "hero02", 7, 2).plots[2].ripeness, 0);  // no seeds left

    game().advanceTime(60min);  // 2 points a minute
    auto grown = farmPost(c, cookie, "garden", "hero02", -1, -1);
    // Growth stops at 100: plot 0 would reach 1 + 2 * 60 = 121 and plot 1 would reach 30 + 120 =
    // 150.
    EXPECT_EQ(grown.plots[0].ripeness, 100);
    EXPECT_EQ(grown.plots[1].ripeness, 100);

    // Action 6 on a ripe plot trades the crop for three seeds and clears the plot.
    auto exchanged = farmPost(c, cookie, "garden", "hero02", 6, 0);
    EXPECT_EQ(exchanged.seeds, 3);
    EXPECT_EQ(exchanged.plots[0].ripeness, 0);
}

TEST_F(SimFarmTest, ReplantingAYoungPlotReplacesItsCropAndUsesASeed) {
    SimClient c(port());
    std::string cookie = login(c, "hero03", "pass03");
    game().setSeeds("hero03", Farm::PigFarm, 40);
    game().setPlot("hero03", Farm::PigFarm, 5, {10, 0, 0});
    std::set<int> types;
    // Every round must put the plot back to ripeness 1 and use a seed, leaving 40 - 30 = 10. If
    // the kinds are equally likely, 30 draws miss one of the three about once in 64,000 runs.
    for (int i = 0; i < 30; ++i) {
        auto a = farmPost(c, cookie, "pig", "hero03", 7, 5);
        EXPECT_EQ(a.plots[5].ripeness, 1);
        types.insert(a.plots[5].type);
    }
    EXPECT_EQ(game().account("hero03").farms[1].seeds, 10);
    EXPECT_EQ(types.size(), 3u);  // random among the pig farm's three kinds
}

TEST_F(SimFarmTest, SeedRefreshYieldsEveryNthTimeAndOtherAccountsMayOnlyRead) {
    SimClient c(port());
    std::string cookie = login(c, "hero04", "pass04");
    int seeds = game().account("hero04").farms[0].seeds;
    // Action 6 with plot number 9999 is a seed refresh and not an exchange. The third and the
    // sixth pay one seed each.
    for (int i = 0; i < 6; ++i) farmPost(c, cookie, "garden", "hero04", 6, 9999);
    EXPECT_EQ(game().account("hero04").farms[0].seeds, seeds + 2);
    EXPECT_EQ(game().account("hero04").farms[0].refreshes, 6);

    // hero04 reads and tries to harvest 侠客11's garden; the name travels as percent-escaped GBK.
    game().setPlot("侠客11", Farm::Garden, 0, {100, 0, 0});
    std::string other = "%CF%C0%BF%CD11";
    EXPECT_EQ(farmPost(c, cookie, "garden", other, -1, -1).plots[0].ripeness, 100);
    // The harvest attempt still gets an answer with the plots in it, but the other account's crop
    // stays at 100.
    EXPECT_EQ(farmPost(c, cookie, "garden", other, 5, 0).plots[0].ripeness, 100);
    // Without a session there is no farm at all.
    EXPECT_EQ(farmPost(c, "", "garden", "hero04", -1, -1).seeds, -1);
}

TEST_F(SimFarmTest, CareRequestsAppearWhileAPlotGrows) {
    // This test needs care requests and slow growth, so it runs a second simulator. From here on
    // it must use own.port() and own.game(), as the fixture's port() and game() belong to the
    // other one.
    World w = defaultWorld();
    w.farms[2].careEveryMinutes = 10;
    w.farms[2].growthPerMinute = 0.1;
    GameSimulator own(w);
    ASSERT_TRUE(own.start());
    SimClient c(own.port());
    std::string cookie = login(c, "hero05", "pass05");
    own.game().setPlot("hero05", Farm::HerbFarm, 0, {5, 1, 0});
    EXPECT_EQ(farmPost(c, cookie, "ctyc", "hero05", -1, -1).plots[0].care, 0);
    // Eleven minutes pass the ten-minute care interval, while growth at 0.1 a minute adds only
    // about one point to 5, so the plot is still far from ripe.
    own.game().advanceTime(11min);
    int care = farmPost(c, cookie, "ctyc", "hero05", -1, -1).plots[0].care;
    EXPECT_GE(care, 1);
    EXPECT_LE(care, 4);
    // The care number that was read doubles as the action id that satisfies it, so it is posted
    // back unchanged.
    EXPECT_EQ(farmPost(c, cookie, "ctyc", "hero05", care, 0).plots[0].care, 0);
}

TEST_F(SimFarmTest, BuyingSeedsSpendsGold) {
    SimClient c(port());
    std::string cookie = login(c, "hero06", "pass06");
    game().setGold("hero06", 70);
    c.get("/garden/buyzz.asp?sl=3", cookie);
    c.get("/garden/buyzz.asp?sl=1", cookie);  // 10 gold left: not enough
    AccountView a = game().account("hero06");
    // Three seeds cost 60 of the 70 gold, or 20 each. The refused purchase must change neither the
    // gold nor the seeds.
    EXPECT_EQ(a.gold, 10);
    EXPECT_EQ(a.farms[0].seeds, 13);
}

}  // namespace
}  // namespace tavrel::sim
