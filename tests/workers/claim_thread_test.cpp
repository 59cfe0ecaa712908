// Salary and coin claims end to end: the passes, their requests and log entry, the re-armed
// timers, and claims whose run has ended.
#include "workers/claim_thread.h"
#include "workers/task_claim_fixture.h"

namespace tavrel::test {
namespace {

// "/申领金币$ " with its raw space, and the fixed tail to 大家.
std::string coinBody(const std::string& name) {
    // The name is spliced in as given, so a caller passes it already percent-encoded in GBK: 侠客11
    // goes in as %cf%c0%bf%cd11. Bodies are compared byte for byte, so the case of the hex digits
    // counts too.
    return "sy=/%c9%ea%c1%ec%bd%f0%b1%d2$ &username=" + name +
           "&towho=%B4%F3%BC%D2&addwordcolor=0000FF&saycolor=8888FF&addsays=%B6%D4";
}

// Keeps the recorded order, so a test can check that the old timer is killed before the new one is
// armed.
std::vector<HostEvent> timerEvents(const std::vector<HostEvent>& events) {
    std::vector<HostEvent> out;
    for (const auto& e : events)
        if (e.kind == HostEvent::Arm || e.kind == HostEvent::Kill) out.push_back(e);
    return out;
}

class Claims : public TaskClaimTest {};

// hero02 cannot log in and sits between accounts that can, so the pass has to step over row 1 and
// go on: four accounts, three posts. 侠客11 covers the encoding of a name outside ASCII.
TEST_F(Claims, CoinPassPostsForEveryOnlineAccountAndReArmsHourly) {
    addAccount(u"hero01", u"pass01");
    addAccount(u"hero02", u"wrong");
    addAccount(u"侠客11", u"pass11");
    addAccount(u"hero03", u"pass03");
    startAndSettle();
    // Drops the events of the start, which armed timers too; the exact count of two timer events
    // below relies on it.
    host->clear();
    tick(ids::kCoinTimer);

    const auto posts = talks();
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[0].body, coinBody("hero01"));
    EXPECT_EQ(posts[1].body, coinBody("%cf%c0%bf%cd11"));
    EXPECT_EQ(posts[2].body, coinBody("hero03"));
    // Each post holds the token 3200 ms before the next account's.
    EXPECT_EQ(pauses->count(kClaimPass, 3200ms), 3u);
    // The engine's clock runs about a thousand times faster than real time, so 3200 ms of pause
    // are about 3.2 ms between the recorded posts.
    for (std::size_t k = 1; k < posts.size(); ++k) EXPECT_GE(posts[k].time - posts[k - 1].time, 3ms);

    const auto timers = timerEvents(host->events());
    ASSERT_EQ(timers.size(), 2u);
    EXPECT_EQ(timers[0].kind, HostEvent::Kill);
    EXPECT_EQ(timers[0].a, ids::kCoinTimer);
    EXPECT_EQ(timers[1].kind, HostEvent::Arm);
    EXPECT_EQ(timers[1].a, ids::kCoinTimer);
    // The host gets real time, so the engine's period of one hour and five seconds is converted
    // before comparing.
    EXPECT_EQ(timers[1].value, engine->clock().toReal(3'605'000ms).count());

    const auto lines = logLines(u"工资金币");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], u"〖hero01〗申领金币:parent.f3.document.form1.sy.value='';hero01申领了" +
                            fromUtf8(std::to_string(game().world().coinClaimGold)) + u"两金币。");
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // check.
    EXPECT_EQ(lines[1].rfind(u"〖侠客11〗申领金币:", 0), 0u);
    for (const int row : {0, 2, 3}) EXPECT_EQ(host->cell(row, ids::kColumnLog), u"申领金币:完成");
    EXPECT_EQ(rt(1).lastResult.get(), u"账号处于离线状态，稍后将尝试重新登陆");
    EXPECT_EQ(game().account("hero01").coinClaims, 1);
}

TEST_F(Claims, FourFailedCoinPostsMakeOneFailureLine) {
    addAccount(u"hero01", u"pass01");
    startAndSettle();
    host->clear();
    // Exactly as many faults as the claim has attempts: a fifth post would get a proper answer and
    // break the count below.
    sim().setFault("chat/talk.asp", {.kind = sim::FaultKind::Garbage, .times = 4});
    tick(ids::kCoinTimer);

    EXPECT_EQ(talks().size(), 4u);
    EXPECT_EQ(logLines(u"工资金币"), (std::vector<std::u16string>{u"〖hero01〗申领金币:连接服务器失败"}));
    // Compares the whole history of the cell, so a text written after one of the earlier failures
    // would show here.
    EXPECT_EQ(host->cellHistory(0, ids::kColumnLog), (std::vector<std::u16string>{u"申领金币:连接服务器失败"}));
    // The first three failures leave only the time.
    EXPECT_EQ(host->cellHistory(0, ids::kColumnTime).size(), 4u);
    EXPECT_EQ(rt(0).lastResult.get(), u"申领金币:连接服务器失败");
    // The 3200 ms follow an answered post only; failed ones are repeated without that pause.
    EXPECT_EQ(pauses->count(kClaimPass, 3200ms), 0u);
    EXPECT_EQ(engine->timerPeriod(ids::kCoinTimer), engine->clock().toReal(3'605'000ms).count());
}

TEST_F(Claims, TooFastCoinAnswersAreLoggedAndRetriedAfterThePause) {
    addAccount(u"hero01", u"pass01");
    root.parameter.afterLoginCommandEnabled = 1;
    root.parameter.afterLoginCommand = u"早";
    // The login command makes the account speak before the tick, so with a gap this long even the
    // first coin post is refused.
    game().setTalkMinGap(std::chrono::hours(10));
    startAndSettle();
    host->clear();
    // talks() without an argument counts every chat post, so the one made at login must leave the
    // journal first.
    journal().clear();
    tick(ids::kCoinTimer);

    EXPECT_EQ(talks().size(), 4u);
    const auto lines = logLines(u"工资金币");
    ASSERT_EQ(lines.size(), 4u);
    for (const auto& line : lines) EXPECT_NE(line.find(u"发言速度太快"), std::u16string::npos) << toUtf8(line);
    // Each attempt after a refusal waits for the account's pacer first (1 s doubling, up to a
    // tenth of jitter), then the 3.2 s with the token held.
    const auto claim = pauses->of(kClaimPass);
    // Four holds of 3200 ms with three pacer waits between them: even indexes are holds, odd ones
    // waits. For i = 1, claim[2] is 3200 ms and claim[3] lies between 2000 and 2200 ms.
    ASSERT_EQ(claim.size(), 7u);
    const long long waits[] = {1000, 2000, 4000};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(claim[2 * i], 3200ms) << i;
        EXPECT_GE(claim[2 * i + 1].count(), waits[i]) << i;
        EXPECT_LE(claim[2 * i + 1].count(), waits[i] + waits[i] / 10) << i;
    }
    EXPECT_EQ(claim[6], 3200ms);
    // Refusals reach the log file but not the cell, which gets neither the done nor the failure
    // text.
    EXPECT_TRUE(host->cellHistory(0, ids::kColumnLog).empty());
}

// With nobody online both kinds re-arm after 196 s, log an empty entry and request nothing.
class NobodyOnline : public TaskClaimTest, public ::testing::WithParamInterface<int> {};

TEST_P(NobodyOnline, ReArmsSoonWithAnEmptyEntry) {
    addAccount(u"hero01", u"wrong");
    addAccount(u"hero02", u"wrong");
    root.parameter.salaryEnabled = 1;
    startAndSettle();
    const std::size_t before = journal().size();
    // The start may already have logged a salary claim; with the folder emptied, the entry found
    // below can only come from this tick.
    std::filesystem::remove_all(folder / "操作日志");
    std::filesystem::create_directories(folder / "操作日志");
    tick(GetParam());

    EXPECT_EQ(journal().size(), before);
    EXPECT_EQ(engine->timerPeriod(GetParam()), engine->clock().toReal(196'000ms).count());
    // Existence is checked separately, since an empty text alone would not show that an entry was
    // written.
    EXPECT_TRUE(logExists(u"工资金币"));
    EXPECT_EQ(logText(u"工资金币"), u"");
    for (const std::size_t i : {0u, 1u}) EXPECT_EQ(rt(i).lastResult.get(), u"账号处于离线状态，稍后将尝试重新登陆");
}

INSTANTIATE_TEST_SUITE_P(BothKinds, NobodyOnline, ::testing::Values(ids::kCoinTimer, ids::kSalaryTimer));

TEST_F(Claims, SalaryOffNeverClaims) {
    addAccount(u"hero01", u"pass01");
    startAndSettle();
    tick(ids::kCoinTimer);
    EXPECT_TRUE(journal().entriesFor("jhmp/moneyok.asp").empty());
    // The host's events are not cleared in this test, so this covers the start as well as the coin
    // tick.
    for (const auto& e : host->events()) EXPECT_FALSE(e.kind == HostEvent::Arm && e.a == ids::kSalaryTimer);
}

TEST_F(Claims, SalaryOnClaimsAtTheEndOfTheFirstPassAndReArmsDaily) {
    addAccount(u"hero01", u"pass01");
    addAccount(u"hero02", u"wrong");
    addAccount(u"hero03", u"pass03");
    root.parameter.salaryEnabled = 1;
    // No tick follows: the fetches below come from the start itself.
    startAndSettle();

    const auto fetches = journal().entriesFor("jhmp/moneyok.asp");
    ASSERT_EQ(fetches.size(), 2u);
    for (const auto& e : fetches) {
        EXPECT_EQ(e.method, "GET");
        EXPECT_TRUE(e.body.empty());
    }
    // The GET has no body naming an account, so the session cookie shows whose claim came first.
    EXPECT_EQ(fetches[0].header("Cookie"), toUtf8(rt(0).cookie.get()));
    EXPECT_EQ(engine->timerPeriod(ids::kSalaryTimer), engine->clock().toReal(86'405'000ms).count());
    const auto lines = logLines(u"工资金币");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], u"〖hero01〗领取工资:门派工资领取工资成功，你得到了" +
                            fromUtf8(std::to_string(game().world().salaryGold)) + u"两金币。");
    EXPECT_EQ(lines[1].rfind(u"〖hero03〗领取工资:", 0), 0u);
    EXPECT_EQ(host->cell(0, ids::kColumnLog), u"领取工资:完成");
    EXPECT_EQ(rt(1).lastResult.get(), u"账号处于离线状态，稍后将尝试重新登陆");
    EXPECT_EQ(game().account("hero01").salaries, 1);
}

TEST_F(Claims, AFailedSalaryFetchIsReportedOnceWithoutRetry) {
    addAccount(u"hero01", u"pass01");
    root.parameter.salaryEnabled = 1;
    startAndSettle();
    host->clear();
    sim().setFault("jhmp/moneyok.asp", {.kind = sim::FaultKind::Garbage, .times = 1});
    // The start has already claimed once, so the count is taken relative to it, and the log is
    // read from its last line.
    const std::size_t before = journal().entriesFor("jhmp/moneyok.asp").size();
    tick(ids::kSalaryTimer);

    EXPECT_EQ(journal().entriesFor("jhmp/moneyok.asp").size(), before + 1);
    EXPECT_EQ(logLines(u"工资金币").back(), u"〖hero01〗领取工资:连接服务器失败");
    EXPECT_EQ(host->cell(0, ids::kColumnLog), u"领取工资:连接服务器失败");
    EXPECT_EQ(rt(0).lastResult.get(), u"领取工资:连接服务器失败");
    EXPECT_EQ(engine->timerPeriod(ids::kSalaryTimer), engine->clock().toReal(86'405'000ms).count());
}

TEST_F(Claims, ALogoutDuringTheCoinPauseEndsThePass) {
    addAccount(u"hero01", u"pass01");
    addAccount(u"hero02", u"pass02");
    startAndSettle();
    host->clear();
    // Taken before the logout, because the token and results of the ended run are read through it
    // afterwards.
    RunState& old = run();
    // The logout ends the run at once, as the claim's pause begins: the pause ends with it.
    pauses->onceAt(3200ms, [this] { engine->logoutAll(); });
    engine->onTimer(ids::kCoinTimer);
    ASSERT_TRUE(waitForPause(kClaimPass, 3200ms));
    ASSERT_TRUE(engine->waitIdle(1s));

    // hero02's turn would come only after hero01's pause, which the logout cut short.
    EXPECT_EQ(usernames(talks()), std::vector<std::string>{"hero01"});
    for (const int id : {ids::kCoinTimer, ids::kSalaryTimer, ids::kPassTimer}) EXPECT_FALSE(engine->timerArmed(id));
    for (const auto& e : host->events()) EXPECT_NE(e.kind, HostEvent::Arm);
    EXPECT_TRUE(old.account(0).speakFree.isFree());
    // A claim pass that outlived its run writes no log entry.
    EXPECT_FALSE(logExists(u"工资金币"));
    EXPECT_EQ(host->cell(1, ids::kColumnLog), u"退出江湖:完成");
    EXPECT_EQ(old.account(1).lastResult.get(), u"");
}

// A claim pass of an ended run: nothing written, no timer touched, also once a new run runs.
TEST_F(Claims, AClaimOfAnEndedRunDoesNothing) {
    addAccount(u"hero01", u"pass01");
    struct Seen {
        std::mutex mutex;
        EngineContext* context = nullptr;
        RunToken token;
    };
    // Shared with the launcher, which can outlive this test body because the engine is torn down
    // after it.
    auto seen = std::make_shared<Seen>();
    WorkerLaunchers launchers = workerLaunchers();
    launchers.claim = [seen](EngineContext& context, const RunToken& token, int timerId) {
        {
            std::lock_guard lock(seen->mutex);
            seen->context = &context;
            seen->token = token;
        }
        startClaimPass(context, token, timerId);
    };
    // The launchers must go in before startAndSettle(), which calls makeEngineWithPauses() without
    // any.
    makeEngineWithPauses(launchers);
    startAndSettle();
    engine->onTimer(ids::kCoinTimer);
    ASSERT_TRUE(engine->waitIdle(30s));
    logout();

    const auto claimOfEndedRun = [&] {
        host->clear();
        const std::size_t requests = journal().size();
        const std::u16string logBefore = logText(u"工资金币");
        std::lock_guard lock(seen->mutex);
        ASSERT_NE(seen->context, nullptr);
        // Calls startClaimPass directly: the launcher above would lock seen->mutex, which is
        // already held here.
        for (const int id : {ids::kCoinTimer, ids::kSalaryTimer}) startClaimPass(*seen->context, seen->token, id);
        ASSERT_TRUE(engine->waitIdle(30s));
        EXPECT_TRUE(host->events().empty());
        EXPECT_EQ(journal().size(), requests);
        EXPECT_EQ(logText(u"工资金币"), logBefore);
    };
    claimOfEndedRun();

    // A new run: its coin timer stays armed, its accounts untouched.
    RunToken ended;
    {
        std::lock_guard lock(seen->mutex);
        ended = seen->token;
    }
    startAndSettle();
    ASSERT_TRUE(engine->timerArmed(ids::kCoinTimer));
    {
        std::lock_guard lock(seen->mutex);
        // A claim of the new run passes through the launcher and replaces the token; putting the
        // old one back keeps the second check about the ended run.
        seen->token = ended;
    }
    claimOfEndedRun();
    EXPECT_TRUE(engine->timerArmed(ids::kCoinTimer));
    EXPECT_EQ(rt(0).lastResult.get(), u"");
}

}  // namespace
}  // namespace tavrel::test
