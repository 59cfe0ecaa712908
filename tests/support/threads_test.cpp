#include "support/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "support/thread_group.h"

using namespace std::chrono_literals;

TEST(Threads, CountsAndSurvivesExceptions) {
    std::atomic<int> ran{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.push_back(tavrel::startThread(
            "t", i % 2 ? tavrel::ThreadPriority::BelowNormal : tavrel::ThreadPriority::Normal, [&, i] {
                ++ran;
                if (i == 3) throw std::runtime_error("boom");
            }));
    ASSERT_TRUE(tavrel::waitForThreads(10s));
    EXPECT_EQ(ran, 8);
    EXPECT_EQ(tavrel::activeThreads(), 0);
    for (std::thread& t : threads) t.join();
}

namespace {

// Captured by a thread's body: its release is the body's very last step, and slow.
struct SlowRelease {
    std::atomic<int>* released;
    SlowRelease(const SlowRelease& other) = default;
    explicit SlowRelease(std::atomic<int>* r) : released(r) {}
    ~SlowRelease() {
        if (!released) return;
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

TEST(ThreadGroup, JoinAllReturnsOnlyWhenEveryThreadLetGoOfWhatItHeld) {
    std::atomic<int> released{0};
    Gate gate;
    {
        tavrel::ThreadGroup group;
        for (int i = 0; i < 3; ++i) {
            auto held = std::make_shared<SlowRelease>(&released);
            group.start("g", tavrel::ThreadPriority::Normal, [held, &gate] { gate.wait(); });
        }
        EXPECT_EQ(group.size(), 3u);
        gate.open = true;
        group.joinAll();
        EXPECT_EQ(released, 3);
        EXPECT_EQ(tavrel::activeThreads(), 0);
        EXPECT_EQ(group.size(), 0u);
    }
    // The group's end joins too, whatever it still has.
    {
        tavrel::ThreadGroup group;
        auto held = std::make_shared<SlowRelease>(&released);
        group.start("g", tavrel::ThreadPriority::Normal, [held] {});
    }
    EXPECT_EQ(released, 4);
    EXPECT_EQ(tavrel::activeThreads(), 0);
}

TEST(ThreadGroup, EndedThreadsAreJoinedAtTheNextStart) {
    tavrel::ThreadGroup group;
    for (int i = 0; i < 5; ++i) {
        group.start("quick", tavrel::ThreadPriority::Normal, [] {});
        ASSERT_TRUE(tavrel::waitForThreads(10s));
    }
    Gate gate;
    group.start("waits", tavrel::ThreadPriority::Normal, [&gate] { gate.wait(); });
    EXPECT_EQ(group.size(), 1u);
    gate.open = true;
    group.joinAll();
}

TEST(ThreadGroup, StartsNothingOnceJoinAllBegan) {
    std::atomic<int> ran{0};
    tavrel::ThreadGroup group;
    Gate gate;
    std::atomic<bool> refused{false};
    // One of the group's own threads starts another while the group is being joined.
    group.start("first", tavrel::ThreadPriority::Normal, [&] {
        gate.wait();
        try {
            group.start("late", tavrel::ThreadPriority::Normal, [&] { ++ran; });
        } catch (const std::system_error&) {
            refused = true;
        }
    });
    // The group hands its threads over to joinAll and closes in one step.
    std::thread opener([&] {
        while (group.size() != 0) std::this_thread::sleep_for(1ms);
        gate.open = true;
    });
    group.joinAll();
    opener.join();
    EXPECT_TRUE(refused);
    EXPECT_THROW(group.start("after", tavrel::ThreadPriority::Normal, [&] { ++ran; }), std::system_error);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(tavrel::activeThreads(), 0);
}
