/*
 * Drives a TimerSource by hand and then through a running EventLoop. The table test replays
 * scripted steps against a fresh source per case, passing invented times to fireDue, and compares
 * the order of callbacks, the count of earlier deadlines and what is left pending. The next test
 * schedules from inside a callback. The last two park coroutines on a loop and end them by
 * cancellation or by destroying the loop.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "loop/cancellation.h"
#include "loop/event_loop.h"
#include "loop/pause.h"
#include "loop/timed_wait.h"
#include "loop/timer_source.h"

using namespace std::chrono_literals;
using tavrel::TimerSource;

namespace {

using Clock = TimerSource::Clock;
// Counts from the clock's epoch, so cases use small made-up times and never depend on the real
// clock.
Clock::time_point at(std::chrono::microseconds t) { return Clock::time_point(t); }

// One step of a case: schedule a deadline (named by a letter), cancel one, or let time pass.
struct Step {
    enum Kind { Schedule, Cancel, Fire } kind;
    char name = 0;
    std::chrono::microseconds time{0};
};
Step schedule(char name, std::chrono::microseconds t) { return {Step::Schedule, name, t}; }
Step cancel(char name) { return {Step::Cancel, name, {}}; }
Step fire(std::chrono::microseconds now) { return {Step::Fire, 0, now}; }

struct Case {
    std::string what;
    std::vector<Step> steps;
    std::string fired;  // names in the order they ran
    int earlier;  // times the earliest deadline moved earlier
};

// Argument handed to the source as a bare pointer; it borrows the case's log and must outlive its
// deadline.
struct Fired {
    std::string* log;
    char name;
};
void record(void* arg) {
    auto& fired = *static_cast<Fired*>(arg);
    *fired.log += fired.name;
}

}  // namespace

TEST(TimerSourceTable, DeadlinesFireInOrderAndOnlyAnEarlierOneRearms) {
    // In the first case 5000us counts as the first earliest deadline, 9000us does not count and
    // 2000us does, which gives 2.
    const std::vector<Case> cases = {
        {"an earlier deadline moves the earliest, a later one does not",
         {schedule('a', 5000us), schedule('b', 9000us), schedule('c', 2000us), fire(10000us)},
         "cab",
         2},
        {"equal deadlines fire in the order they were scheduled",
         {schedule('a', 3000us), schedule('b', 3000us), schedule('c', 3000us), fire(3000us)},
         "abc",
         1},
        {"a cancelled deadline never fires, the others still do",
         {schedule('a', 1000us), schedule('b', 2000us), cancel('a'), fire(5000us)},
         "b",
         1},
        {"nothing fires before its time, each at its own",
         {schedule('a', 4000us), schedule('b', 8000us), fire(3999us), fire(4000us), fire(7000us), fire(8000us)},
         "ab",
         1},
        {"a deadline rounds up to its slot and never fires early",
         {schedule('a', 1200us), fire(1500us), fire(2000us)},
         "a",
         1},
        {"deadlines within one slot fire together in schedule order",
         {schedule('a', 1900us), schedule('b', 1100us), fire(2000us)},
         "ab",
         1},
        {"a deadline in the past fires at the next look", {fire(5000us), schedule('a', 1000us), fire(5000us)}, "a", 1},
        {"after the earliest fired, a new one re-arms again",
         {schedule('a', 1000us), fire(1000us), schedule('b', 3000us), fire(3000us)},
         "ab",
         2},
        {"cancelling a fired deadline changes nothing",
         {schedule('a', 1000us), fire(1000us), cancel('a'), schedule('b', 2000us), fire(2000us)},
         "ab",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Never run, so callbacks come only from the explicit fireDue calls.
        asio::io_context io;
        // With 1ms slots, 1900us and 1100us both round up to 2000us, so the second is no earlier
        // than the first and the count stays 1.
        TimerSource source(io, 1ms);
        std::string log;
        // Held by pointer because the source keeps raw addresses, which must survive the vector
        // growing.
        std::vector<std::unique_ptr<Fired>> args;
        std::map<char, TimerSource::Id> ids;
        for (const auto& step : c.steps) {
            switch (step.kind) {
            case Step::Schedule:
                args.push_back(std::make_unique<Fired>(Fired{&log, step.name}));
                ids[step.name] = source.schedule(at(step.time), &record, args.back().get());
                break;
            case Step::Cancel: source.cancel(ids[step.name]); break;
            case Step::Fire: source.fireDue(at(step.time)); break;
            }
        }
        EXPECT_EQ(log, c.fired);
        EXPECT_EQ(static_cast<int>(source.earlierCount()), c.earlier);
        // Fired and cancelled deadlines alike must leave nothing pending.
        EXPECT_EQ(source.size(), 0u);
    }
}

TEST(TimerSourceTable, ACallbackMaySchedulePastDeadlinesThatRunInTheSameLook) {
    asio::io_context io;
    TimerSource source(io, 1ms);
    std::string log;
    struct Chain {
        TimerSource* source;
        std::string* log;
        int left;
    } chain{&source, &log, 3};
    const TimerSource::Callback step = [](void* arg) {
        auto& c = *static_cast<Chain*>(arg);
        *c.log += 'x';
        // Runs once: left drops from 3 to 2 and one 'y' is scheduled, which schedules nothing
        // further.
        if (--c.left > 0)
            c.source->schedule(
                at(0us), +[](void* a) { static_cast<Chain*>(a)->log->push_back('y'); }, &c);
    };
    source.schedule(at(1000us), step, &chain);
    // The count includes the deadline added during the call, as 0us is already past.
    EXPECT_EQ(source.fireDue(at(1000us)), 2u);
    EXPECT_EQ(log, "xy");
    EXPECT_FALSE(source.cancel(0));
}

TEST(TimerSourceTable, TheRunsEndEndsEveryWaitOnTheLoopAtOnce) {
    tavrel::EventLoop loop;
    auto cancel = std::make_shared<tavrel::Cancellation>(loop);
    tavrel::EngineClock clock(1.0);
    constexpr int kWaits = 50;
    std::atomic<int> ended{0};
    std::atomic<int> woken{0};
    std::promise<void> all;
    for (int i = 0; i < kWaits; ++i) {
        // The lambda captures nothing and takes parameters instead: those live in the coroutine
        // frame, while the lambda object is gone after this statement.
        loop.spawn("wait",
                   [](tavrel::EngineClock& clock, tavrel::Cancellation& cancel, std::atomic<int>& ended,
                      std::atomic<int>& woken, std::promise<void>& all) -> tavrel::Task<void> {
                       // An hour of engine time: only the run's end can finish it within the test.
                       const bool finished = co_await tavrel::pause(clock, std::chrono::hours(1), cancel);
                       // Counted before ended, so woken is complete once the promise is set.
                       if (!finished) woken.fetch_add(1);
                       // fetch_add returns the old value, so only the last wait sees 50; setting a
                       // promise twice would throw.
                       if (ended.fetch_add(1) + 1 == kWaits) all.set_value();
                   }(clock, *cancel, ended, woken, all));
    }
    cancel->cancel();
    all.get_future().wait();
    EXPECT_EQ(woken.load(), kWaits);
    // The coroutines hold references to this test's locals, so they must finish before it returns.
    EXPECT_TRUE(loop.waitIdle(10s));
}

TEST(TimerSourceTable, ALoopGoneWithWaitsParkedDestroysTheirFrames) {
    // Each frame owns a copy, so three frames raise the count to 4; a leaked frame would keep it
    // above 1 at the end.
    auto marker = std::make_shared<int>(0);
    {
        tavrel::EventLoop loop;
        for (int i = 0; i < 3; ++i) {
            loop.spawn("parked", [](std::shared_ptr<int> held) -> tavrel::Task<void> {
                tavrel::TimedWait wait;
                // This deadline never comes, so only the loop's destruction ends the wait.
                co_await wait.until(tavrel::TimedWait::Clock::time_point::max());
                (void)held;
            }(marker));
        }
        while (marker.use_count() < 4) std::this_thread::yield();
    }
    EXPECT_EQ(marker.use_count(), 1);
}
