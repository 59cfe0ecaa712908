#include <gtest/gtest.h>

#include <climits>

#include "settings/records.h"

namespace tavrel {
namespace {

TEST(LenientInt, ConvertsLikeTheTypedText) {
    const struct {
        std::u16string_view text;
        int value;
    } cases[] = {
        {u"", 0},
        {u"0", 0},
        {u"12", 12},
        {u"12abc", 12},
        {u"abc12", 0},
        {u"  \t\r\n42", 42},
        {u"-7", -7},
        {u"+8", 8},
        {u"- 5", 0},
        {u"--5", 0},
        {u"3.9", 3},
        {u" 25 ", 25},
        {u"１２", 0},
        {u"2147483647", INT_MAX},
        {u"-2147483648", INT_MIN},
        {u"99999999999999999999", INT_MAX},
        {u"-99999999999999999999", INT_MIN},
        {u"007", 7},
    };
    for (const auto& c : cases) EXPECT_EQ(lenientInt(c.text), c.value) << std::string(c.text.begin(), c.text.end());
}

TEST(BuildSummary, ListsTheTaskLabelsAligned) {
    const std::vector<CTask> tasks = {CTask{.name = u"喊话", .roundInterval = u"30", .id = 7},
                                      CTask{.name = u"刷页", .roundInterval = u"10", .id = 9}};
    const Text pad = u"\r\n" + Text(18, u' ');
    const struct {
        std::vector<int> ids;
        Text tail;
    } cases[] = {
        {{}, u""},
        {{0}, u"\r\n挂机任务：采冰"},
        {{1, 2, 3}, u"\r\n挂机任务：采矿" + pad + u"伐木" + pad + u"炼铁"},
        {{4, 5, 6, 7}, u"\r\n挂机任务：种花" + pad + u"养猪" + pad + u"种药" + pad + u"喊话"},
        // 8 was deleted: its line stays, with an empty label.
        {{0, 8, 9}, u"\r\n挂机任务：采冰" + pad + pad + u"刷页"},
        {{8}, u"\r\n挂机任务："},
    };
    for (const auto& c : cases) {
        const CAcc acc{.name = u"张三", .password = u"pw", .room = u"江湖客栈", .taskIds = c.ids};
        EXPECT_EQ(buildSummary(acc, tasks), u"账号姓名：张三\r\n挂机房间：江湖客栈" + c.tail);
    }
}

TEST(Records, Defaults) {
    const CFlowerPig f;
    EXPECT_EQ(f.plotCount, u"0");
    EXPECT_EQ(f.coinsPerGoldCard, u"0");
    EXPECT_EQ(f.seedsPerCard, u"0");
    EXPECT_EQ(f.pigletsPerCard, u"0");
    EXPECT_EQ(f.checkInterval, u"");
    EXPECT_EQ(CNode{}.count, u"1");
    EXPECT_EQ(CTavrelData().nextTaskId, 7);
}

TEST(Records, CopiesCarryEveryStoredFieldIncludingAnUnopenedPassword) {
    CAcc source{.name = u"名",
                .password = u"密",
                .room = u"房",
                .taskIds = {0, 7},
                .summary = u"摘",
                .customGarden = 1,
                .gardenLayout = {u"1"},
                .customPigFarm = 1,
                .pigFarmLayout = {u"2"},
                .customHerbFarm = 1,
                .herbFarmLayout = {u"3"}};
    source.unopenedPassword = u"tavrel-protected:1:xyz";
    CAcc copy = source;
    EXPECT_EQ(copy, source);
    copy.herbFarmLayout[0] = u"4";
    EXPECT_EQ(source.herbFarmLayout[0], u"3");
    EXPECT_NE(copy, source);
}

}  // namespace
}  // namespace tavrel
