// Buying in both modes against the simulator: the counts, the exchange bodies and the log line,
// one table.
#include "farm_fixture.h"
#include "farm/buy_plan.h"

namespace tavrel::test {
namespace {

using sim::Farm;

struct BuyCase {
    const char* name;
    int mode;  // buyMode
    int exchange;  // exchangeGoldCard: -1 off, else exchangeMode
    int freeCount;  // empty plots (of 12)
    int seeds;
    int gold, goldCards;
    std::u16string price, units, coins;
    std::string buyTarget;  // expected GET, "" for none
    std::string exchangePath;  // expected POST path, "" for none
    std::string exchangeBody;
    std::u16string logLine;
    bool noBuyPage = false;  // the discovery found no page to buy on
    const char16_t* discoveredExchange = nullptr;  // set: the exchange path the discovery left
};

class Buying : public FarmTest, public ::testing::WithParamInterface<BuyCase> {
protected:
    sim::World makeWorld() override {
        sim::World w = FarmTest::makeWorld();
        w.farms[0].plots = 12;
        w.farms[0].seedPrice = 20;
        return w;
    }
};

TEST_P(Buying, CountsExchangesAndLogs) {
    const BuyCase& c = GetParam();
    addAccount(u"hero01", u"pass01", u"", {4});
    CFlowerPig& f = root.flowerPig;
    f.plotCount = numberText(c.freeCount);  // the scan stops after freeCount empty plots
    f.buySeeds = 1;
    f.seedPrice = c.price;
    f.seedsPerCard = c.units;
    f.seedCardName = u"种子卡";
    f.coinsPerGoldCard = c.coins;
    f.exchangeGoldCard = c.exchange >= 0 ? 1 : 0;
    f.exchangeMode = c.exchange >= 0 ? c.exchange : 0;
    if (c.mode == 1) cardMode();
    if (c.exchange == 1) pages.exchangePath = u"taiqiu/jinzrmb.asp";
    if (c.noBuyPage) pages.gardenBuyPath.clear();
    if (c.discoveredExchange) pages.exchangePath = c.discoveredExchange;
    game().setSeeds("hero01", Farm::Garden, c.seeds);
    game().setGold("hero01", c.gold);
    game().setGoldCards("hero01", c.goldCards);
    startFarming();
    ASSERT_TRUE(waitForLogText(0, u"花园:操作完成"));

    std::vector<std::string> buys;
    for (const char* path : {"garden/buyzz.asp", "hcjs/card/buycard.asp"})
        for (const auto& e : journal().entriesFor(path)) buys.push_back(e.method + " " + e.target);
    EXPECT_EQ(buys, c.buyTarget.empty() ? std::vector<std::string>{} : std::vector<std::string>{"GET " + c.buyTarget});
    // Exchange posts by their bodies, wherever they went.
    std::vector<std::string> exchanges;
    for (const auto& e : journal().entries())
        if (e.method == "POST" && (e.body.starts_with("num=") || e.body.starts_with("input1=")))
            exchanges.push_back(e.path + " " + e.body);
    EXPECT_EQ(exchanges, c.exchangePath.empty() ? std::vector<std::string>{}
                                                : std::vector<std::string>{c.exchangePath + " " + c.exchangeBody});
    const auto lines = farmLog(u"花园");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], u"〖hero01〗" + c.logLine);
    // Cards are used only when some were bought.
    std::size_t cardLines = 0;
    for (const auto& e : journal().entriesFor("chat/talk.asp"))
        cardLines += sim::gbkToUtf8(sim::percentDecode(e.body, true)).find("/用卡$") != std::string::npos ? 1 : 0;
    const bool bought = c.mode == 1 && !c.buyTarget.empty();
    EXPECT_EQ(cardLines != 0, bought);
}

INSTANTIATE_TEST_SUITE_P(
    Farm, Buying,
    ::testing::Values(
        BuyCase{"DirectGoldLimits", 0, -1, 10, 4, 100, 0, u"20", u"", u"", "/garden/buyzz.asp?sl=5", "", "",
                u"当前金币数:100｜购买种子数:5"},
        BuyCase{"DirectNeedLimits", 0, -1, 10, 4, 200, 0, u"20", u"", u"", "/garden/buyzz.asp?sl=6", "", "",
                u"当前金币数:200｜购买种子数:6"},
        BuyCase{"DirectNothingMissing", 0, -1, 4, 4, 200, 0, u"20", u"", u"", "", "", "",
                u"当前金币数:200｜购买种子数:0"},
        BuyCase{"DirectPriceZero", 0, -1, 10, 4, 200, 0, u"0", u"", u"", "", "", "", u"当前金币数:200｜购买种子数:0"},
        BuyCase{"CardPartlyNeededCard", 1, -1, 10, 0, 0, 20, u"2", u"4", u"", "/hcjs/card/buycard.asp?id=1&sl=3", "",
                "", u"当前金币数:0｜当前金卡数:20｜兑换金卡数:0｜购买种子卡数:3"},
        BuyCase{"CardBudgetTight", 1, -1, 10, 0, 0, 6, u"2", u"4", u"", "/hcjs/card/buycard.asp?id=1&sl=2", "", "",
                u"当前金币数:0｜当前金卡数:6｜兑换金卡数:0｜购买种子卡数:2"},
        BuyCase{"CardExactNeed", 1, -1, 8, 0, 0, 100, u"2", u"4", u"", "/hcjs/card/buycard.asp?id=1&sl=2", "", "",
                u"当前金币数:0｜当前金卡数:100｜兑换金卡数:0｜购买种子卡数:2"},
        // Without the exchange the gold does not count.
        BuyCase{"CardWithoutExchange", 1, -1, 8, 0, 5000, 2, u"2", u"4", u"50", "/hcjs/card/buycard.asp?id=1&sl=1", "",
                "", u"当前金币数:5000｜当前金卡数:2｜兑换金卡数:0｜购买种子卡数:1"},
        BuyCase{"CardExchangeNotNeeded", 1, 0, 10, 0, 1000, 10, u"2", u"4", u"50", "/hcjs/card/buycard.asp?id=1&sl=3",
                "", "", u"当前金币数:1000｜当前金卡数:10｜兑换金卡数:0｜购买种子卡数:3"},
        BuyCase{"CardMarketExchange", 1, 0, 8, 0, 1000, 1, u"2", u"4", u"50", "/hcjs/card/buycard.asp?id=1&sl=2",
                "jhsc/jhscok.asp", "num=3&Submit=%CC%E1%BD%BB&id=12&max=9999",
                u"当前金币数:1000｜当前金卡数:1｜兑换金卡数:3｜购买种子卡数:2"},
        BuyCase{"CardCoinExchange", 1, 1, 8, 0, 1000, 1, u"2", u"4", u"50", "/hcjs/card/buycard.asp?id=1&sl=2",
                "taiqiu/jinzrmb.asp", "input1=150", u"当前金币数:1000｜当前金卡数:1｜兑换金卡数:3｜购买种子卡数:2"},
        BuyCase{"CardPriceZero", 1, 0, 8, 0, 1000, 1, u"0", u"4", u"50", "", "", "",
                u"当前金币数:1000｜当前金卡数:1｜兑换金卡数:0｜购买种子卡数:0"},
        BuyCase{"CardNothingMissing", 1, 0, 3, 5, 1000, 1, u"2", u"4", u"50", "", "", "",
                u"当前金币数:1000｜当前金卡数:1｜兑换金卡数:0｜购买种子卡数:0"},
        // Nothing to buy with: no purchase, no exchange, no card used, and the log says why.
        BuyCase{"DirectNoBuyPage", 0, -1, 10, 4, 100, 0, u"20", u"", u"", "", "", "",
                u"当前金币数:100｜购买种子跳过:未找到购买页面", true},
        BuyCase{"CardNoBuyPage", 1, 0, 8, 0, 1000, 1, u"2", u"4", u"50", "", "", "",
                u"当前金币数:1000｜当前金卡数:1｜购买种子卡跳过:未找到购买页面", true},
        BuyCase{"DirectNoBuyPageNothingMissing", 0, -1, 4, 4, 200, 0, u"20", u"", u"", "", "", "",
                u"当前金币数:200｜购买种子数:0", true},
        // The exchange page was not read (no path, or only its folder): the cards it would pay for
        // are neither bought nor used, and the log says why.
        BuyCase{"CardExchangePageUnread", 1, 0, 8, 0, 1000, 1, u"2", u"4", u"50", "", "", "",
                u"当前金币数:1000｜当前金卡数:1｜兑换金卡跳过:未找到兑换页面｜购买种子卡数:0", false, u""},
        BuyCase{"CardExchangeFolderOnly", 1, 0, 8, 0, 1000, 1, u"2", u"4", u"50", "", "", "",
                u"当前金币数:1000｜当前金卡数:1｜兑换金卡跳过:未找到兑换页面｜购买种子卡数:0", false, u"jhsc/"},
        BuyCase{"CardCoinExchangeFolderOnly", 1, 1, 8, 0, 1000, 1, u"2", u"4", u"50", "", "", "",
                u"当前金币数:1000｜当前金卡数:1｜兑换金卡跳过:未找到兑换页面｜购买种子卡数:0", false, u"taiqiu/"},
        // Enough gold cards at hand: no exchange is needed, so its page is not either.
        BuyCase{"CardExchangeUnreadNotNeeded", 1, 0, 10, 0, 1000, 10, u"2", u"4", u"50",
                "/hcjs/card/buycard.asp?id=1&sl=3", "", "",
                u"当前金币数:1000｜当前金卡数:10｜兑换金卡数:0｜购买种子卡数:3", false, u""}),
    [](const auto& info) { return std::string(info.param.name); });

// Buying is not for the herb farm, nor with 不收获.
TEST_F(FarmTest, NoPurchaseForHerbsOrWithoutHarvest) {
    addAccount(u"hero01", u"pass01", u"", {6});
    addAccount(u"hero02", u"pass02", u"", {5});
    root.flowerPig.buySeeds = 1;
    root.flowerPig.harvestMode = 2;
    root.flowerPig.pigletPrice = u"30";
    startFarming();
    ASSERT_TRUE(waitForLogText(0, u"药场:操作完成"));
    ASSERT_TRUE(waitForLogText(1, u"猪场:操作完成"));
    EXPECT_EQ(countPath("chat/ZHUANGT.asp"), 0u);
    EXPECT_EQ(countPath("pig/buyzz.asp"), 0u);
}

}  // namespace
}  // namespace tavrel::test
