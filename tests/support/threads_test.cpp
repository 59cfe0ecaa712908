#include "support/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "support/thread_group.h"

using namespace std::chrono_literals;

TEST(Threads, CountsAndSurvivesExceptions) {
    std::atomic<int> ran{0};
    for (int i = 0; i < 8; ++i)
        tavrel::startThread("t", i % 2 ? tavrel::ThreadPriority::BelowNormal : tavrel::ThreadPriority::Normal, [&, i] {
            ++ran;
            if (i == 3) throw std::runtime_error("boom");
        });
    ASSERT_TRUE(tavrel::waitForThreads(10s));
    EXPECT_EQ(ran, 8);
    EXPECT_EQ(tavrel::activeThreads(), 0);
}

namespace {

// Captured by a thread's body: letting go of it is slow, and the body's last step.
struct SlowRelease {
    std::atomic<int>* released;
    explicit SlowRelease(std::atomic<int>* r) : released(r) {}
    SlowRelease(const SlowRelease&) = delete;
    SlowRelease& operator=(const SlowRelease&) = delete;
    ~SlowRelease() {
        std::this_thread::sleep_for(20ms);
        ++*released;
    }
};

// Opened by the test; the threads of a case wait for it.
struct Gate {
    std::atomic<bool> open{false};
    void wait() const {
        while (!open) std::this_thread::sleep_for(1ms);
    }
};

}  // namespace

TEST(ThreadGroup, WaitAllReturnsOnlyOnceEveryThreadLetGoOfWhatItHeld) {
    std::atomic<int> released{0};
    Gate gate;
    {
        tavrel::ThreadGroup group;
        for (int i = 0; i < 3; ++i) {
            auto held = std::make_shared<SlowRelease>(&released);
            group.start("g", tavrel::ThreadPriority::Normal, [held, &gate] { gate.wait(); });
        }
        EXPECT_EQ(group.running(), 3);
        gate.open = true;
        group.waitAll();
        EXPECT_EQ(released, 3);
        EXPECT_EQ(group.running(), 0);
    }
    // The group's end waits too, and a body that throws lets go all the same.
    {
        tavrel::ThreadGroup group;
        auto held = std::make_shared<SlowRelease>(&released);
        group.start("g", tavrel::ThreadPriority::Normal, [held] { throw std::runtime_error("boom"); });
    }
    EXPECT_EQ(released, 4);
    ASSERT_TRUE(tavrel::waitForThreads(10s));
}

TEST(ThreadGroup, StartsNothingOnceWaitAllBegan) {
    std::atomic<int> ran{0};
    std::atomic<bool> refused{false};
    Gate gate;
    tavrel::ThreadGroup group;
    // One of the group's own threads starts another while the group is being waited for.
    group.start("first", tavrel::ThreadPriority::Normal, [&] {
        gate.wait();
        try {
            group.start("late", tavrel::ThreadPriority::Normal, [&] { ++ran; });
        } catch (const std::system_error&) {
            refused = true;
        }
    });
    std::thread opener([&] {
        while (!group.ending()) std::this_thread::sleep_for(1ms);
        gate.open = true;
    });
    group.waitAll();
    opener.join();
    EXPECT_TRUE(refused);
    EXPECT_THROW(group.start("after", tavrel::ThreadPriority::Normal, [&] { ++ran; }), std::system_error);
    EXPECT_EQ(ran, 0);
    ASSERT_TRUE(tavrel::waitForThreads(10s));
}
