// The lock check: a second take of one lock on one thread ends the process; other locks, and the
// same lock on another thread, are no second take.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "support/hold_mark.h"

namespace tavrel::test {
namespace {

TEST(HoldMark, CountsWhatThisThreadHolds) {
    if (!HoldMark::checking()) GTEST_SKIP() << "this build does not check";
    int first = 0, second = 0;
    EXPECT_EQ(HoldMark::heldOnThisThread(), 0);
    {
        const HoldMark a(&first);
        const HoldMark b(&second);
        EXPECT_EQ(HoldMark::heldOnThisThread(), 2);
        // Another thread holding the same lock is no second take.
        int seen = -1;
        std::thread other([&] {
            const HoldMark c(&first);
            seen = HoldMark::heldOnThisThread();
        });
        other.join();
        EXPECT_EQ(seen, 1);
    }
    EXPECT_EQ(HoldMark::heldOnThisThread(), 0);
    // Let go out of order, then taken again.
    {
        auto a = std::make_unique<HoldMark>(&first);
        const HoldMark b(&second);
        a.reset();
        EXPECT_EQ(HoldMark::heldOnThisThread(), 1);
        const HoldMark again(&first);
        EXPECT_EQ(HoldMark::heldOnThisThread(), 2);
    }
    EXPECT_EQ(HoldMark::heldOnThisThread(), 0);
}

TEST(HoldMarkDeathTest, ASecondTakeOnOneThreadEndsTheProcess) {
    if (!HoldMark::checking()) GTEST_SKIP() << "this build does not check";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int lock = 0;
    EXPECT_DEATH(
        {
            const HoldMark first(&lock);
            const HoldMark second(&lock);
        },
        "a lock taken a second time by the thread that holds it");
}

}  // namespace
}  // namespace tavrel::test
