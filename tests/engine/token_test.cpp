// The per-account tokens and the pass context's waits: fair order, giving up when the run ends,
// giving back on every way out, and pauses that end with the run.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/pass_context.h"
#include "recording_host.h"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;

// Polls about once a millisecond, up to 10000 times, then tests once more, so a condition met
// during the last sleep still counts.
bool waitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 10'000 && !condition(); ++i) std::this_thread::sleep_for(1ms);
    return condition();
}

TEST(Token, WaitersAreServedInTheOrderTheyCame) {
    Token token;
    ASSERT_TRUE(token.tryTake());
    // The holder adopts a token that is already taken; it does not take one itself.
    TokenHolder first(token);
    EXPECT_FALSE(token.tryTake());
    std::vector<int> order;
    std::mutex orderMutex;
    std::vector<std::thread> waiters;
    for (int n = 0; n < 4; ++n) {
        waiters.emplace_back([&, n] {
            ASSERT_TRUE(token.take([] { return false; }));
            TokenHolder held(token);
            std::lock_guard lock(orderMutex);
            order.push_back(n);
        });
        // The next thread starts only when this one is queued, which fixes the arrival order:
        // after n = 0 one waits, after n = 3 four do.
        ASSERT_TRUE(waitUntil([&] { return token.waiting() == static_cast<std::size_t>(n + 1); }));
    }
    // Starts the chain: each waiter records its number while holding the token, and its holder's
    // destructor passes the token on.
    first.release();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(token.isFree());
}

TEST(Token, AWaitGivesUpWhenItsRunEndsAndTheHolderKeepsTheToken) {
    Token token;
    ASSERT_TRUE(token.tryTake());
    std::atomic<bool> stale{false};
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = token.take([&] { return stale.load(); }) ? 1 : 0; });
    ASSERT_TRUE(waitUntil([&] { return token.waiting() == 1; }));
    // Set before the wake-up, so the woken waiter finds its condition true and gives up instead of
    // sleeping again.
    stale = true;
    token.wakeAll();
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(token.isFree());  // still the holder's
    EXPECT_EQ(token.waiting(), 0u);
    token.giveBack();
    EXPECT_TRUE(token.tryTake());
}

TEST(Token, TheHolderGivesItBackOnEveryWayOut) {
    Token token;
    try {
        ASSERT_TRUE(token.tryTake());
        TokenHolder held(token);
        // Unwinding destroys the holder, which must free the token before the handler runs.
        throw std::runtime_error("request failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(token.isFree());
    TokenHolder empty;  // a wait that gave up holds nothing and gives nothing back
    ASSERT_TRUE(token.tryTake());
    empty.release();
    EXPECT_FALSE(token.isFree());
    token.giveBack();
}

class NullLog final : public LogSink {
public:
    void append(std::u16string_view, std::u16string_view) override {}
};

TEST(PassContext, PausesAndTokenWaitsEndWhenTheRunEnds) {
    CTavrelData root;
    root.accounts.resize(1);
    RecordingHost host(1);
    NullLog log;
    auto context = std::make_shared<EngineContext>(root, host, log, EngineOptions{});
    const PassContext pass(*context, context->beginRun());
    ASSERT_TRUE(pass.current());
    Token& token = pass.run().account(0).farmActionFree;
    // Kept until the test ends, so the waiter below can leave its wait only because the run ended.
    TokenHolder held = pass.take(token);
    ASSERT_TRUE(held);

    std::atomic<int> ended{0};
    std::thread sleeper([&] {
        // An hour is far beyond the test's length: if the end of the run did not cut the pause
        // short, the join would hang.
        EXPECT_FALSE(pass.pause(std::chrono::hours(1)));
        ++ended;
    });
    std::thread waiter([&] {
        EXPECT_FALSE(pass.take(token));
        ++ended;
    });
    // Makes sure the run ends while the waiter is truly queued. The sleeper needs no such check,
    // as a pause begun after the end returns false too.
    ASSERT_TRUE(waitUntil([&] { return token.waiting() == 1; }));
    context->endRun();
    sleeper.join();
    waiter.join();
    EXPECT_EQ(ended.load(), 2);
    EXPECT_FALSE(pass.current());
    // Even a pause of no length reports the ended run, so a caller can use the result to decide
    // whether to go on.
    EXPECT_FALSE(pass.pause(0ms));
    EXPECT_FALSE(pass.scope());
}

}  // namespace
}  // namespace tavrel::test
