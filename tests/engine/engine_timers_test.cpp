// The engine's own timers: one loop on the engine clock for all of them, no thread per tick, kill
// and re-arm, and a loop that ends when nothing is armed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "engine/control_ids.h"
#include "engine/engine_timers.h"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Loops started on threads of the test, joined at the end.
struct Loops {
    ~Loops() {
        for (std::thread& t : threads) t.join();
    }
    EngineTimers::LoopStarter starter() {
        return [this](std::function<void()> body) {
            std::lock_guard lock(mutex);
            ++started;
            threads.emplace_back([this, body = std::move(body)] {
                ++running;
                body();
                --running;
            });
        };
    }
    std::mutex mutex;
    std::vector<std::thread> threads;
    std::atomic<int> started{0};
    std::atomic<int> running{0};
};

TEST(EngineTimers, OneLoopTicksEveryTimerOnTheEngineClock) {
    EngineClock clock(0.0001);  // five engine minutes in 30 ms
    std::mutex mutex;
    std::set<std::thread::id> tickThreads;
    std::map<int, int> ticks;
    Loops loops;
    {
        EngineTimers timers(clock);
        timers.setup(
            [&](int id) {
                std::lock_guard lock(mutex);
                tickThreads.insert(std::this_thread::get_id());
                ++ticks[id];
            },
            loops.starter(), false, nullptr);
        timers.arm(ids::kPassTimer, 300'000ms);
        timers.arm(ids::kCoinTimer, 100'000ms);
        EXPECT_EQ(timers.realPeriod(ids::kPassTimer), 30);
        EXPECT_EQ(timers.realPeriod(ids::kCoinTimer), 10);
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard lock(mutex);
            return ticks[ids::kPassTimer] >= 3 && ticks[ids::kCoinTimer] >= 3;
        }));
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(tickThreads.size(), 1u);  // every tick on the one loop
        }
        EXPECT_EQ(loops.started.load(), 1);

        // Killed: no tick of it any more; the other goes on.
        timers.kill(ids::kPassTimer);
        EXPECT_FALSE(timers.armed(ids::kPassTimer));
        int passTicks = 0, coinTicks = 0;
        {
            std::lock_guard lock(mutex);
            passTicks = ticks[ids::kPassTimer];
            coinTicks = ticks[ids::kCoinTimer];
        }
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard lock(mutex);
            return ticks[ids::kCoinTimer] >= coinTicks + 5;
        }));
        {
            std::lock_guard lock(mutex);
            // At most the one tick that was already under way as the kill came.
            EXPECT_LE(ticks[ids::kPassTimer], passTicks + 1);
        }

        // Nothing armed: the loop ends; the next arm starts another.
        timers.kill(ids::kCoinTimer);
        ASSERT_TRUE(waitUntil([&] { return loops.running.load() == 0; }));
        timers.arm(ids::kSalaryTimer, 100'000ms);
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard lock(mutex);
            return ticks[ids::kSalaryTimer] >= 1;
        }));
        EXPECT_EQ(loops.started.load(), 2);
        timers.killAll();
        ASSERT_TRUE(waitUntil([&] { return loops.running.load() == 0; }));
    }
}

TEST(EngineTimers, ReArmingReplacesThePeriodAndStartsItOver) {
    EngineClock clock(0.001);
    std::atomic<int> ticks{0};
    Loops loops;
    EngineTimers timers(clock);
    timers.setup([&](int) { ++ticks; }, loops.starter(), false, nullptr);
    timers.arm(ids::kCoinTimer, 3'605'000ms);  // an hour: never within the test
    EXPECT_EQ(timers.realPeriod(ids::kCoinTimer), 3605);
    timers.arm(ids::kCoinTimer, 10'000ms);
    EXPECT_EQ(timers.realPeriod(ids::kCoinTimer), 10);
    ASSERT_TRUE(waitUntil([&] { return ticks.load() >= 2; }));
    timers.killAll();
    ASSERT_TRUE(waitUntil([&] { return loops.running.load() == 0; }));
}

TEST(EngineTimers, ManualTimersOnlyRecord) {
    EngineClock clock(0.0001);
    std::vector<std::pair<int, std::int64_t>> seen;
    Loops loops;
    EngineTimers timers(clock);
    timers.setup([](int) { ADD_FAILURE() << "a manual timer ticked"; }, loops.starter(), true,
                 [&](int id, std::int64_t ms) { seen.emplace_back(id, ms); });
    timers.arm(ids::kPassTimer, 300'000ms);
    timers.arm(ids::kCoinTimer, 0ms);  // never shorter than a millisecond
    timers.kill(ids::kPassTimer);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(loops.started.load(), 0);
    EXPECT_TRUE(timers.armed(ids::kCoinTimer));
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::int64_t>>{
                        {ids::kPassTimer, 30}, {ids::kCoinTimer, 1}, {ids::kPassTimer, -1}}));
}

}  // namespace
}  // namespace tavrel::test
