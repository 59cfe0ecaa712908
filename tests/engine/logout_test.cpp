// Logout: its order and end state, a logout while a pass and workers run, a logout during the
// first pass, and a second start after it with no pass of the old run acting.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>

#include "engine/engine_context.h"
#include "engine/pass_context.h"
#include "engine_fixture.h"

namespace tavrel::test {
namespace {

// A worker as the real ones are: loops while its run is current, acts under the run scope (here:
// writes its run number into a cell) and pauses on the engine clock.
Task<void> fakeWorker(EngineContext& context, RunToken token) {
    const PassContext pass(context, token, "fake-work");
    while (token.state->engineRunning.load() == 1 && token.current()) {
        {
            const auto scope = context.scope(token);
            if (!scope) break;
            context.rows.setCellText(0, 0, u"worker:" + fromUtf8(std::to_string(token.run)));
        }
        const bool paused = co_await pass.pause(std::chrono::milliseconds(100'000));
        if (!paused) break;
    }
}

WorkerLaunchers loopingWorkers(std::shared_ptr<std::atomic<int>> started) {
    WorkerLaunchers launchers;
    launchers.workJob = [started](EngineContext& context, const RunToken& token) {
        ++*started;
        context.spawnPass("fake-work", fakeWorker(context, token));
    };
    return launchers;
}

// The first pass has ended its walks and started its workers.
bool logoutButtonEnabled(const std::vector<HostEvent>& events) {
    return std::any_of(events.begin(), events.end(),
                       [](const HostEvent& e) { return e.kind == HostEvent::Enable && e.a == ids::kLogoutAll && e.b; });
}

std::size_t firstIndex(const std::vector<HostEvent>& events, HostEvent::Kind kind) {
    for (std::size_t i = 0; i < events.size(); ++i)
        if (events[i].kind == kind) return i;
    return events.size();
}

class Logout : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (HasFatalFailure()) return;
        addAccount(u"hero01", u"pass01", u"", {0});
        addAccount(u"hero02", u"pass02", u"", {1});
        addAccount(u"hero03", u"pass03", u"", {2});
    }

    // The state every logout leaves behind.
    void expectLoggedOut(const std::vector<HostEvent>& events) {
        EXPECT_FALSE(engine->busy());
        EXPECT_FALSE(engine->timerArmed(ids::kCoinTimer));
        EXPECT_FALSE(engine->timerArmed(ids::kPassTimer));
        // The run's state (sessions, discovered pages) is dropped; its last values are cleared.
        RunState& ended = run();
        EXPECT_EQ(engine->runState(), nullptr);
        EXPECT_EQ(ended.engineRunning.load(), 0);
        EXPECT_FALSE(ended.connection->gateOpen());
        for (std::size_t i = 0; i < root.accounts.size(); ++i) {
            const AccountRuntime& a = ended.account(i);
            EXPECT_EQ(a.online.load(), 0);
            EXPECT_TRUE(a.lastResult.get().empty());
            for (const auto& f : a.taskFlags) EXPECT_EQ(f.load(), 0);
            EXPECT_FALSE(engine->accountOnline(i));
            EXPECT_EQ(host->color(static_cast<int>(i)), kOfflineColor);
        }
        // Nothing is armed once the logout began.
        const std::size_t kill = firstIndex(events, HostEvent::Kill);
        ASSERT_LT(kill, events.size());
        for (std::size_t i = kill; i < events.size(); ++i) EXPECT_NE(events[i].kind, HostEvent::Arm) << i;
        // It ends by enabling the settings buttons in their order.
        std::vector<std::pair<int, bool>> tail;
        for (const auto& c : host->controlChanges()) tail.push_back(c);
        ASSERT_GE(tail.size(), 5u);
        const std::vector<std::pair<int, bool>> enabled = {{ids::kIdleSettings, true},
                                                           {ids::kFarmSettings, true},
                                                           {ids::kTaskSettings, true},
                                                           {ids::kProxySettings, true},
                                                           {ids::kLoginAll, true}};
        const std::vector<std::pair<int, bool>> last(tail.end() - 5, tail.end());
        EXPECT_EQ(last, enabled);
    }

    // A later pass posts the login of hero04 (offline: its password is wrong) and the game holds
    // the answer. Returns once the post has reached the game.
    void holdNextLogin(std::chrono::milliseconds hold) {
        sim().setFault("login.asp", {.kind = sim::FaultKind::None, .delay = hold, .bodyContains = "hero04"});
        const std::size_t posts = countPath("login.asp");
        engine->onTimer(ids::kPassTimer);
        ASSERT_TRUE(waitForRequests("login.asp", posts + 1));
    }
};

TEST_F(Logout, LogsEveryOnlineAccountOutInOrder) {
    addAccount(u"hero04", u"wrong");
    startFirstPass();
    const std::vector<std::u16string> cookies = {rt(0).cookie.get(), rt(1).cookie.get(), rt(2).cookie.get()};
    logout();
    const auto events = host->events();
    expectLoggedOut(events);
    // Timers killed in order: coin claim, then the pass timer (no salary timer without salary).
    std::vector<int> killed;
    for (const auto& e : events)
        if (e.kind == HostEvent::Kill) killed.push_back(e.a);
    EXPECT_EQ(killed, (std::vector<int>{ids::kCoinTimer, ids::kPassTimer}));
    // One exit request per online account, direct, with its cookie; none for the offline one.
    ASSERT_TRUE(waitForRequests("exit.asp", 3));
    const auto exits = journal().entriesFor("exit.asp");
    ASSERT_EQ(exits.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(exits[i].method, "GET");
        EXPECT_EQ(exits[i].header("Cookie"), toUtf8(cookies[i]));
        EXPECT_FALSE(game().isLoggedIn(toUtf8(root.accounts[i].name)));
        EXPECT_EQ(host->cell(static_cast<int>(i), ids::kColumnState), u"离线");
        EXPECT_EQ(host->cell(static_cast<int>(i), ids::kColumnLog), u"退出江湖:完成");
        EXPECT_EQ(engine->accountCookie(i), u"");  // dropped with the run
    }
    EXPECT_EQ(host->cell(3, ids::kColumnLog), u"登陆:失败，请检查账号信息");
    EXPECT_EQ(host->color(3), kOfflineColor);
    EXPECT_EQ(logLines(u"退出"),
              (std::vector<std::u16string>{u"〖hero01〗退出江湖:", u"〖hero02〗退出江湖:", u"〖hero03〗退出江湖:"}));
}

TEST_F(Logout, KillsTheSalaryTimerOnlyWhenSalaryIsOn) {
    root.parameter.salaryEnabled = 1;
    startFirstPass();
    // The first salary claim stops and re-arms its own timer; only the logout's kills count here,
    // so the claim's own kill must have come before the record is cleared.
    ASSERT_TRUE(waitFor([&] {
        const auto events = host->events();
        return std::any_of(events.begin(), events.end(),
                           [](const HostEvent& e) { return e.kind == HostEvent::Kill && e.a == ids::kSalaryTimer; });
    }));
    host->clear();
    logout();
    std::vector<int> killed;
    for (const auto& e : host->events())
        if (e.kind == HostEvent::Kill) killed.push_back(e.a);
    EXPECT_EQ(killed, (std::vector<int>{ids::kCoinTimer, ids::kSalaryTimer, ids::kPassTimer}));
}

TEST_F(Logout, WhileAPassAndWorkersRunThenASecondStart) {
    auto started = std::make_shared<std::atomic<int>>(0);
    makeEngine(loopingWorkers(started));
    engine->startEngine();
    ASSERT_TRUE(host->waitFor(logoutButtonEnabled));
    ASSERT_TRUE(host->waitFor([](const std::vector<HostEvent>& ev) {
        return std::any_of(ev.begin(), ev.end(), [](const HostEvent& e) { return e.text.rfind(u"worker:", 0) == 0; });
    }));
    const std::uint64_t oldRun = run().run;
    const RunState* const oldState = &run();
    const std::u16string oldMark = u"worker:" + fromUtf8(std::to_string(oldRun));
    EXPECT_EQ(*started, 1);

    // A slow pass is walking the save points when the logout comes.
    sim().setFault("chat/savevalue.asp", {.kind = sim::FaultKind::None, .delay = 500ms});
    const std::size_t before = journal().size();
    engine->onTimer(ids::kPassTimer);
    ASSERT_TRUE(journal().waitForCount(before + 1, 10s));
    engine->logoutAll();
    ASSERT_TRUE(engine->waitIdle(30s));
    const auto events = host->events();
    expectLoggedOut(events);
    // After the logout began, only the logout itself wrote cells: no pass, no worker.
    const std::size_t kill = firstIndex(events, HostEvent::Kill);
    for (std::size_t i = kill; i < events.size(); ++i) {
        if (events[i].kind != HostEvent::Cell) continue;
        EXPECT_NE(events[i].text, oldMark) << i;
        if (events[i].b == ids::kColumnLog) {
            EXPECT_EQ(events[i].text, u"退出江湖:完成") << i;
        }
    }
    // The pass stopped at its next step: it did not save the other two accounts.
    EXPECT_LE(countPath("chat/savevalue.asp"), 1u);

    // A second start: new sessions, the jobs collected again, the workers started again.
    sim().clearFaults();
    host->clear();
    engine->startEngine();
    ASSERT_TRUE(host->waitFor(logoutButtonEnabled));
    ASSERT_NE(engine->runState(), nullptr);
    EXPECT_NE(engine->runState().get(), oldState);
    EXPECT_EQ(run().farmPagesDiscovered.load(), 1);
    EXPECT_EQ(rt(1).taskFlags[1].load(), 1);
    EXPECT_TRUE(engine->timerArmed(ids::kPassTimer));
    EXPECT_EQ(*started, 2);
    const std::uint64_t newRun = run().run;
    EXPECT_GT(newRun, oldRun);
    ASSERT_TRUE(host->waitFor([&](const std::vector<HostEvent>& ev) {
        return std::count_if(ev.begin(), ev.end(), [&](const HostEvent& e) {
                   return e.text == u"worker:" + fromUtf8(std::to_string(newRun));
               }) >= 2;
    }));
    for (const auto& e : host->events()) EXPECT_NE(e.text, oldMark);
}

// A login post the game has taken, its answer still on the way when the logout begins: the
// logout waits for it and logs that account out as well, so the game does not keep it logged in.
TEST_F(Logout, ALoginUnderWayWhenTheLogoutBeginsIsLoggedOutToo) {
    makeEngine();
    sim().setFault("login.asp", {.kind = sim::FaultKind::None, .delay = 1500ms, .times = 1});
    engine->startEngine();
    ASSERT_TRUE(waitFor([&] { return game().isLoggedIn("hero01"); }, 10s));
    run();
    engine->logoutAll();
    ASSERT_TRUE(engine->waitIdle(30s));
    ASSERT_TRUE(waitForRequests("exit.asp", 1));
    EXPECT_FALSE(game().isLoggedIn("hero01"));
    const auto exits = journal().entriesFor("exit.asp");
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_FALSE(exits[0].header("Cookie").empty());
    EXPECT_EQ(host->cell(0, ids::kColumnState), u"离线");
    EXPECT_EQ(host->cell(0, ids::kColumnLog), u"退出江湖:完成");
    EXPECT_EQ(logLines(u"退出"), (std::vector<std::u16string>{u"〖hero01〗退出江湖:"}));
    // The others' logins never went out.
    EXPECT_EQ(countPath("login.asp"), 1u);
    EXPECT_EQ(run().account(0).loggedInLate.load(), 0);
}

TEST_F(Logout, DuringTheFirstPassNothingOfTheStoppedRunStarts) {
    auto started = std::make_shared<std::atomic<int>>(0);
    makeEngine(loopingWorkers(started));
    sim().setFault("chat/jhlt.asp", {.kind = sim::FaultKind::None, .delay = 500ms});
    engine->startEngine();
    ASSERT_TRUE(journal().waitUntil(
        [](const auto& e) {
            return std::any_of(e.begin(), e.end(),
                               [](const sim::JournalEntry& x) { return x.path == "chat/jhlt.asp"; });
        },
        10s));
    run();  // keep the run's state for a look after the logout
    engine->logoutAll();
    ASSERT_TRUE(engine->waitIdle(30s));
    const auto events = host->events();
    for (const auto& e : events) EXPECT_NE(e.kind, HostEvent::Arm);
    EXPECT_EQ(*started, 0);
    EXPECT_FALSE(engine->running());
    const auto controls = host->controlChanges();
    EXPECT_EQ(std::count(controls.begin(), controls.end(), std::pair<int, bool>{ids::kLogoutAll, true}), 0);
    // The pass wrote its log and stopped; only one chat-room request was made.
    EXPECT_EQ(countPath("chat/jhlt.asp"), 1u);
    EXPECT_TRUE(logExists(u"登陆存点"));
    EXPECT_EQ(run().farmPagesDiscovered.load(), 0);
    EXPECT_EQ(engine->runState(), nullptr);
}

TEST_F(Logout, TheTimersGoBeforeTheLogoutWaitsForALoginUnderWay) {
    addAccount(u"hero04", u"wrong");  // offline: every pass posts its login
    startFirstPass();
    ASSERT_TRUE(engine->timerArmed(ids::kPassTimer));
    holdNextLogin(3000ms);
    engine->logoutAll();
    // The logout waits for that login's answer; no timer is armed meanwhile.
    int waiting = 0;
    engine->runOnLoop([&] { waiting = static_cast<int>(run().loginsUnderWay.waiting()); });
    EXPECT_EQ(waiting, 1);
    EXPECT_FALSE(engine->timerArmed(ids::kCoinTimer));
    EXPECT_FALSE(engine->timerArmed(ids::kPassTimer));
    ASSERT_TRUE(engine->waitIdle(30s));
    expectLoggedOut(host->events());
}

// Two logouts (a second 全部退出 or stop request) wait for one login under way: both go on when
// its answer comes.
TEST_F(Logout, EveryLogoutWaitingForALoginGoesOnWithItsAnswer) {
    addAccount(u"hero04", u"wrong");
    startFirstPass();
    holdNextLogin(1500ms);
    engine->logoutAll();
    engine->logoutAll();
    // Far less than the exchange deadline (60 s) a forgotten waiter would sit out.
    ASSERT_TRUE(engine->waitIdle(30s));
    EXPECT_FALSE(engine->busy());
}

// Destroying the engine while logouts wait for a login the game holds ends their wait at once.
TEST_F(Logout, DestroyingTheEngineEndsTheWaitForLogins) {
    addAccount(u"hero04", u"wrong");
    startFirstPass();
    holdNextLogin(120s);
    engine->logoutAll();
    engine->logoutAll();
    auto destroyed = std::async(std::launch::async, [&] { engine.reset(); });
    EXPECT_EQ(destroyed.wait_for(30s), std::future_status::ready);
}

// A game that takes the exit requests and never answers them: each is done a moment after it has
// gone out whole, so the logout of 20 accounts ends long before the 20 × 15 s the answers'
// time-out would take, and every account is still logged out as usual.
TEST_F(Logout, AGameThatNeverAnswersTheExitRequestsHoldsNoLogout) {
    for (int i = 4; i <= 20; ++i) {
        char num[8];
        std::snprintf(num, sizeof num, "%02d", i);
        addAccount((i <= 10 ? u"hero" : u"侠客") + fromUtf8(num), u"pass" + fromUtf8(num));
    }
    timeouts = SessionTimeouts{};  // the game's own: 15 s of silence before a receive fails
    startFirstPass();
    for (std::size_t i = 0; i < 20; ++i) ASSERT_EQ(rt(i).online.load(), 1) << i;
    sim().setFault("exit.asp", {.kind = sim::FaultKind::None, .delay = 1h});
    engine->logoutAll();
    ASSERT_TRUE(engine->waitIdle(60s));
    ASSERT_TRUE(waitForRequests("exit.asp", 20));
    std::vector<std::u16string> lines;
    for (std::size_t i = 0; i < 20; ++i) {
        const int row = static_cast<int>(i);
        EXPECT_EQ(host->cell(row, ids::kColumnState), u"离线") << i;
        EXPECT_EQ(host->cell(row, ids::kColumnLog), u"退出江湖:完成") << i;
        EXPECT_FALSE(game().isLoggedIn(toUtf8(root.accounts[i].name))) << i;
        lines.push_back(u"〖" + root.accounts[i].name + u"〗退出江湖:");
    }
    EXPECT_EQ(logLines(u"退出"), lines);
    expectLoggedOut(host->events());
}

TEST_F(Logout, TicksAfterTheLogoutStartNothing) {
    startFirstPass();
    logout();
    const std::size_t before = journal().size();
    engine->onTimer(ids::kPassTimer);
    engine->onTimer(ids::kCoinTimer);
    ASSERT_TRUE(engine->waitIdle(10s));
    EXPECT_EQ(journal().size(), before);
    EXPECT_FALSE(engine->busy());
}

}  // namespace
}  // namespace tavrel::test
