#include <gtest/gtest.h>

#include <climits>
#include <tuple>

#include "settings/records.h"

namespace tavrel {
namespace {

TEST(LenientInt, ConvertsLikeTheTypedText) {
    const struct {
        std::u16string_view text;
        int value;
    } cases[] = {
        {u"", 0},           {u"0", 0},
        {u"12", 12},        {u"12abc", 12},
        {u"abc12", 0},      {u"  \t\r\n42", 42},
        {u"-7", -7},        {u"+8", 8},
        {u"- 5", 0},        {u"--5", 0},
        {u"3.9", 3},        {u" 25 ", 25},
        {u"１２", 0},       {u"2147483647", INT_MAX},
        {u"-2147483648", INT_MIN}, {u"99999999999999999999", INT_MAX},
        {u"-99999999999999999999", INT_MIN}, {u"007", 7},
    };
    for (const auto& c : cases) EXPECT_EQ(lenientInt(c.text), c.value) << std::string(c.text.begin(), c.text.end());
}

TEST(BuildSummary, ListsTheTaskLabelsAligned) {
    const std::vector<CTask> tasks = {CTask(u"喊话", u"30", {}, 7), CTask(u"刷页", u"10", {}, 9)};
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
        CAcc acc(u"张三", u"pw", u"江湖客栈", c.ids, u"", 0, {}, 0, {}, 0, {});
        EXPECT_EQ(buildSummary(acc, tasks), u"账号姓名：张三\r\n挂机房间：江湖客栈" + c.tail);
    }
}

TEST(Records, DefaultsAndFieldWiseConstructors) {
    const CFlowerPig f;
    EXPECT_EQ(f.plotCount, u"0");
    EXPECT_EQ(f.coinsPerGoldCard, u"0");
    EXPECT_EQ(f.seedsPerCard, u"0");
    EXPECT_EQ(f.pigletsPerCard, u"0");
    EXPECT_EQ(f.checkInterval, u"");
    EXPECT_EQ(CNode().count, u"1");
    EXPECT_EQ(CTavrelData().nextTaskId, 7);

    // Each argument lands in the field of the same position.
    const CParameter p(u"a", u"b", 1, 2, 3, 4, u"c", u"d", u"e", u"f", u"g", u"h", u"i", u"j", u"k");
    CParameter q;
    q.loginPage = u"a", q.chatRoomPage = u"b", q.selfRescueEnabled = 1, q.reviveEnabled = 2, q.salaryEnabled = 3;
    q.afterLoginCommandEnabled = 4, q.selfRescuePage = u"c", q.revivePage = u"d", q.salaryPage = u"e";
    q.afterLoginCommand = u"f", q.icePage = u"g", q.minePage = u"h", q.woodPage = u"i", q.ironPage = u"j";
    q.browserPath = u"k";
    EXPECT_EQ(p, q);

    const CFlowerPig g(u"a", u"b", u"c", u"d", {u"e"}, 1, u"f", u"g", u"h", u"i", 2, 3, u"j", u"k", 4, 5, u"l", u"m",
                       u"n", u"o", u"p", u"q", u"r", 6, u"s", {u"t"}, u"u", 7, 8, 9, 10);
    CFlowerPig h;
    h.gardenPage = u"a", h.pigFarmPage = u"b", h.plotCount = u"c", h.checkInterval = u"d", h.exchangeTypes = {u"e"};
    h.useCards = 1, h.flowerCardName = u"f", h.flowerCardCount = u"g", h.pigCardName = u"h", h.pigCardCount = u"i";
    h.exchangeGoldCard = 2, h.exchangeMode = 3, h.coinsPerGoldCard = u"j", h.exchangePage = u"k", h.buySeeds = 4;
    h.buyMode = 5, h.seedPrice = u"l", h.seedCardName = u"m", h.seedsPerCard = u"n", h.pigletPrice = u"o";
    h.pigletCardName = u"p", h.pigletsPerCard = u"q", h.cardShopPage = u"r", h.pawnEnabled = 6, h.pawnPage = u"s";
    h.pawnItems = {u"t"}, h.herbFarmPage = u"u", h.refreshSeeds = 7, h.refreshPiglets = 8, h.refreshHerbSeeds = 9;
    h.harvestMode = 10;
    EXPECT_EQ(g, h);

    const CNode n(u"a", u"b", u"c", 1, u"d", 1);
    EXPECT_EQ(std::tie(n.content, n.interval, n.count, n.type, n.target, n.bold),
              std::make_tuple(u"a", u"b", u"c", 1, u"d", 1));

    const CAcc a(u"n", u"p", u"r", {1, 2}, u"s", 1, {u"g"}, 2, {u"pf"}, 3, {u"hf"});
    EXPECT_EQ(std::tie(a.name, a.password, a.room, a.summary), std::make_tuple(u"n", u"p", u"r", u"s"));
    EXPECT_EQ(a.taskIds, (std::vector<int>{1, 2}));
    EXPECT_EQ(std::tie(a.customGarden, a.customPigFarm, a.customHerbFarm), std::make_tuple(1, 2, 3));
    EXPECT_EQ(a.gardenLayout, TextList{u"g"});
    EXPECT_EQ(a.pigFarmLayout, TextList{u"pf"});
    EXPECT_EQ(a.herbFarmLayout, TextList{u"hf"});
    EXPECT_EQ(a.online, 0);
}

// An account as the engine leaves it: online, with every runtime field away from its default.
void makeBusy(CAcc& a, int seed) {
    a.online = 1;
    a.cookie.set(u"ASPSESSION=" + Text(1, static_cast<char16_t>(u'A' + seed)));
    a.lastResult.set(u"结果");
    a.taskFlags[2] = seed;
    a.rowIndex = 10 + seed;
    a.speakFree = 0;
    a.farmActionFree = 0;
}

void expectRuntimeDefaults(const CAcc& a) {
    EXPECT_EQ(a.cookie.get(), u"");
    EXPECT_EQ(a.lastResult.get(), u"");
    for (const auto& flag : a.taskFlags) EXPECT_EQ(flag, 0);
    EXPECT_EQ(a.rowIndex, 0);
    EXPECT_EQ(a.speakFree, 1);
    EXPECT_EQ(a.farmActionFree, 1);
}

TEST(CAccCopy, CopyConstructionTakesStoredFieldsAndOnlineOnly) {
    CAcc source(u"名", u"密", u"房", {0, 7}, u"摘", 1, {u"1"}, 1, {u"2"}, 1, {u"3"});
    source.unopenedPassword = u"tavrel-protected:1:xyz";
    makeBusy(source, 1);
    const CAcc copy(source);
    EXPECT_EQ(copy.online, 1);
    EXPECT_EQ(std::tie(copy.name, copy.password, copy.room, copy.summary, copy.unopenedPassword),
              std::tie(source.name, source.password, source.room, source.summary, source.unopenedPassword));
    EXPECT_EQ(copy.taskIds, source.taskIds);
    EXPECT_EQ(copy.herbFarmLayout, source.herbFarmLayout);
    expectRuntimeDefaults(copy);
}

TEST(CAccCopy, AssignmentKeepsTheTargetsRuntimeFields) {
    CAcc source(u"名", u"密", u"房", {0, 7}, u"摘", 1, {u"1"}, 1, {u"2"}, 1, {u"3"});
    makeBusy(source, 1);
    CAcc target;
    makeBusy(target, 2);
    target.online = 0;
    target = source;
    EXPECT_EQ(target.online, 1);
    EXPECT_EQ(target.name, u"名");
    EXPECT_EQ(target.gardenLayout, TextList{u"1"});
    EXPECT_EQ(target.cookie.get(), u"ASPSESSION=C");
    EXPECT_EQ(target.taskFlags[2], 2);
    EXPECT_EQ(target.rowIndex, 12);
    EXPECT_EQ(target.speakFree, 0);
    EXPECT_EQ(target.farmActionFree, 0);

    source.online = 0;
    target = source;
    EXPECT_EQ(target.online, 0);

    const CAcc& self = target;
    target = self;
    EXPECT_EQ(target.name, u"名");
    EXPECT_EQ(target.rowIndex, 12);
}

}  // namespace
}  // namespace tavrel
