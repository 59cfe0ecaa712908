// The end of a run against what is still going on as it ends: a first pass that is arming the
// timers at that moment, and logouts waiting for login posts under way.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "engine/control_ids.h"
#include "engine/engine_context.h"
#include "engine/logout.h"
#include "engine/timers.h"
#include "recording_host.h"
#include "support/utf.h"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;

class NullLog final : public LogSink {
public:
    void append(std::u16string_view, std::u16string_view) override {}
};

template <typename F>
auto onLoop(EventLoop& loop, F fn) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    loop.post([&task] { task(); });
    return result.get();
}

// A bare engine context with one run begun, its connection made (nothing is sent on it).
struct BareRun {
    CTavrelData root;
    RecordingHost host{1};
    NullLog log;
    std::shared_ptr<EngineContext> context;
    RunToken token;

    BareRun() {
        root.accounts.resize(1);
        context = std::make_shared<EngineContext>(root, host, log, EngineOptions{});
        context->clock.setScale(0.001);
        host.attachRows(&context->rows);
        token = context->beginRun();
        int error = 0;
        token.state->connection = GameConnection::open({.gameHost = u"game.example.com"}, error);
    }
    ~BareRun() {
        host.attachRows(nullptr);
        context->waitIdle(30s);
    }
};

// The end of a first pass holds the run scope, finds its run current and engineRunning 0, and
// sets engineRunning and arms the pass timer. Here it does so just as the logout ends the run:
// after the run number moved on, while the logout waits for the scope.
TEST(RunEnd, AFirstPassEndingAsTheLogoutBeginsLeavesNothingRunning) {
    BareRun bare;
    EngineContext& context = *bare.context;
    const RunToken& token = bare.token;
    ASSERT_TRUE(token.state->connection);
    std::promise<void> holding;
    std::thread firstPass([&] {
        const RunScope scope = context.scope(token);
        holding.set_value();
        while (token.current()) std::this_thread::yield();
        if (scope && token.state->engineRunning.load() == 0) {
            token.state->engineRunning.store(1);
            context.timers.arm(ids::kPassTimer, 300'000ms);
        }
    });
    holding.get_future().wait();
    logoutAll(context);
    firstPass.join();

    EXPECT_EQ(token.state->engineRunning.load(), 0);
    EXPECT_FALSE(context.timers.armed(ids::kPassTimer));
    // A tick now (a timer about to be killed) finds the run stale and starts no pass of it. (The
    // logout may already have let go of the run's state; the old run's token is stale either way.)
    EXPECT_FALSE(token.current());
    dispatchTimer(context, ids::kPassTimer);
    EXPECT_FALSE(context.passSlotTaken());
    ASSERT_TRUE(context.waitIdle(30s));
    // No cell was written: the logout writes none for an offline account, and no pass ran.
    for (const auto& e : bare.host.events()) EXPECT_NE(e.kind, HostEvent::Cell) << toUtf8(e.text);
}

Task<void> waitForLogins(LoginsUnderWay& logins, std::chrono::milliseconds timeout, Cancellation& cancel,
                         std::promise<bool>& done) {
    done.set_value(co_await logins.waitNone(timeout, cancel));
}

TEST(LoginsUnderWay, EveryWaiterEndsWhenTheLastLoginIsAnswered) {
    EventLoop loop;
    auto never = std::make_shared<Cancellation>(loop);
    LoginsUnderWay logins;
    onLoop(loop, [&] {
        logins.begin();
        logins.begin();
    });
    std::promise<bool> first, second;
    loop.spawn("first", waitForLogins(logins, 1h, *never, first));
    loop.spawn("second", waitForLogins(logins, 1h, *never, second));
    while (onLoop(loop, [&] { return logins.waiting(); }) < 2) std::this_thread::sleep_for(1ms);
    onLoop(loop, [&] { logins.end(); });
    EXPECT_EQ(onLoop(loop, [&] { return logins.waiting(); }), 2u);
    onLoop(loop, [&] { logins.end(); });
    EXPECT_TRUE(first.get_future().get());
    EXPECT_TRUE(second.get_future().get());
    ASSERT_TRUE(loop.waitIdle(10s));
    EXPECT_EQ(onLoop(loop, [&] { return logins.waiting(); }), 0u);
}

TEST(LoginsUnderWay, TheEnginesEndEndsEveryWait) {
    EventLoop loop;
    auto shutdown = std::make_shared<Cancellation>(loop);
    LoginsUnderWay logins;
    onLoop(loop, [&] { logins.begin(); });
    std::promise<bool> first, second, later;
    loop.spawn("first", waitForLogins(logins, 1h, *shutdown, first));
    loop.spawn("second", waitForLogins(logins, 1h, *shutdown, second));
    while (onLoop(loop, [&] { return logins.waiting(); }) < 2) std::this_thread::sleep_for(1ms);
    shutdown->cancel();
    EXPECT_FALSE(first.get_future().get());
    EXPECT_FALSE(second.get_future().get());
    // A wait that begins after the end ends at once.
    loop.spawn("later", waitForLogins(logins, 1h, *shutdown, later));
    EXPECT_FALSE(later.get_future().get());
    ASSERT_TRUE(loop.waitIdle(10s));
    onLoop(loop, [&] { logins.end(); });
}

TEST(ExitDeadlines, ShortEachAndShorterOnceTheLogoutHasSpentItsShare) {
    ExitDeadlines deadlines;
    const struct {
        std::chrono::milliseconds took;  // by the exit request before
        std::chrono::milliseconds next;
    } rows[] = {
        {0ms, 3000ms},   {3000ms, 3000ms}, {52'000ms, 3000ms}, {3500ms, 1500ms},
        {1200ms, 300ms}, {250ms, 300ms},   {300ms, 300ms},     {100'000ms, 300ms},
    };
    for (const auto& row : rows) {
        deadlines.took(row.took);
        EXPECT_EQ(deadlines.next(), row.next) << row.took.count();
    }
}

}  // namespace
}  // namespace tavrel::test
