// The chat pacer: after "发言速度太快" an account's next post waits, the wait doubles up to 30 s
// with a little jitter and shrinks again after posts that went through; shown in the account's
// presence numbers. End to end with the game refusing every line for a while.
#include "engine/chat_pacer.h"
#include "engine/presence.h"
#include "workers/task_claim_fixture.h"

namespace tavrel::test {
namespace {

TEST(ChatPacer, DoublesToThirtySecondsAndShrinksAfterPostsThatWentThrough) {
    ChatPacer pacer(7);
    EXPECT_EQ(pacer.nextWait(), 0ms);
    const long long up[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
    for (const long long wait : up) {
        pacer.tooFast();
        EXPECT_EQ(pacer.current().count(), wait);
    }
    const long long down[] = {15000, 7500, 3750, 1875, 0};
    for (const long long wait : down) {
        pacer.wentThrough();
        EXPECT_EQ(pacer.current().count(), wait);
    }
    EXPECT_EQ(pacer.nextWait(), 0ms);
}

TEST(ChatPacer, JitterStaysWithinATenthAndAccountsDoNotMoveInStep) {
    ChatPacer a(1), b(2);
    for (int i = 0; i < 3; ++i) {
        a.tooFast();
        b.tooFast();
    }
    bool apart = false;
    for (int i = 0; i < 50; ++i) {
        const auto wa = a.nextWait(), wb = b.nextWait();
        EXPECT_GE(wa, 4000ms);
        EXPECT_LE(wa, 4400ms);
        apart = apart || wa != wb;
    }
    EXPECT_TRUE(apart);
    EXPECT_EQ(a.current(), 4000ms);  // the jitter is not kept
}

TEST(ChatPacer, ThePresenceLineShowsTheWait) {
    PresenceNumbers n;
    n.chatWaitMs = 4000;
    EXPECT_EQ(presenceLine(n, 5), u"离线 · 登陆 0 掉线 0 (今日 0/0) · 发言间隔 4.0秒");
}

constexpr std::int32_t kTaskId = 7;

class PacedTask : public TaskClaimTest {};

// The game refuses every line for a while: the four attempts of the step are spaced by the
// pacer instead of following each other at once; once the window is over the first post goes
// through after the grown wait and the wait shrinks.
TEST_F(PacedTask, RefusedWindowSpacesTheAttemptsAndThePostsAfterItShrinkTheWait) {
    addAccount(u"hero01", u"pass01", u"", {kTaskId});
    root.tasks.push_back(
        CTask{.name = u"喊话",
              .roundInterval = u"60",
              .nodes = {CNode{.content = u"hello", .interval = u"1", .count = u"1", .type = 1, .target = u"大家"}},
              .id = kTaskId});
    game().refuseTalkFor(std::chrono::hours(100));
    startRun();
    ASSERT_TRUE(waitForPause(kTaskPass, 60'000ms));
    EXPECT_EQ(talks("sy=hello").size(), 4u);
    const auto first = pauses->of(kTaskPass);
    ASSERT_EQ(first.size(), 6u);
    const long long waits[] = {1000, 2000, 4000};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_GE(first[i].count(), waits[i]) << i;
        EXPECT_LE(first[i].count(), waits[i] + waits[i] / 10) << i;
    }
    EXPECT_EQ(std::vector<milliseconds>(first.begin() + 3, first.end()),
              (std::vector<milliseconds>{1000ms, 200ms, 60'000ms}));
    // The fourth refusal leaves the next post 8 s to wait: shown for the account.
    EXPECT_EQ(engine->accountPresence(0).chatWaitMs, 8000);
    EXPECT_NE(presenceLine(engine->accountPresence(0), 0).find(u"发言间隔 8.0秒"), std::u16string::npos);

    game().refuseTalkFor(0ms);
    ASSERT_TRUE(waitForPause(kTaskPass, 60'000ms, 2));
    const auto lines = game().chatLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(lines[4].accepted);
    const auto second = pauses->of(kTaskPass);
    ASSERT_EQ(second.size(), 10u);
    EXPECT_GE(second[6], 8000ms);
    EXPECT_LE(second[6], 8800ms);
    EXPECT_EQ(engine->accountPresence(0).chatWaitMs, 4000);
    logout();
}

}  // namespace
}  // namespace tavrel::test
