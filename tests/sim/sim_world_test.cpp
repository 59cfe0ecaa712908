// The world file format: the built-in world survives a round trip, files override it, and
// mistakes are reported with their line.
#include <gtest/gtest.h>

#include "sim/world.h"

namespace tavrel::sim {
namespace {

TEST(SimWorldTest, DefaultWorldHasTwentyAccountsRoomsAndThreeFarms) {
    World w = defaultWorld();
    EXPECT_EQ(w.accounts.size(), 20u);
    EXPECT_GE(w.rooms.size(), 3u);
    for (const FarmRules& f : w.farms) {
        EXPECT_FALSE(f.types.empty());
        EXPECT_EQ(f.plots, 25);
    }
}

TEST(SimWorldTest, FormatThenParseGivesTheSameWorld) {
    World w = defaultWorld();
    w.timeScale = 2.5;
    // Values set by hand on the third account, so the round trip carries seeds and a plot that the
    // test itself chose.
    w.accounts[2].seeds[1] = 7;
    w.accounts[2].plots[2] = {{3, 40, 2, 1}};
    std::string text = formatWorld(w);
    World back;
    std::string error;
    ASSERT_TRUE(parseWorld(text, back, error)) << error;
    // Comparing the two texts covers whatever formatWorld writes, but a field it left out would be
    // missing from both; the next check therefore reads a parsed value directly.
    EXPECT_EQ(formatWorld(back), text);
    EXPECT_EQ(back.accounts[2].plots[2].at(0).ripeness, 40);
}

TEST(SimWorldTest, AFileReplacesListsItNamesAndKeepsTheRest) {
    // Besides the sections, the text mixes in a byte order mark before the first comment, a
    // comment behind a value and one line ending in CR LF; none of them may end up in a value or
    // stop the parse.
    const char* text =
        "\xEF\xBB\xBF# a small world\n"
        "[game]\n"
        "talk_min_gap_ms = 500   # half a second\n"
        "[rooms]\n"
        "7 = 聚义厅\n"
        "[farm pig]\n"
        "types = 野猪, 香猪\n"
        "plots = 4\r\n"
        "[card 金猪卡]\n"
        "price = 3\n"
        "effect = grow pig 50\n"
        "[account 张三]\n"
        "password = secret\n"
        "items = 铁剑*2, 布衣\n"
        "plots_pig = 0:100:1, 2:5:0:4\n";
    World w;
    std::string error;
    ASSERT_TRUE(parseWorld(text, w, error)) << error;
    EXPECT_EQ(w.talkMinGapMs, 500);
    ASSERT_EQ(w.rooms.size(), 1u);
    EXPECT_EQ(w.rooms[0].name, "聚义厅");
    // Index 1 is the pig farm, both here and in an account's plots. Its section changes this farm
    // alone, so farm 0 keeps its default types.
    EXPECT_EQ(w.farms[1].types, (std::vector<std::string>{"野猪", "香猪"}));
    EXPECT_EQ(w.farms[1].plots, 4);
    EXPECT_EQ(w.farms[0].types, defaultWorld().farms[0].types);
    ASSERT_EQ(w.cards.size(), 1u);
    // "grow pig 50" is split into three fields: the effect, the farm and the amount.
    EXPECT_EQ(w.cards[0].effect, CardEffect::Grow);
    EXPECT_EQ(w.cards[0].farm, Farm::PigFarm);
    EXPECT_EQ(w.cards[0].amount, 50);
    // The text has no item section, so the item list keeps its default size, while rooms, cards
    // and accounts shrink to the single entry given.
    EXPECT_EQ(w.items.size(), defaultWorld().items.size());
    ASSERT_EQ(w.accounts.size(), 1u);
    EXPECT_EQ(w.accounts[0].items.at("铁剑"), 2);
    ASSERT_EQ(w.accounts[0].plots[1].size(), 2u);
    // The second entry, 2:5:0:4, carries a fourth number, which is the care; the first entry,
    // 0:100:1, shows that it may be left out.
    EXPECT_EQ(w.accounts[0].plots[1][1].care, 4);
}

TEST(SimWorldTest, MistakesNameTheirLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Lines count from 1 and blame the key, not its section header. The repeated account is
    // reported by name without a line.
    const Case cases[] = {
        {"[game]\nseed = x\n", "line 2: bad value for 'seed'"},
        {"[farm orchard]\n", "line 1: unknown farm 'orchard' (garden, pig, herb)"},
        {"[game]\nnothing here\n", "line 2: expected key = value"},
        {"seed = 1\n", "line 1: key outside a section"},
        {"[account a]\n[account a]\n", "account 'a' appears twice"},
        {"[card x]\neffect = grow orchard 3\n", "line 2: bad value for 'effect'"},
        {"[account a]\nplots_garden = 1:2\n", "line 2: bad value for 'plots_garden'"},
    };
    for (const Case& c : cases) {
        // A fresh world for each case, so no case sees what an earlier failed parse left in it.
        World w;
        std::string error;
        EXPECT_FALSE(parseWorld(c.text, w, error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
}  // namespace tavrel::sim
