// The run plan: the settings read once at the start, numbers parsed the lenient way into 64-bit
// milliseconds and counts, task choices as flags per account, and nothing shared with the stored
// settings afterwards.
#include <gtest/gtest.h>

#include <climits>

#include "engine/run_plan.h"

namespace tavrel::test {
namespace {

using std::chrono::milliseconds;

// Each text goes through both parsers, because they share the number reading but end in different
// lower limits.
TEST(RunPlan, NumbersAreParsedOnceTheLenientWay) {
    struct Case {
        const char16_t* text;
        // Negative numbers end at zero here, so "-5" gives 0 ms, while "  12abc" skips the blanks,
        // stops at the letter and gives 12 * 1000 = 12000 ms.
        milliseconds seconds;  // as a seconds field
        // Anything below one minute is raised to one minute: "" reads as 0 and "-5" as -5, and
        // both give 60000 ms.
        milliseconds checkInterval;  // as the farm's minutes
    };
    const Case cases[] = {
        {u"", milliseconds(0), milliseconds(60'000)},
        {u"  12abc", milliseconds(12'000), milliseconds(12 * 60'000)},
        {u"-5", milliseconds(0), milliseconds(60'000)},
        {u"+3", milliseconds(3'000), milliseconds(3 * 60'000)},
        // The largest a field holds does not overflow in milliseconds.
        {u"2147483647", milliseconds(std::int64_t{INT_MAX} * 1000), milliseconds(std::int64_t{INT_MAX} * 60'000)},
    };
    for (const Case& c : cases) {
        // Narrows each UTF-16 unit to one char, which keeps the text readable only because every
        // case is plain ASCII.
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        EXPECT_EQ(secondsField(c.text), c.seconds);
        EXPECT_EQ(farmCheckInterval(c.text), c.checkInterval);
    }
}

TEST(RunPlan, ReadsEverySettingOnce) {
    CTavrelData root;
    // Reads as -3, which is below the smallest group, so the plan holds 1.
    root.proxySetting.accountsPerIp = u" -3";
    root.flowerPig.plotCount = u"12块";
    root.flowerPig.coinsPerGoldCard = u"5000";
    root.flowerPig.checkInterval = u"7";
    root.flowerPig.seedPrice = u"30";
    root.flowerPig.seedsPerCard = u"4";
    root.flowerPig.flowerCardCount = u"2";
    root.flowerPig.pigletPrice = u"9999999999";  // past int: lenient conversion stops at its end
    // Text without leading digits reads as 0; unlike the group size, this field is expected to
    // stay 0.
    root.flowerPig.pigletsPerCard = u"x";
    root.flowerPig.pigCardCount = u"3";
    root.tasks.push_back(CTask{.name = u"刷新",
                               .roundInterval = u"90",
                               .nodes = {CNode{.interval = u"5", .count = u"3"}, CNode{.interval = u"", .count = u""}},
                               .id = 7});
    root.accounts.resize(3);
    // Ids 0 to 6 set the flag of the same index, so 0 and 4 turn on flags 0 and 4. The repeated 7
    // names the user task above and is kept once; 9 is dropped.
    root.accounts[0].taskIds = {0, 4, 7, 7, 9};  // 9: no such task
    // Layout entries keep their order and their sign: the result is 1, 2, -4, 0, with no lower
    // limit applied.
    root.accounts[0].gardenLayout = {u"1", u" 2", u"-4", u"x"};
    root.accounts[1].taskIds = {6, 3};
    root.accounts[2].name = u"丙";

    const RunPlan plan = makeRunPlan(root);
    EXPECT_EQ(plan.accountGroupSize, 1);
    EXPECT_EQ(plan.plotCount, 12);
    EXPECT_EQ(plan.coinsPerGoldCard, 5000);
    EXPECT_EQ(plan.farmCheckInterval, milliseconds(7 * 60'000));
    EXPECT_EQ(plan.garden.price, 30);
    EXPECT_EQ(plan.garden.unitsPerCard, 4);
    EXPECT_EQ(plan.garden.growCardCount, 2);
    // The expected value comes from the converter itself, so this checks that the plan uses it
    // without fixing what an overlong number turns into.
    EXPECT_EQ(plan.pigFarm.price, lenientInt(u"9999999999"));
    EXPECT_EQ(plan.pigFarm.unitsPerCard, 0);
    EXPECT_EQ(plan.pigFarm.growCardCount, 3);

    ASSERT_EQ(plan.taskPlans.size(), 1u);
    // The lookup goes by task id, not by position: the only task sits at index 0 but answers to 7.
    const TaskPlan* task = plan.task(7);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->roundInterval, milliseconds(90'000));
    ASSERT_EQ(task->nodes.size(), 2u);
    EXPECT_EQ(task->nodes[0].interval, milliseconds(5'000));
    EXPECT_EQ(task->nodes[0].count, 3);
    EXPECT_EQ(task->nodes[1].count, 0);
    EXPECT_EQ(plan.task(9), nullptr);

    ASSERT_EQ(plan.accountPlans.size(), 3u);
    EXPECT_EQ(plan.accountPlans[0].builtinTasks, (std::array<bool, 7>{true, false, false, false, true, false, false}));
    EXPECT_EQ(plan.accountPlans[0].userTasks, std::vector<std::int32_t>{7});
    EXPECT_EQ(plan.accountPlans[0].layouts[0], (std::vector<int>{1, 2, -4, 0}));
    EXPECT_TRUE(plan.accountPlans[0].layouts[1].empty());
    EXPECT_EQ(plan.accountPlans[1].builtinTasks, (std::array<bool, 7>{false, false, false, true, false, false, true}));
    EXPECT_EQ(plan.accountPlans[2].builtinTasks, (std::array<bool, 7>{}));

    // An edit after the start does not reach the plan.
    root.accounts[2].name = u"改";
    root.flowerPig.plotCount = u"1";
    // The plan owns copies of the accounts too, so the old name survives the edit.
    EXPECT_EQ(plan.accounts[2].name, u"丙");
    EXPECT_EQ(plan.plotCount, 12);
}

TEST(RunPlan, AccountsPerIpBelowOneIsOne) {
    // These read as 0, 0, -2 and 0, and all of them end at 1.
    for (const char16_t* text : {u"", u"0", u"-2", u"abc"}) {
        CTavrelData root;
        root.proxySetting.accountsPerIp = text;
        EXPECT_EQ(makeRunPlan(root).accountGroupSize, 1);
    }
    CTavrelData root;
    root.proxySetting.accountsPerIp = u"25";
    EXPECT_EQ(makeRunPlan(root).accountGroupSize, 25);
}

}  // namespace
}  // namespace tavrel::test
