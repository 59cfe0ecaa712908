// The work job against the simulator: the requests of a pass in their order, what a work status
// answer shows, and the pauses that spread a pass over a second.
#include "worker_fixture.h"

namespace tavrel::test {
namespace {

class WorkJobTest : public WorkerTest {
protected:
    // "METHOD path body" of the work job's requests of the account so far. The discovery's reads
    // (a kind's show.asp, then the record page it links) share the first login's cookie.
    std::vector<std::string> workRequests(std::size_t account) {
        std::vector<std::string> out;
        bool discoveryRead = false;
        for (const auto& e : requestsWithCookie(rt(account).cookie.get())) {
            if (e.path.rfind("work/", 0) != 0) continue;
            const bool show = e.path.size() >= 8 && e.path.compare(e.path.size() - 8, 8, "show.asp") == 0;
            if (show || discoveryRead) {
                discoveryRead = show;
                continue;
            }
            out.push_back(e.method + " " + e.path + (e.body.empty() ? "" : " " + e.body));
        }
        return out;
    }
    bool waitForWork(std::size_t account, std::size_t n) {
        return waitFor([&] { return workRequests(account).size() >= n; });
    }
};

// Pages renamed from the defaults, so the requests prove what discovery found.
class RenamedWorkTest : public WorkJobTest {
protected:
    sim::World makeWorld() override {
        sim::World w = sim::defaultWorld();
        w.work[0].recordPage = "icerec.asp";
        w.work[1].postPage = "dig.asp";
        return w;
    }
};

TEST_F(RenamedWorkTest, AllFourKindsMakeEightRequestsInOrderOnDiscoveredPages) {
    addHero(1, {0, 1, 2, 3});
    startFirstPass();
    ASSERT_TRUE(waitForWork(0, 8));
    const std::vector<std::string> expected = {"GET work/ice/icerec.asp", "POST work/ice/icejl.asp fmsl=0",
                                               "GET work/ice/icerec.asp", "POST work/mine/dig.asp fmsl=0",
                                               "GET work/ice/icerec.asp", "POST work/famu/famujl.asp fmsl=0",
                                               "GET work/ice/icerec.asp", "POST work/tie/tiejl.asp fmsl=0"};
    const auto seen = workRequests(0);
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 8), expected);
    const DiscoveredPages pages = discovered();
    EXPECT_EQ(toUtf8(pages.work[0].first), "work/ice/icerec.asp");
    EXPECT_EQ(toUtf8(pages.work[1].second), "work/mine/dig.asp");

    // The status answer: row, tooltip text and one 工作 line per post.
    ASSERT_TRUE(waitFor([&] { return logExists(u"工作") && logLines(u"工作").size() >= 4; }));
    const auto lines = logLines(u"工作");
    EXPECT_EQ(lines[0].substr(0, 11), u"〖hero01〗采冰:");
    EXPECT_NE(lines[0].find(u"总数："), std::u16string::npos);
    EXPECT_EQ(lines[3].substr(0, 11), u"〖hero01〗炼铁:");
    const auto history = host->cellHistory(0, ids::kColumnLog);
    for (const char16_t* text : {u"采冰中...", u"采矿中...", u"伐木中...", u"炼铁中..."})
        EXPECT_NE(std::find(history.begin(), history.end(), text), history.end()) << toUtf8(text);
    EXPECT_NE(rt(0).lastResult.get().find(u"总数："), std::u16string::npos);
    EXPECT_EQ(rt(0).lastResult.get().find(u'<'), std::u16string::npos);
}

TEST_F(RenamedWorkTest, MiningOnlyFetchesTheDefaultCommonPageFirst) {
    addHero(1, {1});
    startFirstPass();
    ASSERT_TRUE(waitForWork(0, 4));
    // No ice account: no ice discovery, so the common page is the game's default one.
    const std::vector<std::string> expected = {"GET work/ice/jl.asp", "POST work/mine/dig.asp fmsl=0",
                                               "GET work/ice/jl.asp", "POST work/mine/dig.asp fmsl=0"};
    const auto seen = workRequests(0);
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4), expected);
    EXPECT_EQ(countPath("work/ice/show.asp"), 0u);
}

TEST_F(WorkJobTest, AnAnswerWithoutATotalChangesNothing) {
    addHero(1, {0});
    sim().setFault("work/ice/icejl.asp", {.kind = sim::FaultKind::Canned, .body = "<p>你太累了，休息一下吧。</p>"});
    startFirstPass();
    ASSERT_TRUE(waitForWork(0, 6));
    EXPECT_FALSE(logExists(u"工作"));
    EXPECT_EQ(rt(0).lastResult.get(), u"");
    EXPECT_NE(host->cell(0, ids::kColumnLog), u"采冰中...");
}

// Pauses of one pass of the work job, with `online` of `total` accounts online, one kind each.
struct PauseCase {
    int total;
    int online;
    long long perAccount;
};

class WorkPauseTest : public WorkJobTest, public ::testing::WithParamInterface<PauseCase> {};

// The second is spread over the online accounts: offline ones make no requests, and a few online
// among many offline are not served many times a second.
TEST_P(WorkPauseTest, APassOverTheOnlineAccountsLastsASecond) {
    const PauseCase c = GetParam();
    for (int i = 0; i < c.total; ++i) {
        // Accounts past the online ones do not exist in the game: their logins fail.
        CAcc& a = i < c.online ? addHero(i + 1, {0}) : addAccount(u"nobody" + fromUtf8(std::to_string(i)), u"x");
        a.taskIds = {0};
    }
    makeEngine();
    PauseRecorder pauses(engine->clock());
    startFirstPass();
    const std::size_t perPass = static_cast<std::size_t>(3 * c.online);
    ASSERT_TRUE(waitFor([&] { return pauses.of("work-job").size() >= perPass; }));
    const auto seen = pauses.of("work-job");
    std::vector<std::chrono::milliseconds> expected;
    for (int i = 0; i < c.online; ++i)
        expected.insert(expected.end(), {25ms, 25ms, std::chrono::milliseconds(c.perAccount)});
    EXPECT_EQ(std::vector<std::chrono::milliseconds>(seen.begin(), seen.begin() + static_cast<long>(perPass)),
              expected);
}

INSTANTIATE_TEST_SUITE_P(Accounts, WorkPauseTest,
                         ::testing::Values(PauseCase{1, 1, 1000}, PauseCase{3, 3, 333}, PauseCase{3, 2, 500},
                                           PauseCase{100, 1, 1000}, PauseCase{1001, 2, 500}),
                         [](const auto& info) {
                             return "online" + std::to_string(info.param.online) + "of" +
                                    std::to_string(info.param.total);
                         });

TEST_F(WorkJobTest, NobodyOnlineWaitsASecondInsteadOfSpinning) {
    addHero(1, {0});
    makeEngine();
    PauseRecorder pauses(engine->clock());
    startFirstPass();
    ASSERT_TRUE(waitForWork(0, 2));
    game().dropSessions("hero01");
    rt(0).online.store(0);  // as a later pass finds it dropped
    pauses.clear();
    ASSERT_TRUE(waitFor([&] { return pauses.of("work-job").size() >= 3; }));
    const auto seen = pauses.of("work-job");
    // Whatever the interrupted pass still did, the idle passes pause a second each.
    EXPECT_EQ(seen.back(), 1000ms);
}

TEST_F(WorkJobTest, LogoutEndsTheJobAtOnceAndASecondStartWorksAgain) {
    addHero(1, {0, 1, 2, 3});
    addHero(2, {0});
    startFirstPass();
    ASSERT_TRUE(waitForWork(0, 4));
    engine->logoutAll();
    ASSERT_TRUE(engine->waitIdle(std::chrono::seconds(5)));
    EXPECT_FALSE(engine->busy());
    // Nothing is written after the logout's own texts.
    const auto events = host->events();
    std::size_t lastLogout = 0;
    for (std::size_t i = 0; i < events.size(); ++i)
        if (events[i].kind == HostEvent::Cell && events[i].text == u"退出江湖:完成") lastLogout = i;
    ASSERT_GT(lastLogout, 0u);
    for (std::size_t i = lastLogout + 1; i < events.size(); ++i)
        EXPECT_NE(events[i].kind, HostEvent::Cell) << toUtf8(events[i].text);
    const std::size_t before = journal().entries().size();

    startFirstPass();
    const std::size_t workBefore = workRequests(0).size();  // the new run's cookie: none yet
    ASSERT_TRUE(waitFor([&] { return workRequests(0).size() >= workBefore + 2; }));
    EXPECT_GT(journal().entries().size(), before);
}

}  // namespace
}  // namespace tavrel::test
