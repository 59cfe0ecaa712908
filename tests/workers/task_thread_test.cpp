// User tasks end to end: rounds of refresh and speak steps, the speak retries, the speak tokens
// held across a repetition, and the stop at the logout.
#include <climits>

#include "workers/task_claim_fixture.h"

namespace tavrel::test {
namespace {

constexpr std::int32_t kTaskId = 7;

CNode speakNode(const std::u16string& content, const std::u16string& target, const std::u16string& count,
                const std::u16string& interval, bool bold) {
    return CNode{
        .content = content, .interval = interval, .count = count, .type = 1, .target = target, .bold = bold ? 1 : 0};
}
CNode refreshNode(const std::u16string& url, const std::u16string& count, const std::u16string& interval) {
    return CNode{.content = url, .interval = interval, .count = count, .type = 0};
}

// What the chat page's answer keeps of its script once stripped of tags.
constexpr std::u16string_view kTalkScript = u"parent.f3.document.form1.sy.value='';";

class UserTask : public TaskClaimTest {};

TEST_F(UserTask, SpeakRepetitionsAlternateWithExactBodiesAndHeldIntervals) {
    addAccount(u"hero01", u"pass01", u"", {kTaskId});
    addAccount(u"hero02", u"pass02", u"", {kTaskId, kTaskId});  // listed once all the same
    addTask(u"喊话", kTaskId, u"60", {speakNode(u"大家好 a+b&c", u"hero02", u"3", u"10", true)});
    startRun();
    ASSERT_TRUE(waitForPause(kTaskPass, 60'000ms));
    logout();

    const auto posts = talks("sy=%b4%f3");
    ASSERT_GE(posts.size(), 6u);
    const std::vector<sim::JournalEntry> round(posts.begin(), posts.begin() + 6);
    EXPECT_EQ(usernames(round), (std::vector<std::string>{"hero01", "hero02", "hero01", "hero02", "hero01", "hero02"}));
    EXPECT_EQ(round[0].body,
              "sy=%b4%f3%bc%d2%ba%c3 a%2Bb%26c&username=hero01&towho=hero02"
              "&addwordcolor=0000FF&saycolor=8888FF&addsays=%B6%D4&cutizi=1");
    // 10 s with the tokens held, then 200 ms, per repetition; then the round interval.
    const auto taskPauses = pauses->of(kTaskPass);
    ASSERT_GE(taskPauses.size(), 7u);
    EXPECT_EQ(std::vector<milliseconds>(taskPauses.begin(), taskPauses.begin() + 7),
              (std::vector<milliseconds>{10'000ms, 200ms, 10'000ms, 200ms, 10'000ms, 200ms, 60'000ms}));
    // One entry for the round: six lines.
    const auto lines = logLines(u"喊话");
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], u"〖hero01〗喊话:" + std::u16string(kTalkScript) +
                            u"hero01对hero02说：大家好a+b&c");  // stripping drops spaces
    EXPECT_EQ(cellTexts(0).back(), u"退出江湖:完成");
    EXPECT_EQ(cellCount(0, u"喊话:完成"), 3);
}

TEST_F(UserTask, PlainSpeakHasNoBoldTail) {
    addAccount(u"hero01", u"pass01", u"", {kTaskId});
    addTask(u"喊话", kTaskId, u"60", {speakNode(u"hi", u"大家", u"1", u"1", false)});
    startRun();
    ASSERT_TRUE(waitTalks("sy=hi", 1));
    logout();
    EXPECT_EQ(talks("sy=hi").at(0).body,
              "sy=hi&username=hero01&towho=%b4%f3%bc%d2&addwordcolor=0000FF&saycolor=8888FF&addsays=%B6%D4");
}

TEST_F(UserTask, ACoinClaimWaitsForTheTokensOfTheRepetition) {
    addAccount(u"hero01", u"pass01", u"", {kTaskId});
    addAccount(u"hero02", u"pass02", u"", {kTaskId});
    addTask(u"喊话", kTaskId, u"3600", {speakNode(u"hi", u"大家", u"2", u"500", false)});
    startRun();
    ASSERT_TRUE(waitForPause(kTaskPass, 500'000ms));
    const auto intervalStart = pauses->began(kTaskPass, 500'000ms).value();
    engine->onTimer(ids::kCoinTimer);
    ASSERT_TRUE(waitTalks("sy=/", 2));
    const auto coins = talks("sy=/");
    EXPECT_EQ(usernames(coins), (std::vector<std::string>{"hero01", "hero02"}));
    // Neither account spoke before the 500 s (0.5 s real) with the tokens held were over.
    for (const auto& post : coins) EXPECT_GE(post.time - intervalStart, 450ms);
    // The task's second repetition follows, after the claim gave the tokens back.
    ASSERT_TRUE(waitTalks("sy=hi", 4));
    const auto hi = talks("sy=hi");
    EXPECT_GT(hi[2].seq, coins[0].seq);
    logout();
}

// How the game answers the speak posts of one repetition, and what the thread makes of it.
// hero01 speaks first, hero02 after it with a fresh count.
struct SpeakCase {
    const char* name;
    std::function<void(sim::GameSimulator&)> answers;
    std::size_t posts, lines;  // hero01's
    bool done;  // hero01's 操作日志 became 喊话:完成
    bool failed;  // hero01's 操作日志 became 喊话:连接服务器失败
    std::size_t posts2, lines2;  // hero02's, which always ends done
    std::vector<long long> paced;  // the pacer's waits (without jitter) before attempts, in order
};

// The next `times` posts of the account's task line fail, or are answered that it speaks too fast.
void failing(sim::GameSimulator& sim, const std::string& account, int times) {
    sim.addFault("chat/talk.asp",
                 {.kind = sim::FaultKind::Garbage, .times = times, .account = account, .bodyContains = "hello"});
}
void tooFast(sim::GameSimulator& sim, const std::string& account, int times) {
    sim.addFault("chat/talk.asp", {.kind = sim::FaultKind::Canned,
                                   .times = times,
                                   .body = "<html><body><p>发言速度太快，请休息一下再说。</p></body></html>",
                                   .account = account,
                                   .bodyContains = "hello"});
}

void PrintTo(const SpeakCase& c, std::ostream* os) { *os << c.name; }

class SpeakAnswers : public TaskClaimTest, public ::testing::WithParamInterface<SpeakCase> {};

TEST_P(SpeakAnswers, RetriesAndReports) {
    const SpeakCase& c = GetParam();
    addAccount(u"hero01", u"pass01", u"", {kTaskId});
    addAccount(u"hero02", u"pass02", u"", {kTaskId});
    addTask(u"喊话", kTaskId, u"3600", {speakNode(u"hello", u"大家", u"1", u"1", false)});
    c.answers(sim());
    startRun();
    ASSERT_TRUE(waitForPause(kTaskPass, 3'600'000ms));
    const std::u16string lastResult = rt(0).lastResult.get();
    logout();

    const auto names = usernames(talks("sy=hello"));
    EXPECT_EQ(std::count(names.begin(), names.end(), "hero01"), static_cast<long>(c.posts));
    EXPECT_EQ(std::count(names.begin(), names.end(), "hero02"), static_cast<long>(c.posts2));
    const auto lines = logLines(u"喊话");
    const auto linesOf = [&](std::u16string_view name) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::u16string& l) { return l.find(name) == 1; });
    };
    EXPECT_EQ(linesOf(u"hero01"), static_cast<long>(c.lines));
    EXPECT_EQ(linesOf(u"hero02"), static_cast<long>(c.lines2));
    EXPECT_EQ(cellCount(0, u"喊话:完成"), c.done ? 1 : 0);
    EXPECT_EQ(cellCount(0, u"喊话:连接服务器失败"), c.failed ? 1 : 0);
    EXPECT_EQ(cellCount(1, u"喊话:完成"), 1);
    if (c.failed) {
        EXPECT_EQ(lines.front(), u"〖hero01〗喊话:连接服务器失败");
        EXPECT_EQ(lastResult, u"");
    } else {
        EXPECT_FALSE(lastResult.empty());
    }
    // A failed attempt is followed at once by the next; one answered "发言速度太快" only after the
    // account's pacer wait (doubling, a tenth of jitter at most). Then the node's interval.
    const auto taskPauses = pauses->of(kTaskPass);
    ASSERT_GT(taskPauses.size(), c.paced.size());
    for (std::size_t i = 0; i < c.paced.size(); ++i) {
        EXPECT_GE(taskPauses[i].count(), c.paced[i]) << i;
        EXPECT_LE(taskPauses[i].count(), c.paced[i] + c.paced[i] / 10) << i;
    }
    EXPECT_EQ(taskPauses[c.paced.size()], 1000ms);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpeakAnswers,
    ::testing::Values(SpeakCase{"TooFastFourTimes",
                                [](sim::GameSimulator& sim) {
                                    tooFast(sim, "hero01", 4);
                                    // The count starts over for the next speaker.
                                    tooFast(sim, "hero02", 3);
                                },
                                4,
                                4,
                                false,
                                false,
                                4,
                                4,
                                {1000, 2000, 4000, 1000, 2000, 4000}},
                      SpeakCase{"TooFastOnceThenOk",
                                [](sim::GameSimulator& sim) { tooFast(sim, "hero01", 1); },
                                2,
                                2,
                                true,
                                false,
                                1,
                                1,
                                {1000}},
                      SpeakCase{"FailThreeTimesThenOk", [](sim::GameSimulator& sim) { failing(sim, "hero01", 3); }, 4,
                                1, true, false, 1, 1},
                      SpeakCase{"FailFourTimes", [](sim::GameSimulator& sim) { failing(sim, "hero01", 4); }, 4, 1,
                                false, true, 1, 1},
                      SpeakCase{"FailTwiceThenTooFastTwice",
                                [](sim::GameSimulator& sim) {
                                    failing(sim, "hero01", 2);
                                    tooFast(sim, "hero01", 2);
                                },
                                4,
                                2,
                                false,
                                false,
                                1,
                                1,
                                {1000}}),
    [](const ::testing::TestParamInfo<SpeakCase>& info) { return info.param.name; });

TEST_F(UserTask, TokensOfOthersStayTakenAtTheEndOfARepetition) {
    addAccount(u"hero01", u"pass01", u"", {kTaskId});
    addAccount(u"hero02", u"wrong", u"", {kTaskId});
    addTask(u"喊话", kTaskId, u"3600", {speakNode(u"hi", u"大家", u"2", u"5", false)});
    startRun();
    // Someone else holds the offline participant's token meanwhile.
    AsyncTokenHolder other;
    engine->runOnLoop([&] { other = rt(1).speakFree.tryTake(); });
    ASSERT_TRUE(other);
    ASSERT_TRUE(waitForPause(kTaskPass, 3'600'000ms));
    bool free = true;
    engine->runOnLoop([&] { free = rt(1).speakFree.isFree(); });
    EXPECT_FALSE(free);
    engine->runOnLoop([&] { other.release(); });
    EXPECT_EQ(talks("sy=hi").size(), 2u);
    logout();
}

// A refresh node's URL and the path it fetches.
struct RefreshCase {
    const char* name;
    std::u16string url;
    std::string path;
};

void PrintTo(const RefreshCase& c, std::ostream* os) { *os << c.name; }

class RefreshNodes : public TaskClaimTest, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(RefreshNodes, FetchThePathForOnlineParticipantsOnly) {
    const RefreshCase& c = GetParam();
    addAccount(u"hero01", u"pass01", u"", {kTaskId});
    addAccount(u"hero02", u"wrong", u"", {kTaskId});
    // A round interval of 0 from a hand-edited file counts as one second; a node interval of 0
    // keeps the 200 ms after each repetition.
    addTask(u"刷新", kTaskId, u"0", {refreshNode(c.url, u"2", u"0")});
    startRun();
    ASSERT_TRUE(waitForPause(kTaskPass, 1000ms));
    const std::u16string offlineResult = rt(1).lastResult.get();
    const std::u16string cookie = rt(0).cookie.get();
    logout();

    // The engine's own fetch of the login page carries no cookie; every other one is hero01's.
    std::size_t fetched = 0;
    for (const auto& e : journal().entriesFor(c.path)) {
        if (e.header("Cookie").empty()) continue;
        EXPECT_EQ(e.method, "GET");
        EXPECT_EQ(e.header("Cookie"), toUtf8(cookie));
        ++fetched;
    }
    EXPECT_GE(fetched, 2u);
    const auto taskPauses = pauses->of(kTaskPass);
    ASSERT_GE(taskPauses.size(), 5u);
    EXPECT_EQ(std::vector<milliseconds>(taskPauses.begin(), taskPauses.begin() + 5),
              (std::vector<milliseconds>{0ms, 200ms, 0ms, 200ms, 1000ms}));
    const auto lines = logLines(u"刷新");
    ASSERT_GE(lines.size(), 2u);
    for (const auto& line : lines) EXPECT_EQ(line.rfind(u"〖hero01〗刷新:", 0), 0u) << toUtf8(line);
    EXPECT_GE(cellCount(0, u"刷新:完成"), 2);
    // The offline participant: the offline text and nothing else.
    EXPECT_EQ(offlineResult, u"账号处于离线状态，稍后将尝试重新登陆");
    for (const auto& text : cellTexts(1)) EXPECT_EQ(text.find(u"刷新"), std::u16string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, RefreshNodes,
                         ::testing::Values(RefreshCase{"UsableUrl", u"http://game.example.com/chat/online.asp",
                                                       "chat/online.asp"},
                                           RefreshCase{"UnusableUrlFetchesTheRoot", u"not a page", ""}),
                         [](const ::testing::TestParamInfo<RefreshCase>& info) { return info.param.name; });

TEST_F(UserTask, OfflineParticipantsGetTheOfflineTextAndARoundStillLogsOnce) {
    addAccount(u"hero02", u"wrong", u"", {kTaskId});
    addTask(u"无人", kTaskId, u"7200", {speakNode(u"hi", u"大家", u"1", u"0", false)});
    startRun();
    ASSERT_TRUE(waitForPause(kTaskPass, 7'200'000ms));
    EXPECT_EQ(rt(0).lastResult.get(), u"账号处于离线状态，稍后将尝试重新登陆");
    EXPECT_TRUE(logExists(u"无人"));
    EXPECT_EQ(logText(u"无人"), u"");
    EXPECT_TRUE(talks().empty());
    logout();
}

TEST_F(UserTask, LogoutStopsPromptlyAndFreesTheTokens) {
    addAccount(u"hero01", u"pass01", u"", {kTaskId});
    addAccount(u"hero02", u"pass02", u"", {kTaskId});
    // The largest interval a field can give: INT_MAX seconds, no overflow.
    addTask(u"长等", kTaskId, u"99999999999", {speakNode(u"hi", u"大家", u"5", u"99999999999", false)});
    startRun();
    const milliseconds longest{std::int64_t{INT_MAX} * 1000};
    ASSERT_TRUE(waitForPause(kTaskPass, longest));
    // The coin claim now waits for hero01's token, which the task holds.
    engine->onTimer(ids::kCoinTimer);
    RunState& old = run();
    engine->logoutAll();
    ASSERT_TRUE(engine->waitIdle(1s));

    for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(old.account(i).speakFree.isFree());
    for (const int id : {ids::kCoinTimer, ids::kSalaryTimer, ids::kPassTimer}) EXPECT_FALSE(engine->timerArmed(id));
    EXPECT_TRUE(talks("sy=/").empty());
    // Nothing changes a cell after the logout's texts.
    const auto events = host->events();
    std::size_t lastLogoutText = 0;
    for (std::size_t k = 0; k < events.size(); ++k)
        if (events[k].kind == HostEvent::Cell && events[k].text == u"退出江湖:完成") lastLogoutText = k;
    ASSERT_GT(lastLogoutText, 0u);
    for (std::size_t k = lastLogoutText + 1; k < events.size(); ++k) EXPECT_NE(events[k].kind, HostEvent::Cell);
    for (const int row : {0, 1}) EXPECT_EQ(host->cell(row, ids::kColumnLog), u"退出江湖:完成");

    // The next start speaks again with fresh tokens.
    journal().clear();
    engine->startEngine();
    ASSERT_TRUE(waitTalks("sy=hi", 2));
}

}  // namespace
}  // namespace tavrel::test
