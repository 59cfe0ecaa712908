// Job page discovery against the simulator: what it reads from each page, which pages it reads
// for the chosen jobs and modes, and that every run starts from nothing.
#include "worker_fixture.h"

namespace tavrel::test {
namespace {

class DiscoveryTest : public WorkerTest {
protected:
    // Configures the farm's buying and exchanging, then starts the engine for the given tasks.
    void startWith(std::vector<int> tasks) {
        addHero(1, std::move(tasks));
        startFirstPass();
    }
};

TEST_F(DiscoveryTest, FarmPagesGiveNamesActionAndDirectBuyPaths) {
    game().setPage("garden/hua.asp",
                   "<script>var chua=new Array(\"扶郎\",\"丹思\");</script>"
                   "<form method=post action=\"huaok.asp?username=hero01 target=hide></form>"
                   "<a href=\"javascript:buyzz('buyzz.asp')\">购买种子</a>");
    root.flowerPig.buySeeds = 1;
    root.flowerPig.buyMode = 0;
    startWith({4, 5});
    const DiscoveredPages p = discovered();
    EXPECT_EQ(p.gardenCropNames, (TextList{u"扶郎", u"丹思"}));
    // A quoted action is taken without its quote.
    EXPECT_EQ(p.gardenActionPath, u"garden/huaok.asp?username=");
    EXPECT_EQ(p.gardenBuyPath, u"garden/buyzz.asp?sl=");
    EXPECT_EQ(p.pigFarmActionPath, u"pig/huaok.asp?username=");
    EXPECT_EQ(p.pigFarmBuyPath, u"pig/buyzz.asp?sl=");
    EXPECT_FALSE(p.pigFarmKindNames.empty());
    EXPECT_TRUE(p.herbFarmActionPath.empty());
    // Pig farm first, then the garden; no card shop in direct mode.
    const auto farmReads = [&] {
        std::vector<std::string> out;
        for (const auto& e : journal().entries())
            if (e.path == "pig/hua.asp" || e.path == "garden/hua.asp" || e.path == "hcjs/card/card.asp")
                out.push_back(e.path);
        return out;
    }();
    EXPECT_EQ(farmReads, (std::vector<std::string>{"pig/hua.asp", "garden/hua.asp"}));
}

class RenamedFarmTest : public DiscoveryTest {
protected:
    sim::World makeWorld() override {
        sim::World w = sim::defaultWorld();
        w.farms[2].actionPage = "tend.asp";
        return w;
    }
};

TEST_F(RenamedFarmTest, HerbOnlyWithPawningReadsTheRenamedActionAndThePawnFolder) {
    root.flowerPig.pawnEnabled = 1;
    // Single quotes go as well.
    game().setPage("ctyc/hua.asp", "<form method=post action='tend.asp?username=hero01 target=hide></form>");
    startWith({6});
    const DiscoveredPages p = discovered();
    EXPECT_EQ(p.herbFarmActionPath, u"ctyc/tend.asp?username=");
    // Every farm kind pawns: the folder is there with herb farms only too.
    EXPECT_EQ(p.pawnDirectory, u"hcjs/jhjs/");
    EXPECT_TRUE(p.gardenActionPath.empty());
}

struct ModeCase {
    const char* label;
    std::vector<int> tasks;
    int exchangeGoldCard, exchangeMode;
    std::u16string seedCardName;
    std::u16string gardenBuy, pigBuy, exchangePath, formId;
};

class ModeTest : public DiscoveryTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeTest, CardModeFindsTheCardsAndTheExchange) {
    const ModeCase& c = GetParam();
    CFlowerPig& f = root.flowerPig;
    f.buySeeds = 1;
    f.buyMode = 1;
    f.pawnEnabled = 1;
    f.exchangeGoldCard = c.exchangeGoldCard;
    f.exchangeMode = c.exchangeMode;
    f.seedCardName = c.seedCardName;
    if (c.exchangeMode == 1) f.exchangePage = u"http://game.example.com/taiqiu/yule.asp";
    startWith(c.tasks);
    const DiscoveredPages p = discovered();
    EXPECT_EQ(p.gardenBuyPath, c.gardenBuy);
    EXPECT_EQ(p.pigFarmBuyPath, c.pigBuy);
    EXPECT_EQ(p.exchangePath, c.exchangePath);
    EXPECT_EQ(p.exchangeFormId, c.formId);
    EXPECT_EQ(p.pawnDirectory, u"hcjs/jhjs/");
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ModeTest,
    ::testing::Values(
        // The garden flag alone: only the seed card is looked for.
        ModeCase{"gardenOnly", {4}, 0, 0, u"种子卡", u"hcjs/card/buycard.asp?id=1", u"", u"", u""},
        ModeCase{
            "both", {4, 5}, 0, 0, u"种子卡", u"hcjs/card/buycard.asp?id=1", u"hcjs/card/buycard.asp?id=2", u"", u""},
        // An empty card name finds no card (not the first one on the page).
        ModeCase{"emptyName", {4}, 0, 0, u"", u"", u"", u"", u""},
        ModeCase{"market", {5}, 1, 0, u"种子卡", u"", u"hcjs/card/buycard.asp?id=2", u"jhsc/jhscok.asp", u"12"},
        ModeCase{"coins", {5}, 1, 1, u"种子卡", u"", u"hcjs/card/buycard.asp?id=2", u"taiqiu/jinzrmb.asp", u""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(DiscoveryTest, ASecondRunStartsFromNothing) {
    CFlowerPig& f = root.flowerPig;
    f.buySeeds = 1;
    f.buyMode = 1;
    f.exchangeGoldCard = 1;
    f.exchangeMode = 0;
    startWith({0, 4, 5});
    const DiscoveredPages first = discovered();
    ASSERT_FALSE(first.gardenCropNames.empty());
    ASSERT_EQ(first.exchangePath, u"jhsc/jhscok.asp");
    logout();

    // Direct mode now: the card-mode buy paths of the first run must not stay.
    f.buyMode = 0;
    lastRun.reset();
    startFirstPass();
    const DiscoveredPages second = discovered();
    EXPECT_EQ(second.gardenCropNames, first.gardenCropNames);
    EXPECT_EQ(second.pigFarmKindNames, first.pigFarmKindNames);
    EXPECT_EQ(second.work[0].first, first.work[0].first);
    EXPECT_EQ(second.gardenBuyPath, u"garden/buyzz.asp?sl=");
    EXPECT_TRUE(second.exchangePath.empty());
}

TEST_F(DiscoveryTest, ALogoutDuringDiscoveryPublishesNothing) {
    sim().setFault("garden/hua.asp", {.delay = std::chrono::milliseconds(800)});
    addHero(1, {4});
    makeEngine();
    engine->startEngine();
    ASSERT_TRUE(waitForRequests("garden/hua.asp", 1));
    auto state = engine->runState();
    ASSERT_NE(state, nullptr);
    engine->logoutAll();
    ASSERT_TRUE(engine->waitIdle(std::chrono::seconds(10)));
    EXPECT_EQ(state->discovered(), nullptr);
}

// Later login passes look again only for the pages an exchange failed to read: a few times a
// run, without the pauses of the first look, and what was found stays as it was.
class LaterLooks : public DiscoveryTest {
protected:
    void TearDown() override {
        // The recorder lets go of the clock before the engine goes.
        if (engine && engine->busy()) {
            engine->logoutAll();
            engine->waitIdle(60s);
        }
        pauses.reset();
        DiscoveryTest::TearDown();
    }

    // The first pass with the discovery alone (no worker runs), the clock's pauses recorded.
    void start(std::vector<int> tasks) {
        WorkerLaunchers launchers = workerLaunchers();
        launchers.workJob = nullptr;
        launchers.farmScheduler = nullptr;
        launchers.seedRefresh = nullptr;
        addHero(1, std::move(tasks));
        makeEngine(launchers);
        pauses = std::make_unique<PauseRecorder>(engine->clock());
        startFirstPass();
        ASSERT_TRUE(engine->waitIdle(30s));
    }
    void passes(int n) {
        for (int i = 0; i < n; ++i) runPass();
    }
    std::vector<std::chrono::milliseconds> discoveryPauses() const { return pauses->of("discovery"); }

    // A pig farm page with these names and its action, but no buy link.
    static std::string pigPageWithoutBuyLink(const std::string& names) {
        return "<script>var chua=new Array(" + names +
               ");</script><form method=post action=huaok.asp?username=hero01 target=hide></form>";
    }

    std::unique_ptr<PauseRecorder> pauses;
};

TEST_F(LaterLooks, APigPageWithoutABuyLinkIsReadOncePerRun) {
    root.flowerPig.buySeeds = 1;
    root.flowerPig.buyMode = 0;
    game().setPage("pig/hua.asp", pigPageWithoutBuyLink("\"黑猪\",\"白猪\""));
    start({5});
    EXPECT_EQ(discovered().pigFarmKindNames, (TextList{u"黑猪", u"白猪"}));
    EXPECT_EQ(discovered().pigFarmActionPath, u"pig/huaok.asp?username=");
    EXPECT_TRUE(discovered().pigFarmBuyPath.empty());
    // The page changes: nothing reads it again, and the names found stay.
    game().setPage("pig/hua.asp", pigPageWithoutBuyLink("\"花猪\""));
    passes(5);
    EXPECT_EQ(countPath("pig/hua.asp"), 1u);
    EXPECT_EQ(discovered().pigFarmKindNames, (TextList{u"黑猪", u"白猪"}));
    EXPECT_EQ(discoveryPauses(), std::vector<std::chrono::milliseconds>{3000ms});
}

TEST_F(LaterLooks, AFailedReadIsLookedForAgainAFewTimesWithoutThePause) {
    sim().setFault("garden/hua.asp", {.kind = sim::FaultKind::Garbage});
    start({4, 5});
    EXPECT_TRUE(discovered().gardenActionPath.empty());
    const TextList pigNames = discovered().pigFarmKindNames;
    ASSERT_FALSE(pigNames.empty());
    passes(6);
    // Three more looks in the run, each without the 3000 ms before the page.
    EXPECT_EQ(countPath("garden/hua.asp"), 4u);
    EXPECT_EQ(discoveryPauses(), std::vector<std::chrono::milliseconds>(2, 3000ms));
    // The pig farm, read at the first look, is not read again.
    EXPECT_EQ(countPath("pig/hua.asp"), 1u);
    EXPECT_EQ(discovered().pigFarmKindNames, pigNames);
    // The game answers again, but the run has had its looks.
    sim().clearFaults();
    passes(1);
    EXPECT_EQ(countPath("garden/hua.asp"), 4u);
    EXPECT_TRUE(discovered().gardenActionPath.empty());
}

// The ice kind's record page fails once: a later pass finds it, and keeps the post page the
// first look found even though the show page now names another.
TEST_F(LaterLooks, WhatAFailedReadLeftOutIsFoundLaterAndWhatWasFoundStays) {
    sim().setFault("work/ice/jl.asp", {.kind = sim::FaultKind::Garbage, .times = 1});
    start({0});
    EXPECT_EQ(discovered().work[0].second, u"work/ice/icejl.asp");
    EXPECT_TRUE(discovered().work[0].first.empty());
    game().setPage("work/ice/show.asp", "<form method=post action=\"other.asp\"></form><a href='jl.asp'>记录</a>");
    passes(1);
    EXPECT_EQ(discovered().work[0].first, u"work/ice/jl.asp");
    EXPECT_EQ(discovered().work[0].second, u"work/ice/icejl.asp");
    passes(2);
    EXPECT_EQ(countPath("work/ice/show.asp"), 2u);
    EXPECT_EQ(countPath("work/ice/jl.asp"), 2u);
    EXPECT_TRUE(discoveryPauses().empty());
}

}  // namespace
}  // namespace tavrel::test
