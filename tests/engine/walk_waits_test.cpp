// The login walk waits for nothing but its own exchanges: the after-login chat line goes out
// right after the verified login whatever the account's chat pacer holds (its answer still
// teaches the pacer), and the job page discovery inside the walk never waits out a connection's
// back-off.
#include "engine_fixture.h"

namespace tavrel::test {
namespace {

using std::chrono::milliseconds;

class WalkWaits : public EngineTest {
protected:
    void TearDown() override {
        // The recorder lets go of the clock before the engine goes.
        if (engine && engine->busy()) {
            engine->logoutAll();
            engine->waitIdle(60s);
        }
        pauses.reset();
        EngineTest::TearDown();
    }

    void makeEngineWithPauses(std::optional<WorkerLaunchers> launchers = std::nullopt) {
        makeEngine(std::move(launchers));
        pauses = std::make_unique<PauseRecorder>(engine->clock());
    }

    std::unique_ptr<PauseRecorder> pauses;
};

TEST_F(WalkWaits, TheAfterLoginLineGoesOutAtOnceWhateverThePacerHolds) {
    matchEngineClock(kTestScale);
    root.parameter.afterLoginCommandEnabled = 1;
    root.parameter.afterLoginCommand = u"大家好";
    const std::vector<std::string> names = {"hero01", "hero02", "hero03"};
    for (const auto& name : names) addAccount(fromUtf8(name), u"pass" + fromUtf8(name.substr(4)), u"大厅");
    game().refuseTalkFor(std::chrono::hours(100));
    makeEngineWithPauses();
    startFirstPass();
    // Two more passes that find every account dropped: three refused lines per account.
    for (int i = 0; i < 2; ++i) {
        game().dropAllSessions();
        runPass();
    }
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(rt(i).chatPacer.current(), 4000ms) << i;

    // The next pass, with the game taking lines again: each line right after its account's
    // chat-room check and before its room switch, the next account's login right after that.
    game().refuseTalkFor(0ms);
    game().dropAllSessions();
    journal().clear();
    runPass();
    std::vector<std::string> expected(names.size(), "GET chat/savevalue.asp");
    for (std::size_t i = 0; i < names.size(); ++i)
        expected.insert(expected.end(), {"POST login.asp", "GET chat/jhlt.asp", "POST chat/talk.asp",
                                         "GET chat/selectchatroom.asp", "GET chat/changeroom.asp"});
    EXPECT_EQ(describe(journal().entries()), expected);
    // The walks never waited on the engine clock, not in this pass and not in the earlier ones:
    // the login passes' only pause is the first one's wait before it starts the workers.
    EXPECT_EQ(pauses->of("login-pass"), std::vector<milliseconds>{3000ms});
    const auto lines = game().chatLines();
    ASSERT_EQ(lines.size(), 4 * names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const sim::ChatLine& line = lines[3 * names.size() + i];
        EXPECT_TRUE(line.accepted) << i;
        EXPECT_EQ(line.account, names[i]);
        EXPECT_EQ(line.sy, "大家好");
        // The line that went through shrinks the wait the refusals left.
        EXPECT_EQ(rt(i).chatPacer.current(), 2000ms) << i;
    }
    EXPECT_EQ(engine->accountPresence(0).chatWaitMs, 2000);
}

// Every exchange after the first verified login fails, the after-login line and the room list
// first, then the discovery's own reads: the connection's failures pass the back-off's free count
// before the discovery's last read. The discovery keeps to its own pauses all the same.
TEST_F(WalkWaits, TheDiscoveryInsideTheWalkNeverWaitsOutTheBackOff) {
    CParameter& p = root.parameter;
    p.afterLoginCommandEnabled = 1;
    p.afterLoginCommand = u"大家好";
    p.icePage = u"http://game.example.com/work/ice/icemain.asp";
    p.minePage = u"http://game.example.com/work/mine/minemain.asp";
    p.woodPage = u"http://game.example.com/work/famu/famumain.asp";
    p.ironPage = u"http://game.example.com/work/tie/tiemain.asp";
    CFlowerPig& f = root.flowerPig;
    f.gardenPage = u"http://game.example.com/garden/hua.asp";
    f.pigFarmPage = u"http://game.example.com/pig/hua.asp";
    f.herbFarmPage = u"http://game.example.com/ctyc/hua.asp";
    f.cardShopPage = u"http://game.example.com/hcjs/card/card.asp";
    f.exchangePage = u"http://game.example.com/jhsc/index.asp";
    f.buySeeds = 1;
    f.buyMode = 1;
    f.exchangeGoldCard = 1;
    addAccount(u"hero01", u"pass01", u"大厅", {0, 1, 2, 3, 4, 5, 6});
    const std::vector<std::string> failing = {"chat/talk.asp",      "chat/selectchatroom.asp", "work/ice/show.asp",
                                              "work/mine/show.asp", "work/famu/show.asp",      "work/tie/show.asp",
                                              "pig/hua.asp",        "garden/hua.asp",          "ctyc/hua.asp",
                                              "hcjs/card/card.asp", "jhsc/index.asp"};
    ASSERT_GT(failing.size(), ConnectionHealth::kFreeFailures);
    for (const auto& path : failing) sim().setFault(path, {.kind = sim::FaultKind::Garbage});
    // The discovery alone: no worker adds exchanges of its own.
    WorkerLaunchers launchers = workerLaunchers();
    launchers.workJob = nullptr;
    launchers.farmScheduler = nullptr;
    launchers.seedRefresh = nullptr;
    launchers.userTask = nullptr;
    makeEngineWithPauses(launchers);
    startFirstPass();
    ASSERT_TRUE(engine->waitIdle(30s));
    for (const auto& path : failing) EXPECT_EQ(countPath(path), 1u) << path;
    // A pause before each farm page, the card shop and the exchange page, and none besides.
    EXPECT_EQ(pauses->of("discovery"), std::vector<milliseconds>(5, 3000ms));
    EXPECT_EQ(pauses->of("login-pass"), std::vector<milliseconds>{3000ms});
}

}  // namespace
}  // namespace tavrel::test
