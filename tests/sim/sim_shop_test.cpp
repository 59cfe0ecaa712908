// Purse and shops: the status page, card shop, pawnshop, market and entertainment exchange, in
// the shapes the farm engine searches for.
#include <gtest/gtest.h>

#include <regex>

#include "sim/sim_fixture.h"
#include "sim_test_util.h"

namespace tavrel::sim {
namespace {

using testing::login;

class SimShopTest : public SimulatorTest {};

// ">金币<" then the next ">digits<" after it, as the purse reader does.
int purseValue(const std::string& page, const std::string& label) {
    // Matching the brackets on both sides keeps the label from being found inside a longer word. A
    // page without the label gives -1, which no expected purse value equals, so the test fails on
    // the comparison.
    std::size_t at = page.find(">" + label + "<");
    if (at == std::string::npos) return -1;
    std::smatch m;
    // Skipping the ">" and the label's bytes leaves the rest starting at the "<" after the label,
    // so the number found is one that comes later in the page.
    std::string rest = page.substr(at + label.size() + 1);
    if (!std::regex_search(rest, m, std::regex(">([0-9]+)<"))) return -1;
    return std::stoi(m[1]);
}

TEST_F(SimShopTest, StatusPageShowsGoldAndGoldCards) {
    SimClient c(port());
    std::string cookie = login(c, "hero01", "pass01");
    game().setGold("hero01", 1234);
    game().setGoldCards("hero01", 7);
    std::string page = c.get("/chat/ZHUANGT.asp", cookie).text();
    EXPECT_EQ(purseValue(page, "金币"), 1234);
    EXPECT_EQ(purseValue(page, "金卡"), 7);
}

TEST_F(SimShopTest, CardShopLinksFollowTheirCardNamesAndBuyWithGoldCards) {
    SimClient c(port());
    std::string cookie = login(c, "hero02", "pass02");
    std::string page = c.get("/hcjs/card/card.asp", cookie).text();
    // The search for the link begins at the card's name, so the buy link captured is the first one
    // after it; a link placed before its name would give another card's id or none.
    std::size_t at = page.find("猪崽卡");
    ASSERT_NE(at, std::string::npos);
    std::smatch m;
    std::string rest = page.substr(at);
    ASSERT_TRUE(std::regex_search(rest, m, std::regex(R"(buy\("([^"]+)\")")));
    EXPECT_EQ(m[1], "buycard.asp?id=2");

    game().setGoldCards("hero02", 5);
    c.get("/hcjs/card/buycard.asp?id=2&sl=2", cookie);  // 2 cards at 2 gold cards
    c.get("/hcjs/card/buycard.asp?id=2&sl=1", cookie);  // 1 gold card left: refused
    AccountView a = game().account("hero02");
    // 5 - 2 * 2 = 1, and the refused third card costs 2, so neither the purse nor the card count
    // moves again.
    EXPECT_EQ(a.goldCards, 1);
    EXPECT_EQ(a.cards.at("猪崽卡"), 2);
}

TEST_F(SimShopTest, PawnLinksStartWithTheItemNameAndAPawnRemovesTheItem) {
    SimClient c(port());
    std::string cookie = login(c, "hero03", "pass03");
    std::string page = c.get("/hcjs/jhjs/dan.asp", cookie).text();
    std::smatch m;
    // The captured link must have the item's name directly after the first "=", and the closing
    // quote must be followed at once by ">当光".
    ASSERT_TRUE(std::regex_search(page, m, std::regex("\"([^=\"]+=布衣[^\"]+)\">当光")));
    std::string link = m[1];
    // Read before the pawn, since the check below is on the gain and not on a fixed starting
    // purse.
    int gold = game().account("hero03").gold;

    // The link was matched in UTF-8 text, so it goes back to GBK before it is sent.
    c.get("/hcjs/jhjs/" + utf8ToGbk(link), cookie);
    AccountView a = game().account("hero03");
    // The entry itself must be gone, not left behind with a quantity of zero.
    EXPECT_EQ(a.items.count("布衣"), 0u);
    EXPECT_EQ(a.gold, gold + 2 * 10);
    EXPECT_EQ(c.get("/hcjs/jhjs/dan.asp", cookie).text().find("布衣"), std::string::npos);
}

TEST_F(SimShopTest, MarketFormAndEntertainmentExchangeTurnGoldIntoGoldCards) {
    SimClient c(port());
    std::string cookie = login(c, "hero04", "pass04");
    std::string page = c.get("/jhsc/index.asp", cookie).text();
    // The pattern below is written without blanks, and "." does not match a line break, so the
    // page is squeezed onto one line first.
    std::string compact;
    for (char ch : page)
        if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n') compact += ch;
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(compact, m, std::regex("金币<[^>]+>转<[^>]+>金卡.*?action=\"([^\"]+)\".*?form([0-9]+)")));
    EXPECT_EQ(m[1], "jhscok.asp");
    EXPECT_EQ(m[2], "12");

    game().setGold("hero04", 500);
    game().setGoldCards("hero04", 0);
    // Sends the action and the form number found above. The sums: 500 - 150 for 3 gold cards =
    // 350, then 350 - 150 for 3 more = 200, which makes 6 gold cards.
    c.post("/jhsc/jhscok.asp", "num=3&Submit=%CC%E1%BD%BB&id=12&max=9999", cookie);
    c.post("/taiqiu/jinzrmb.asp", "input1=150", cookie);
    c.post("/taiqiu/jinzrmb.asp", "input1=1000", cookie);  // 200 gold left: refused
    AccountView a = game().account("hero04");
    EXPECT_EQ(a.gold, 200);
    EXPECT_EQ(a.goldCards, 6);
}

}  // namespace
}  // namespace tavrel::sim
