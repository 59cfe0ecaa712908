// A pass's waits on the engine's loop end when its run ends: a pause, a token wait, and every
// wait that starts later; nothing is applied for the ended run.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "engine/pass_context.h"
#include "recording_host.h"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;

class NullLog final : public LogSink {
public:
    void append(std::u16string_view, std::u16string_view) override {}
};

// Reports whether the pause ran its whole length: true when the time passed, false when the run's
// end cut it short. The promise is the caller's, so it has to outlive the task.
Task<void> sleeper(const PassContext& pass, std::chrono::milliseconds length, std::promise<bool>& slept) {
    const bool whole = co_await pass.pause(length);
    slept.set_value(whole);
}

Task<void> waiter(const PassContext& pass, AsyncToken& token, std::promise<bool>& got) {
    // A wait that the run's end breaks off yields an empty holder, which the next line reports as
    // false.
    const AsyncTokenHolder held = co_await pass.take(token);
    got.set_value(static_cast<bool>(held));
}

// Whether the pass held a token: before any, with one, with two, after a holder moved, and as
// they go back.
Task<void> holder(const PassContext& pass, AccountRuntime& account, std::promise<std::vector<bool>>& seen) {
    std::vector<bool> held{pass.holdsToken()};
    AsyncTokenHolder farm = co_await pass.take(account.farmActionFree);
    held.push_back(pass.holdsToken());
    AsyncTokenHolder speak = co_await pass.take(account.speakFree);
    AsyncTokenHolder moved = std::move(farm);
    // The move left farm empty, so this release gives nothing back: moved and speak still hold,
    // and the third value seen is true.
    farm.release();
    held.push_back(pass.holdsToken());
    // farmActionFree goes back here, but speakFree is still held, so the pass goes on counting as
    // a holder until speak is released.
    moved.release();
    held.push_back(pass.holdsToken());
    speak.release();
    held.push_back(pass.holdsToken());
    seen.set_value(held);
}

// Runs fn on the loop's thread and blocks until its result, or the exception it threw, comes back.
// Calling it from the loop's own thread would wait forever, as the posted task could never run.
template <typename F>
auto onLoop(EngineContext& context, F fn) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    context.loop.post([&task] { task(); });
    return result.get();
}

TEST(PassContext, PausesAndTokenWaitsEndWhenTheRunEnds) {
    CTavrelData root;
    root.accounts.resize(1);
    RecordingHost host(1);
    NullLog log;
    auto context = std::make_shared<EngineContext>(root, host, log, EngineOptions{});
    const PassContext pass(*context, context->beginRun(), "test-pass");
    ASSERT_TRUE(pass.current());
    AsyncToken& token = pass.run().account(0).farmActionFree;
    auto held = std::make_shared<AsyncTokenHolder>();
    // The test holds the token itself, so the waiter below has to queue and cannot get it before
    // the run ends.
    ASSERT_TRUE(onLoop(*context, [&] {
        *held = token.tryTake();
        return static_cast<bool>(*held);
    }));

    std::promise<bool> slept, got;
    // An hour is far longer than the test, so only the run's end can finish this pause.
    context->spawnPass("sleeper", sleeper(pass, std::chrono::hours(1), slept));
    context->spawnPass("waiter", waiter(pass, token, got));
    // Ending the run before the waiter has queued would test only a late wait. After 10,000 tries
    // of 1 ms the loop gives up and the assertion below fails.
    for (int i = 0; i < 10'000 && onLoop(*context, [&] { return token.waiting(); }) == 0; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(onLoop(*context, [&] { return token.waiting(); }), 1u);

    context->endRun();
    EXPECT_FALSE(slept.get_future().get());
    EXPECT_FALSE(got.get_future().get());
    EXPECT_FALSE(pass.current());
    EXPECT_FALSE(pass.scope());

    // A wait that begins after the end ends at once.
    std::promise<bool> later;
    // Even a pause of no length reports false, so the answer comes from the ended run and not from
    // the time passed.
    context->spawnPass("later", sleeper(pass, 0ms, later));
    EXPECT_FALSE(later.get_future().get());
    EXPECT_TRUE(context->waitIdle(10s));
    // Held past the run's end until here; that it is free afterwards shows the ended waiter did
    // not take it over.
    onLoop(*context, [&] { held->release(); });
    EXPECT_TRUE(onLoop(*context, [&] { return token.isFree(); }));
}

TEST(PassContext, KnowsWhetherItHoldsAToken) {
    CTavrelData root;
    root.accounts.resize(1);
    RecordingHost host(1);
    NullLog log;
    auto context = std::make_shared<EngineContext>(root, host, log, EngineOptions{});
    const PassContext pass(*context, context->beginRun(), "test-pass");
    std::promise<std::vector<bool>> seen;
    context->spawnPass("holder", holder(pass, pass.run().account(0), seen));
    EXPECT_EQ(seen.get_future().get(), (std::vector<bool>{false, true, true, true, false}));
    context->endRun();
    EXPECT_TRUE(context->waitIdle(10s));
}

}  // namespace
}  // namespace tavrel::test
