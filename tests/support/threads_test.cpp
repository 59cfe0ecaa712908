#include "support/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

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
