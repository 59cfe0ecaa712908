// Engine start: the checks, every preparation failure with its exact message, the controls and
// the sessions a failed start leaves, and what a good start prepares.
#include <functional>

#include "engine_fixture.h"
#include "sim/http_server.h"

namespace tavrel::test {
namespace {

using Changes = std::vector<std::pair<int, bool>>;

// The order matters, since tests compare the whole vector with what the host recorded.
Changes settingsControls(bool enabled) {
    return {{ids::kIdleSettings, enabled},
            {ids::kFarmSettings, enabled},
            {ids::kTaskSettings, enabled},
            {ids::kProxySettings, enabled},
            {ids::kLoginAll, enabled}};
}

// The trace of a failed start: five controls off, then the same five on again, ten changes in all.
Changes disabledThenEnabled() {
    Changes c = settingsControls(false);
    for (const auto& e : settingsControls(true)) c.push_back(e);
    return c;
}

struct FailureCase {
    const char* name;
    // Runs before the engine is built and may spoil the settings, the simulated game or both.
    std::function<void(CTavrelData&, sim::GameSimulator&)> setup;
    std::u16string message;
};

class StartFailures : public EngineTest, public ::testing::WithParamInterface<FailureCase> {};

// Runs two starts on one engine: the first must fail with exactly one message, the second must
// succeed once the cause is removed. This shows that a failed start leaves nothing behind that
// blocks a later one.
TEST_P(StartFailures, ShowItsMessageReenableTheControlsAndLeaveNoSession) {
    // Without an account the start would return early and never reach the preparation under test.
    addAccount(u"hero01", u"pass01");
    GetParam().setup(root, sim());
    makeEngine();
    engine->startEngine();
    // The preparation goes on after startEngine returns, so nothing may be checked before the
    // engine is idle.
    ASSERT_TRUE(engine->waitIdle(30s));
    EXPECT_EQ(host->messages(), std::vector<std::u16string>{GetParam().message});
    EXPECT_EQ(host->controlChanges(), disabledThenEnabled());
    EXPECT_EQ(engine->runState(), nullptr);
    EXPECT_FALSE(engine->busy());
    EXPECT_FALSE(engine->running());
    EXPECT_FALSE(engine->startRan());
    // Every failure comes before the first login, so no account is touched by a start that is
    // given up.
    EXPECT_EQ(countPath("login.asp"), 0u);
    // The settings file was written before the preparation began.
    EXPECT_TRUE(std::filesystem::exists(root.settingsFile()));

    // The next start builds its sessions afresh: one direct plus one per proxy.
    host->clear();
    // An injected fault outlives the first start and would make the second one fail in the same
    // way.
    sim().clearFaults();
    // All five pages are restored whichever one the case spoiled. The enable flags and proxies set
    // by the case stay, so the second start also checks that an enabled feature passes with a good
    // page.
    CParameter& p = root.parameter;
    p.loginPage = u"http://game.example.com/index.asp";
    p.chatRoomPage = u"http://game.example.com/chat/jhlt.asp";
    p.selfRescuePage = u"http://game.example.com/yamen/closeok.asp";
    p.revivePage = u"http://game.example.com/yamen/fuhuook.asp";
    p.salaryPage = u"http://game.example.com/jhmp/moneyok.asp";
    engine->startEngine();
    ASSERT_TRUE(engine->waitIdle(30s));
    EXPECT_TRUE(host->messages().empty());
    ASSERT_NE(engine->runState(), nullptr);
    // For the case that lists one proxy this is 1 + 1 = 2 sessions; leftovers of the failed start
    // would make it larger.
    EXPECT_EQ(run().connection->size(), 1u + root.proxySetting.proxies.size());
    EXPECT_TRUE(engine->running());
    EXPECT_TRUE(engine->startRan());
}

// Each entry spoils one step of the preparation. The first three share a message because a port, a
// host without a dot and a missing path all fail the same split of the login page address.
const FailureCase kFailures[] = {
    {"HostWithPort",
     [](CTavrelData& r, sim::GameSimulator&) { r.parameter.loginPage = u"http://game.example.com:80/index.asp"; },
     u"获取服务器域名失败，程序终止！"},
    {"HostWithoutDot",
     [](CTavrelData& r, sim::GameSimulator&) { r.parameter.loginPage = u"http://localhost/index.asp"; },
     u"获取服务器域名失败，程序终止！"},
    {"NoPath", [](CTavrelData& r, sim::GameSimulator&) { r.parameter.loginPage = u"http://game.example.com"; },
     u"获取服务器域名失败，程序终止！"},
    {"LoginPageFetchFails",
     [](CTavrelData& r, sim::GameSimulator& s) {
         // One listed proxy does not rescue the start when the login page cannot be fetched, and
         // it gives the second start a session count above one.
         r.proxySetting.proxies = {u"127.0.0.1:9"};
         s.setFault("index.asp", {.kind = sim::FaultKind::CloseWithoutAnswer});
     },
     u"连接服务器失败，程序终止！"},
    {"NoFormAction",
     [](CTavrelData& r, sim::GameSimulator&) { r.parameter.loginPage = u"http://game.example.com/nothing.asp"; },
     u"获取登陆验证页面失败，程序终止！"},
    {"ChatRoomWithoutPath", [](CTavrelData& r, sim::GameSimulator&) { r.parameter.chatRoomPage = u"chat/jhlt.asp"; },
     u"处理聊天室目标页面字符串失败，程序终止！"},
    {"SelfRescueWithoutPath",
     [](CTavrelData& r, sim::GameSimulator&) {
         // The page is checked only while its feature is on; with the flag off, a bad address is
         // ignored.
         r.parameter.selfRescueEnabled = 1;
         // The port makes the path extraction fail although a path is present.
         r.parameter.selfRescuePage = u"http://game.example.com:8080/yamen/closeok.asp";
     },
     u"处理自救目标页面字符串失败，程序终止！"},
    {"ReviveWithoutPath",
     [](CTavrelData& r, sim::GameSimulator&) {
         r.parameter.reviveEnabled = 1;
         // An empty page counts as a failure once the feature is enabled.
         r.parameter.revivePage = u"";
     },
     u"处理复活目标页面字符串失败，程序终止！"},
    {"SalaryWithoutPath",
     [](CTavrelData& r, sim::GameSimulator&) {
         r.parameter.salaryEnabled = 1;
         // The page name stands where the host belongs and no slash follows it, so there is no
         // path to take.
         r.parameter.salaryPage = u"http://moneyok.asp";
     },
     u"处理工资目标页面字符串失败，程序终止！"},
};

// The case name becomes the end of the test name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Engine, StartFailures, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// A login page whose only .asp action is in single quotes has no action the engine can use.
TEST_F(EngineTest, ActionOnlyInSingleQuotesStopsTheStart) {
    // Answers every request with the same page, so the start gets this form whatever path it asks
    // for.
    sim::HttpServer page([](const sim::HttpRequest&) {
        sim::HttpResponse r;
        r.body = "<form method=post action='login.asp'><input name=name></form>";
        return r;
    });
    // Port 0 lets the system choose a free port, so page.port() is useful only after the start.
    ASSERT_TRUE(page.start("127.0.0.1", 0));
    pointAt(page.port());
    addAccount(u"hero01", u"pass01");
    makeEngine();
    engine->startEngine();
    ASSERT_TRUE(engine->waitIdle(30s));
    EXPECT_EQ(host->messages(), std::vector<std::u16string>{u"获取登陆验证页面失败，程序终止！"});
    EXPECT_EQ(host->controlChanges(), disabledThenEnabled());
    EXPECT_EQ(engine->runState(), nullptr);
    page.stop();
}

TEST_F(EngineTest, MissingPagesAreReportedBeforeAnythingElse) {
    // Round 0 clears the login page, round 1 the pig farm page. Both are restored at the end of
    // each round, so exactly one is missing each time.
    for (int which = 0; which < 2; ++which) {
        (which == 0 ? root.parameter.loginPage : root.flowerPig.pigFarmPage).clear();
        makeEngine();
        // Even with an empty list.
        host->setRows(0);
        // Drops whatever was recorded while setting up, leaving only what startEngine causes.
        host->clear();
        engine->startEngine();
        // There is no wait before this check: the message must have been shown by the time
        // startEngine returns.
        EXPECT_EQ(host->messages(), std::vector<std::u16string>{u"请先进行挂机参数和种花养猪的设置！"});
        EXPECT_TRUE(host->controlChanges().empty());
        // The check comes before the settings are saved, unlike the preparation failures, which
        // leave a file.
        EXPECT_FALSE(std::filesystem::exists(root.settingsFile()));
        root.parameter.loginPage = u"http://game.example.com/index.asp";
        root.flowerPig.pigFarmPage = u"http://game.example.com/pig/hua.asp";
    }
}

TEST_F(EngineTest, AnEmptyListChangesNothing) {
    makeEngine();
    // No account was added, so the call must return without a message, a control change or a
    // request, and without becoming busy.
    engine->startEngine();
    EXPECT_TRUE(host->events().empty());
    EXPECT_FALSE(std::filesystem::exists(root.settingsFile()));
    EXPECT_FALSE(engine->busy());
    EXPECT_EQ(journal().size(), 0u);
}

TEST_F(EngineTest, AGoodStartPreparesPathsGroupsAndTheFirstPass) {
    addAccount(u"hero01", u"pass01");
    root.parameter.selfRescuePage = u"not a url";  // ignored while self-rescue is off
    root.parameter.salaryEnabled = 1;
    // Reads as -3 and is raised to a group size of 1, as the run must show below.
    root.proxySetting.accountsPerIp = u"  -3";
    makeEngine();
    engine->startEngine();
    // Until the first pass has ended the engine is busy though not running.
    EXPECT_TRUE(engine->busy());
    ASSERT_TRUE(engine->waitIdle(30s));
    EXPECT_TRUE(host->messages().empty());
    EXPECT_EQ(run().gameHost, u"game.example.com");
    // This path comes from the form on the fetched login page, while the other paths are cut from
    // the settings.
    EXPECT_EQ(run().loginActionPath, u"login.asp");
    EXPECT_EQ(run().chatRoomPath, u"chat/jhlt.asp");
    EXPECT_EQ(run().salaryPath, u"jhmp/moneyok.asp");
    EXPECT_TRUE(run().selfRescuePath.empty());
    EXPECT_EQ(run().accountGroupSize, 1);
    EXPECT_EQ(run().connection->gateOpen(), true);
    // The login page was fetched first, without a cookie, and the settings file was written.
    const auto entries = journal().entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().method, "GET");
    EXPECT_EQ(entries.front().path, "index.asp");
    EXPECT_EQ(entries.front().header("Cookie"), "");
    EXPECT_TRUE(std::filesystem::exists(root.settingsFile()));
    // The five controls stay disabled; the first pass enabled 全部退出.
    Changes expected = settingsControls(false);
    // Comes last because logging out is offered only after the pass; a start that failed would
    // show the five controls enabled here instead.
    expected.emplace_back(ids::kLogoutAll, true);
    EXPECT_EQ(host->controlChanges(), expected);
}

TEST_F(EngineTest, AnEmptyLoginPathAsksForTheSiteRoot) {
    addAccount(u"hero01", u"pass01");
    // The closing slash makes this a valid address with an empty path; the same address without it
    // fails the start.
    root.parameter.loginPage = u"http://game.example.com/";
    startFirstPass();
    const auto entries = journal().entries();
    ASSERT_FALSE(entries.empty());
    // The request target keeps its leading slash, so an empty path is sent as "/" and not as an
    // empty target.
    EXPECT_EQ(entries.front().target, "/");
}

}  // namespace
}  // namespace tavrel::test
