// The pure pieces: purchase arithmetic, exchange bodies, the sweep interval, names in request
// targets, and reading a farm page.
#include <gtest/gtest.h>

#include <limits>

#include "codec/url.h"
#include "farm/buy_plan.h"
#include "farm/farm_kind.h"
#include "farm/farm_page.h"
#include "farm/farm_scheduler.h"

namespace tavrel::test {
namespace {

TEST(BuyPlan, DirectCount) {
    struct Case {
        std::int64_t freeCount, seeds, gold, price, expected;
    };
    const Case cases[] = {
        {10, 4, 100, 20, 5},  // the gold pays for 5 of the 6 needed
        {10, 4, 200, 20, 6},  // the need limits
        {4, 4, 1000, 20, 0},  // nothing missing
        {3, 5, 1000, 20, 0},
        {10, 4, 100, 0, 0},  // price below 1: no purchase
        {10, 4, 100, -3, 0},
        {10, 4, 0, 20, 0},
        {std::numeric_limits<int>::max(), 0, std::numeric_limits<int>::max(), 1, std::numeric_limits<int>::max()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(directBuyCount(c.freeCount, c.seeds, c.gold, c.price), c.expected)
            << c.freeCount << " " << c.seeds << " " << c.gold << " " << c.price;
}

TEST(BuyPlan, CardCountAndExchange) {
    struct Case {
        CardBuyInput in;
        std::int64_t budget, cards, exchanged;
    };
    const Case cases[] = {
        // need 10, U 4, price 2, B 20: a third card leaves budget.
        {{.need = 10, .unitsPerCard = 4, .price = 2, .goldCards = 20}, 20, 3, 0},
        // B 6: 3 cards would spend it all, so 2.
        {{.need = 10, .unitsPerCard = 4, .price = 2, .goldCards = 6}, 6, 2, 0},
        // A multiple of U: exactly need / U whatever the budget.
        {{.need = 8, .unitsPerCard = 4, .price = 2, .goldCards = 1000}, 1000, 2, 0},
        {{.need = 8, .unitsPerCard = 4, .price = 2, .goldCards = 5}, 5, 2, 0},
        // The budget limits: A × U not above need.
        {{.need = 10, .unitsPerCard = 4, .price = 2, .goldCards = 4}, 4, 2, 0},
        {{.need = 10, .unitsPerCard = 4, .price = 2, .goldCards = 1}, 1, 0, 0},
        // With the exchange: B = gold cards + gold / rate; x = price × n − gold cards.
        {{.need = 10,
          .unitsPerCard = 4,
          .price = 2,
          .gold = 1000,
          .goldCards = 10,
          .exchange = true,
          .coinsPerGoldCard = 50},
         30,
         3,
         0},  // 6 − 10 = −4: no exchange
        {{.need = 8,
          .unitsPerCard = 4,
          .price = 2,
          .gold = 1000,
          .goldCards = 1,
          .exchange = true,
          .coinsPerGoldCard = 50},
         21,
         2,
         3},
        // Without the exchange only the gold cards at hand count.
        {{.need = 8, .unitsPerCard = 4, .price = 2, .gold = 100000, .goldCards = 2}, 2, 1, 0},
        // Figures below 1 skip the purchase or the exchange.
        {{.need = 10, .unitsPerCard = 4, .price = 0, .goldCards = 20}, 20, 0, 0},
        {{.need = 10, .unitsPerCard = 0, .price = 2, .goldCards = 20}, 20, 0, 0},
        {{.need = 8,
          .unitsPerCard = 4,
          .price = 2,
          .gold = 1000,
          .goldCards = 1,
          .exchange = true,
          .coinsPerGoldCard = 0},
         1,
         0,
         0},
        {{.need = 8,
          .unitsPerCard = 4,
          .price = 2,
          .gold = 1000,
          .goldCards = 4,
          .exchange = true,
          .coinsPerGoldCard = -5},
         4,
         2,
         0},
        // Large hand-edited figures stay exact.
        {{.need = 2'000'000'000, .unitsPerCard = 1, .price = 2'000'000'000, .goldCards = 4'000'000'000'000'000'000},
         4'000'000'000'000'000'000,
         2'000'000'000,
         0},
    };
    for (const Case& c : cases) {
        const CardBuyPlan plan = planCardBuy(c.in);
        EXPECT_EQ(plan.budget, c.budget) << c.in.need << "/" << c.in.goldCards;
        EXPECT_EQ(plan.cards, c.cards) << c.in.need << "/" << c.in.goldCards;
        EXPECT_EQ(plan.exchanged, c.exchanged) << c.in.need << "/" << c.in.goldCards;
    }
}

TEST(BuyPlan, ExchangeBodies) {
    EXPECT_EQ(exchangeBody(0, 3, u"12", 50), u"num=3&Submit=%CC%E1%BD%BB&id=12&max=9999");
    EXPECT_EQ(exchangeBody(1, 3, u"12", 50), u"input1=150");
    EXPECT_EQ(exchangeBody(1, 4'000'000'000'000'000'000, u"", 2'000'000'000), u"input1=9223372036854775807");
}

TEST(FarmScheduler, IntervalIsAtLeastOneMinute) {
    using std::chrono::milliseconds;
    const std::pair<std::u16string, milliseconds> cases[] = {
        {u"5", milliseconds(300'000)},
        {u"1", milliseconds(60'000)},
        {u"0", milliseconds(60'000)},
        {u"-3", milliseconds(60'000)},
        {u"abc", milliseconds(60'000)},
        {u"", milliseconds(60'000)},
        {u"99999999", milliseconds(5'999'999'940'000)},
        {u"99999999999", milliseconds(std::int64_t{2147483647} * 60'000)},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(farmCheckInterval(text), expected);
}

TEST(FarmPagePath, NameBytesOutsideTheSafeSetAreEncoded) {
    const Text path = u"garden/huaok.asp?username=";
    EXPECT_EQ(farmPagePath(path, u"hero_01.x-y"), u"garden/huaok.asp?username=hero_01.x-y");
    EXPECT_EQ(farmPagePath(path, u"a#b&c+d%e f"), u"garden/huaok.asp?username=a%23b%26c%2Bd%25e%20f");
    EXPECT_EQ(farmPagePath(path, u"侠客11"), u"garden/huaok.asp?username=%CF%C0%BF%CD11");
}

TEST(FarmPage, SeedsAndPlots) {
    const std::u16string page =
        u"<script>parent.gs(12);parent.go(0,100,1,0);parent.go(1,0,0,0);parent.go(2,50,3,2);"
        u"parent.go(3,10,4,1);</script>";
    EXPECT_EQ(farmSeeds(page), 12);
    EXPECT_EQ(farmSeeds(u"gs(12) parent.gs() parent.gs(x)"), std::nullopt);
    struct Case {
        int plotCount;
        std::size_t scanned;
    };
    for (const Case c : {Case{25, 4}, Case{3, 3}, Case{0, 0}, Case{1, 1}}) {
        const auto plots = farmPlots(page, c.plotCount, true);
        ASSERT_EQ(plots.size(), c.scanned) << c.plotCount;
        for (std::size_t i = 0; i < plots.size(); ++i) EXPECT_EQ(plots[i].position, numberText(std::int64_t(i)));
    }
    const auto full = farmPlots(page, 25, true);
    EXPECT_EQ(full[2].ripeness, u"50");
    EXPECT_EQ(full[2].type, u"3");
    EXPECT_EQ(full[2].care, u"2");
    // The short form of replanting reads the first three numbers only.
    const auto shortForm = farmPlots(u"parent.go(0,5,2);parent.go(1,0,0)", 25, false);
    ASSERT_EQ(shortForm.size(), 2u);
    EXPECT_EQ(shortForm[0].type, u"2");
    EXPECT_EQ(shortForm[0].care, u"");
}

}  // namespace
}  // namespace tavrel::test
