// Live changes of the account list while the engine runs: an added account logs in at the next
// pass, changed settings reach the passes at their next use without a logout, a held account gets
// the exit request and stays out until let back in, and nothing applies once the run has ended.
#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "engine/growing_table.h"
#include "engine/live_change.h"
#include "engine_fixture.h"

namespace tavrel::test {
namespace {

class LiveChange : public EngineTest {
protected:
    // Login posts of the account, their bodies.
    std::vector<std::string> loginBodies(const std::string& name) {
        std::vector<std::string> bodies;
        for (const auto& e : journal().entries())
            if (e.method == "POST" && e.body.find("name=" + name + "&") != std::string::npos) bodies.push_back(e.body);
        return bodies;
    }
    static CAcc account(const std::u16string& name, const std::u16string& password, const std::u16string& room = u"",
                        std::vector<int> tasks = {}) {
        return CAcc{.name = name, .password = password, .room = room, .taskIds = std::move(tasks)};
    }
};

TEST_F(LiveChange, AnAddedAccountGetsARowAndLogsInAtTheNextPass) {
    addAccount(u"hero01", u"pass01");
    startFirstPass();
    const LiveResult added = engine->addAccount(account(u"hero02", u"pass02"));
    ASSERT_TRUE(added.ok) << added.reason;
    EXPECT_EQ(added.index, 1u);
    EXPECT_EQ(engine->accountCount(), 2u);
    EXPECT_EQ(engine->rows().cell(1, ids::kColumnName), u"hero02");
    EXPECT_EQ(engine->rows().cell(1, ids::kColumnState), u"离线");
    EXPECT_FALSE(game().isLoggedIn("hero02"));
    runPass();
    EXPECT_TRUE(engine->accountOnline(1));
    EXPECT_TRUE(game().isLoggedIn("hero02"));
    // The first account stayed logged in all along: one login post.
    EXPECT_EQ(loginBodies("hero01").size(), 1u);
}

TEST_F(LiveChange, ChangedSettingsReachTheNextUseWithoutALogout) {
    addAccount(u"hero01", u"wrong");
    addAccount(u"hero02", u"pass02", u"大厅");
    // Without a farm worker: the farm task given below would start it, and the passes here wait
    // for an idle engine.
    WorkerLaunchers launchers = workerLaunchers();
    launchers.farmScheduler = nullptr;
    makeEngine(launchers);
    startFirstPass();
    ASSERT_FALSE(engine->accountOnline(0));
    ASSERT_TRUE(engine->accountOnline(1));

    // A password: the next login posts it.
    ASSERT_TRUE(engine->changeAccount(0, account(u"hero01", u"pass01")).ok);
    // A room and built-in tasks of an online account: no logout, the room at its next login.
    ASSERT_TRUE(engine->changeAccount(1, account(u"hero02", u"pass02", u"桃花岛", {4})).ok);
    EXPECT_TRUE(engine->accountOnline(1));
    EXPECT_EQ(rt(1).taskFlags[4].load(), 1);
    EXPECT_TRUE(run().planOf(1).builtinTasks[4]);
    runPass();
    EXPECT_TRUE(engine->accountOnline(0));
    const auto bodies = loginBodies("hero01");
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_NE(bodies.back().find("pass=pass01"), std::string::npos) << bodies.back();
    EXPECT_EQ(loginBodies("hero02").size(), 1u);
    EXPECT_EQ(countPath("exit.asp"), 0u);

    game().dropSessions("hero02");
    runPass();  // finds it dropped
    runPass();  // logs it in, into the new room
    EXPECT_TRUE(engine->accountOnline(1));
    EXPECT_EQ(game().account("hero02").room, 4);
}

TEST_F(LiveChange, AHeldAccountGetsTheExitRequestAndStaysOutUntilLetBackIn) {
    addAccount(u"hero01", u"pass01");
    addAccount(u"hero02", u"pass02");
    startFirstPass();
    ASSERT_TRUE(game().isLoggedIn("hero01"));

    ASSERT_TRUE(engine->holdAccount(0, AccountHold::paused).ok);
    ASSERT_TRUE(waitForCell(0, ids::kColumnState, std::u16string(kPausedText)));
    // The exit is done once sent: the game may take it a moment later.
    EXPECT_TRUE(waitFor([&] { return countPath("exit.asp") == 1u && !game().isLoggedIn("hero01"); }, 30s));
    EXPECT_EQ(countPath("exit.asp"), 1u);
    EXPECT_FALSE(game().isLoggedIn("hero01"));
    EXPECT_FALSE(engine->accountOnline(0));
    EXPECT_NE(logText(u"退出").find(u"hero01"), std::u16string::npos);
    EXPECT_FALSE(engine->holdAccount(0, AccountHold::paused).ok);  // already paused

    // Later passes leave it out: no login post, no save point, no rescue.
    const std::size_t requests = journal().entries().size();
    runPass();
    runPass();
    EXPECT_EQ(loginBodies("hero01").size(), 1u);
    EXPECT_FALSE(game().isLoggedIn("hero01"));
    EXPECT_GT(journal().entries().size(), requests);  // hero02's save points went on
    EXPECT_EQ(engine->rows().cell(0, ids::kColumnState), kPausedText);

    ASSERT_TRUE(engine->holdAccount(0, AccountHold::none).ok);
    runPass();
    EXPECT_TRUE(engine->accountOnline(0));
    EXPECT_TRUE(game().isLoggedIn("hero01"));

    // A removed account never comes back in this run.
    ASSERT_TRUE(engine->holdAccount(1, AccountHold::removed).ok);
    ASSERT_TRUE(waitForCell(1, ids::kColumnState, std::u16string(kRemovedText)));
    EXPECT_TRUE(waitFor([&] { return !game().isLoggedIn("hero02"); }, 30s));
    EXPECT_FALSE(game().isLoggedIn("hero02"));
    EXPECT_FALSE(engine->holdAccount(1, AccountHold::none).ok);
    runPass();
    EXPECT_FALSE(game().isLoggedIn("hero02"));

    // The logout sends no second exit request for the held account.
    const std::size_t exits = countPath("exit.asp");
    logout();
    EXPECT_TRUE(waitFor([&] { return countPath("exit.asp") >= exits + 1; }, 30s));
    EXPECT_EQ(countPath("exit.asp"), exits + 1);
}

// A save point under way when the account is paused answers late, and says the session is gone
// (the exit went out meanwhile): the row stays the hold's and no drop is counted, also when the
// account was let back in before the answer came.
TEST_F(LiveChange, ALateAnswerLeavesAHeldRowToTheHold) {
    for (const bool resumed : {false, true}) {
        SCOPED_TRACE(resumed ? "paused and resumed" : "paused");
        engine.reset();
        host.reset();
        root.accounts.clear();
        addAccount(u"hero01", u"pass01");
        addAccount(u"hero02", u"pass02");
        startFirstPass();
        const std::size_t savePoints = countPath("chat/savevalue.asp");
        sim().setFault("chat/savevalue.asp", {.kind = sim::FaultKind::Canned,
                                              .delay = 3s,
                                              .times = 1,
                                              .body = "<html><body>请重新登陆</body></html>",
                                              .account = "hero01"});
        engine->onTimer(ids::kPassTimer);
        ASSERT_TRUE(waitForRequests("chat/savevalue.asp", savePoints + 1));
        ASSERT_TRUE(engine->holdAccount(0, AccountHold::paused).ok);
        ASSERT_TRUE(waitForCell(0, ids::kColumnState, std::u16string(kPausedText)));
        if (resumed) {
            ASSERT_TRUE(engine->holdAccount(0, AccountHold::none).ok);
        }
        ASSERT_TRUE(engine->waitIdle(60s));
        sim().clearFaults();

        const auto logCells = host->cellHistory(0, ids::kColumnLog);
        EXPECT_EQ(std::count(logCells.begin(), logCells.end(), u"账号已掉线，稍后将尝试重新登陆"), 0);
        EXPECT_EQ(engine->accountPresence(0).drops, 0);
        EXPECT_EQ(run().counters.failures(FailureKind::Drop), 0u);
        if (resumed) {
            // Let back in before the answer: the pass's login walk logged it in again.
            EXPECT_TRUE(engine->accountOnline(0));
        } else {
            EXPECT_EQ(host->cell(0, ids::kColumnState), kPausedText);
            EXPECT_EQ(host->cell(0, ids::kColumnLog), u"已暂停,恢复前不再登陆");
        }
        logout();
    }
}

// What a run keeps of its accounts follows the accounts it has, not the changes it took: a
// replaced version of an account's settings goes once no step holds it, and a removed account's
// runtime, settings and row texts go once its exit is done and no step holds them.
TEST_F(LiveChange, ReplacedVersionsAndRemovedAccountsAreLetGo) {
    addAccount(u"hero01", u"pass01");
    startFirstPass();
    RunState& state = run();
    EXPECT_EQ(state.versionsHeld(), 1u);
    EXPECT_EQ(state.runtimesHeld(), 1u);
    const std::size_t rowValues = engine->rows().valuesKept();

    for (int n = 0; n < 20; ++n)
        ASSERT_TRUE(engine
                        ->changeAccount(
                            0, account(u"hero01", n % 2 ? u"pass01" : u"other", u"房间" + fromUtf8(std::to_string(n))))
                        .ok);
    EXPECT_EQ(state.versionsHeld(), 1u);
    EXPECT_EQ(state.settingsOf(0).room, u"房间19");

    constexpr std::size_t kAdded = 30;
    for (std::size_t k = 0; k < kAdded; ++k)
        ASSERT_TRUE(engine->addAccount(account(u"added" + fromUtf8(std::to_string(k)), u"pw")).ok);
    EXPECT_EQ(state.versionsHeld(), 1 + kAdded);
    EXPECT_EQ(state.runtimesHeld(), 1 + kAdded);
    EXPECT_GT(engine->rows().valuesKept(), rowValues);
    for (std::size_t k = 0; k < kAdded; ++k) ASSERT_TRUE(engine->holdAccount(1 + k, AccountHold::removed).ok);
    ASSERT_TRUE(engine->waitIdle(60s));
    for (std::size_t k = 0; k < kAdded; ++k) {
        EXPECT_EQ(host->cell(static_cast<int>(1 + k), ids::kColumnState), kRemovedText);
        EXPECT_EQ(engine->accountHold(1 + k), AccountHold::removed);
        EXPECT_FALSE(engine->accountOnline(1 + k));
    }
    EXPECT_EQ(state.accountCount(), 1 + kAdded);  // rows keep their places
    EXPECT_EQ(state.versionsHeld(), 1u);
    EXPECT_EQ(state.runtimesHeld(), 1u);
    EXPECT_EQ(engine->rows().valuesKept(), rowValues);
    EXPECT_FALSE(engine->changeAccount(1, account(u"added0", u"pw")).ok);

    // A step holds the account it serves: removed while its save point is under way, the account
    // goes once the pass is over.
    sim().setFault("chat/savevalue.asp", {.kind = sim::FaultKind::None, .delay = 2s, .times = 1, .account = "hero01"});
    const std::size_t savePoints = countPath("chat/savevalue.asp");
    engine->onTimer(ids::kPassTimer);
    ASSERT_TRUE(waitForRequests("chat/savevalue.asp", savePoints + 1));
    ASSERT_TRUE(engine->holdAccount(0, AccountHold::removed).ok);
    ASSERT_TRUE(waitForCell(0, ids::kColumnState, std::u16string(kRemovedText)));
    EXPECT_EQ(state.runtimesHeld(), 1u);  // still the step's
    ASSERT_TRUE(engine->waitIdle(60s));
    EXPECT_EQ(state.runtimesHeld(), 0u);
    EXPECT_EQ(state.versionsHeld(), 0u);
    EXPECT_EQ(host->cell(0, ids::kColumnState), kRemovedText);
    EXPECT_FALSE(game().isLoggedIn("hero01"));
}

TEST_F(LiveChange, NothingAppliesOnceTheRunHasEnded) {
    addAccount(u"hero01", u"pass01");
    startFirstPass();
    logout();
    EXPECT_FALSE(engine->addAccount(account(u"hero02", u"pass02")).ok);
    EXPECT_FALSE(engine->changeAccount(0, account(u"hero01", u"x")).ok);
    EXPECT_FALSE(engine->holdAccount(0, AccountHold::paused).ok);
    EXPECT_TRUE(waitFor([&] { return countPath("exit.asp") >= 1u; }, 30s));  // sent, maybe not yet read
    EXPECT_EQ(countPath("exit.asp"), 1u);
}

// A built-in job that no account chose at the start gets its worker when a live change brings
// it: once, after a look for the job's pages, for the accounts added later too; never for a run
// that ended meanwhile.
TEST_F(LiveChange, AJobNobodyChoseAtTheStartGetsItsWorkerOnce) {
    root.flowerPig.gardenPage = u"http://game.example.com/garden/hua.asp";
    root.flowerPig.plotCount = u"1";
    root.flowerPig.checkInterval = u"5";
    root.parameter.icePage = u"http://game.example.com/work/ice/jl.asp";
    addAccount(u"hero01", u"pass01");
    addAccount(u"hero02", u"pass02");
    std::atomic<int> schedulers{0}, workJobs{0};
    WorkerLaunchers launchers = workerLaunchers();
    launchers.farmScheduler = [&, start = launchers.farmScheduler](EngineContext& c, const RunToken& t) {
        ++schedulers;
        start(c, t);
    };
    launchers.workJob = [&, start = launchers.workJob](EngineContext& c, const RunToken& t) {
        ++workJobs;
        start(c, t);
    };
    makeEngine(launchers);
    startFirstPass();
    // Farm passes of an account: its garden's action page.
    const auto farmed = [&](const std::string& name) {
        const auto entries = journal().entriesFor("garden/huaok.asp");
        return std::any_of(entries.begin(), entries.end(),
                           [&](const auto& e) { return e.target.find("username=" + name) != std::string::npos; });
    };
    EXPECT_EQ(schedulers.load(), 0);
    EXPECT_EQ(countPath("garden/hua.asp"), 0u);

    ASSERT_TRUE(engine->changeAccount(0, account(u"hero01", u"pass01", u"", {4})).ok);
    EXPECT_TRUE(waitFor([&] { return farmed("hero01"); }));
    EXPECT_EQ(schedulers.load(), 1);
    EXPECT_EQ(countPath("garden/hua.asp"), 1u);

    // More accounts with the job, one of them added: the same worker takes them, the page is
    // not looked for again.
    ASSERT_TRUE(engine->changeAccount(1, account(u"hero02", u"pass02", u"", {4})).ok);
    ASSERT_TRUE(engine->addAccount(account(u"hero03", u"pass03", u"", {4})).ok);
    engine->onTimer(ids::kPassTimer);  // logs hero03 in (the workers keep the engine busy)
    EXPECT_TRUE(waitFor([&] { return farmed("hero02") && farmed("hero03"); }));
    EXPECT_EQ(schedulers.load(), 1);
    EXPECT_EQ(countPath("garden/hua.asp"), 1u);

    // The run ends while the look for a new job's pages waits for the game: no worker follows.
    sim().setFault("work/ice/show.asp", {.delay = 10s});
    ASSERT_TRUE(engine->changeAccount(1, account(u"hero02", u"pass02", u"", {0, 4})).ok);
    ASSERT_TRUE(waitForRequests("work/ice/show.asp", 1));
    logout();
    EXPECT_EQ(workJobs.load(), 0);
    EXPECT_EQ(schedulers.load(), 1);
}

// An account added live is served by the jobs already running: the work job takes the list
// anew every pass.
TEST_F(LiveChange, AnAddedAccountIsWorkedByTheRunningWorkJob) {
    root.parameter.icePage = u"http://game.example.com/work/ice/icemain.asp";
    addAccount(u"hero01", u"pass01", u"", {0});
    startFirstPass();
    const auto worked = [&](std::size_t i) {
        const std::u16string cookie = engine->accountCookie(i);
        const auto sent = cookie.empty() ? std::vector<sim::JournalEntry>{} : requestsWithCookie(cookie);
        return std::any_of(sent.begin(), sent.end(),
                           [](const auto& e) { return e.method == "POST" && e.body == "fmsl=0"; });
    };
    EXPECT_TRUE(waitFor([&] { return worked(0); }));
    ASSERT_TRUE(engine->addAccount(account(u"hero02", u"pass02", u"", {0})).ok);
    engine->onTimer(ids::kPassTimer);  // logs hero02 in (the work job keeps the engine busy)
    EXPECT_TRUE(waitFor([&] { return engine->accountOnline(1) && worked(1); }));
}

TEST_F(LiveChange, AccountsPausedAtTheStartNeverLogIn) {
    addAccount(u"hero01", u"pass01");
    addAccount(u"hero02", u"pass02");
    // The fixture makes the engine; the runner passes its paused accounts the same way.
    host = std::make_unique<RecordingHost>(2);
    EngineOptions options = engineOptions(timeouts, connectTo);
    options.manualTimers = true;
    options.pausedAtStart = {0};
    engine = std::make_unique<Engine>(root, *host, *log, std::move(options));
    engine->clock().setScale(kTestScale);
    startFirstPass();
    EXPECT_TRUE(loginBodies("hero01").empty());
    EXPECT_TRUE(game().isLoggedIn("hero02"));
    EXPECT_EQ(engine->accountHold(0), AccountHold::paused);
}

// Readers on other threads see every element appended so far at the same place while one writer
// appends past the first block.
TEST(GrowingTable, ElementsNeverMoveWhileItGrows) {
    GrowingTable<std::atomic<int>, 4, 8> table(3);
    for (std::size_t i = 0; i < 3; ++i) table[i].store(static_cast<int>(i));
    std::atomic<int>* first = &table[0];
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!done.load())
            for (std::size_t i = 0, n = table.size(); i < n; ++i) wrong += table[i].load() != static_cast<int>(i);
    });
    std::size_t appended = 0;
    while (table.append([&](std::atomic<int>& e) { e.store(static_cast<int>(table.size())); })) ++appended;
    done.store(true);
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(appended, 7u * 4u);
    EXPECT_EQ(table.size(), table.capacity());
    EXPECT_EQ(&table[0], first);
    for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].load(), static_cast<int>(i));
}

}  // namespace
}  // namespace tavrel::test
