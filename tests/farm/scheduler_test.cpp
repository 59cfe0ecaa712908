// The scheduler and the per-account tokens: no second pass of an account and kind while one
// runs, farm requests of all kinds of an account 2300 ms apart, card use through speakFree, the
// offline text, and a logout in the middle of passes.
#include "farm_fixture.h"

namespace tavrel::test {
namespace {

using sim::Farm;
using std::chrono::microseconds;

const std::string kRead = "actid=-1&flowerid=-1";

std::vector<microseconds> gaps(std::vector<sim::JournalEntry> entries) {
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.seq < b.seq; });
    std::vector<microseconds> out;
    for (std::size_t i = 1; i < entries.size(); ++i)
        out.push_back(std::chrono::duration_cast<microseconds>(entries[i].time - entries[i - 1].time));
    return out;
}

TEST_F(FarmTest, AnOverlappingSweepStartsNoSecondPass) {
    addAccount(u"hero01", u"pass01", u"", {4});
    root.flowerPig.checkInterval = u"1";  // 60 ms here, while a pass takes far longer
    root.flowerPig.plotCount = u"3";
    sim().setFault("garden/huaok.asp", {.delay = 40ms});
    startFarming();
    ASSERT_TRUE(waitForLogText(0, u"花园:操作完成", 3));
    logout();
    const auto sent = bodies(farmRequests("garden", "hero01"));
    const std::vector<std::string> cycle = {kRead, "actid=7&flowerid=0", "actid=7&flowerid=1", "actid=7&flowerid=2"};
    ASSERT_GE(sent.size(), 12u);
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], cycle[i % cycle.size()]) << i;
}

TEST_F(FarmTest, FarmRequestsOfOneAccountAreAtLeast2300msApart) {
    addAccount(u"hero01", u"pass01", u"", {4, 5, 6});
    root.flowerPig.plotCount = u"4";
    startFarming();
    for (const char16_t* done : {u"花园:操作完成", u"猪场:操作完成", u"药场:操作完成"})
        ASSERT_TRUE(waitForLogText(0, done));
    std::vector<sim::JournalEntry> all;
    for (const char* dir : {"garden", "pig", "ctyc"}) {
        const auto some = farmRequests(dir, "hero01");
        EXPECT_EQ(some.size(), 5u) << dir;
        all.insert(all.end(), some.begin(), some.end());
    }
    const auto scaled =
        std::chrono::duration_cast<microseconds>(std::chrono::duration<double, std::milli>(2300 * kTestScale));
    for (const auto gap : gaps(all)) EXPECT_GE(gap, scaled);
}

// Each card is tried four times at most; every post holds speakFree for 3500 ms and waits 200
// ms after giving it back.
TEST_F(FarmTest, RefusedCardsAreTriedFourTimes) {
    addAccount(u"hero01", u"pass01", u"", {4});
    root.flowerPig.plotCount = u"0";
    root.flowerPig.useCards = 1;
    root.flowerPig.flowerCardName = u"种花卡";
    root.flowerPig.flowerCardCount = u"3";
    game().setTalkMinGap(std::chrono::hours(500));  // only the very first line gets through
    recordPauses();
    startFarming();
    ASSERT_TRUE(waitForLogText(0, u"花园:操作完成"));
    const auto lines = game().chatLines();
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_TRUE(lines[0].accepted);
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_FALSE(lines[i].accepted);
    std::vector<long> pass;
    for (const auto t : recorder->of("farm-pass")) pass.push_back(static_cast<long>(t.count()));
    // Each refused line makes the account's next line wait longer (the pacer: 1 s doubling up to
    // 30 s, up to a tenth of jitter); the accepted first line left no wait.
    const long waits[] = {0, 0, 1000, 2000, 4000, 8000, 16000, 30000, 30000};
    std::size_t at = 0;
    ASSERT_FALSE(pass.empty());
    EXPECT_EQ(pass[at++], 2300);
    for (const long wait : waits) {
        if (wait > 0) {
            ASSERT_LT(at, pass.size());
            EXPECT_GE(pass[at], wait) << at;
            EXPECT_LE(pass[at], wait + wait / 10) << at;
            ++at;
        }
        ASSERT_LE(at + 2, pass.size());
        EXPECT_EQ(pass[at++], 3500);
        EXPECT_EQ(pass[at++], 200);
    }
    ASSERT_EQ(at + 1, pass.size());
    EXPECT_EQ(pass[at], 2300);
}

TEST_F(FarmTest, GrowCardsOfTwoKindsTakeTurnsOnSpeakFree) {
    addAccount(u"hero01", u"pass01", u"", {4, 5});
    root.flowerPig.plotCount = u"0";
    root.flowerPig.useCards = 1;
    root.flowerPig.flowerCardName = u"种花卡";
    root.flowerPig.flowerCardCount = u"2";
    root.flowerPig.pigCardName = u"养猪卡";
    root.flowerPig.pigCardCount = u"2";
    startFarming();
    ASSERT_TRUE(waitForLogText(0, u"花园:操作完成"));
    ASSERT_TRUE(waitForLogText(0, u"猪场:操作完成"));
    const auto talks = journal().entriesFor("chat/talk.asp");
    ASSERT_EQ(talks.size(), 4u);
    for (const auto& line : game().chatLines()) EXPECT_TRUE(line.accepted) << line.sy;
    const auto scaled =
        std::chrono::duration_cast<microseconds>(std::chrono::duration<double, std::milli>(3500 * kTestScale));
    for (const auto gap : gaps(talks)) EXPECT_GE(gap, scaled);
    EXPECT_EQ(game().account("hero01").cardsUsed, 4);
}

TEST_F(FarmTest, AnOfflineAccountGetsNoPassButTheOfflineText) {
    addAccount(u"hero01", u"wrong", u"", {4});
    addAccount(u"hero02", u"pass02", u"", {4});
    startFarming();
    ASSERT_TRUE(waitForLogText(1, u"花园:操作完成"));
    EXPECT_EQ(rt(0).lastResult.get(), u"账号处于离线状态，稍后将尝试重新登陆");
    EXPECT_TRUE(farmRequests("garden", "hero01").empty());
}

// A logout in the middle of passes of every kind: every thread ends at once, no cell or
// lastResult changes after the logout's texts, and the next start farms again.
TEST_F(FarmTest, LogoutInTheMiddleOfPassesEndsThemPromptly) {
    addAccount(u"hero01", u"pass01", u"", {4, 5, 6});
    addAccount(u"hero02", u"pass02", u"", {4, 5, 6});
    CFlowerPig& f = root.flowerPig;
    f.useCards = 1;
    f.flowerCardName = u"种花卡";
    f.flowerCardCount = u"9";
    f.pigCardName = u"养猪卡";
    f.pigCardCount = u"9";
    f.pawnEnabled = 1;
    f.pawnItems = {u"铁剑"};
    f.buySeeds = 1;
    f.seedPrice = u"20";
    f.pigletPrice = u"30";
    f.refreshSeeds = 1;
    for (int k = 0; k < 3; ++k)
        for (const char* name : {"hero01", "hero02"}) game().setPlot(name, static_cast<Farm>(k), 0, {100, 0, 2});
    for (const char* dir : {"garden/huaok.asp", "pig/huaok.asp", "ctyc/huaok.asp"}) sim().setFault(dir, {.delay = 3ms});
    startFarming();
    ASSERT_TRUE(journal().waitUntil(
        [](const auto& entries) {
            return std::count_if(entries.begin(), entries.end(),
                                 [](const auto& e) { return e.path.find("huaok.asp") != std::string::npos; }) >= 8;
        },
        30s));
    const auto before = std::chrono::steady_clock::now();
    engine->logoutAll();
    // The logout itself pauses 600 ms per account.
    ASSERT_TRUE(engine->waitIdle(std::chrono::milliseconds(static_cast<long>(2 * 600 * kTestScale)) + 1s));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s + 2 * 600ms * kTestScale);
    const auto events = host->events();
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(host->cell(row, ids::kColumnLog), u"退出江湖:完成") << row;
        const auto last = std::find_if(events.rbegin(), events.rend(), [&](const HostEvent& e) {
            return e.kind == HostEvent::Cell && e.a == row && e.text == u"退出江湖:完成";
        });
        ASSERT_NE(last, events.rend());
        for (auto it = events.rbegin(); it != last; ++it)
            EXPECT_FALSE(it->kind == HostEvent::Cell && it->a == row) << toUtf8(it->text);
        EXPECT_EQ(rt(static_cast<std::size_t>(row)).lastResult.get(), u"");
        EXPECT_TRUE(rt(static_cast<std::size_t>(row)).farmActionFree.isFree());
        EXPECT_TRUE(rt(static_cast<std::size_t>(row)).speakFree.isFree());
    }
    sim().clearFaults();
    host->clear();
    lastRun.reset();
    engine->startEngine();
    for (int row = 0; row < 2; ++row)
        for (const char16_t* done : {u"花园:操作完成", u"猪场:操作完成", u"药场:操作完成"})
            EXPECT_TRUE(waitForLogText(row, done)) << row;
}

}  // namespace
}  // namespace tavrel::test
