// Money and items: the card shop (buy("…") links, bought with gold cards), the pawnshop (links
// ending in ">当光"), the market with its gold-card form, and the entertainment coin exchange.
#include "game.h"

namespace tavrel::sim {
namespace {

// Runs the shops in which an account's goods change form: the pawnshop turns items into gold, the
// market and the entertainment exchange turn gold into gold cards, and the card shop turns those
// into prop cards. One handler of each pair shows the links or form, and the other reads the
// fields these send. Handlers answer notLoggedIn without an account. The acting ones run their
// checks before touching a balance, so a refused request leaves the account as it was and only the
// message differs.
std::string messagePage(const std::string& title, const std::string& msg) {
    return "<html><head><title>" + title + "</title></head><body>\r\n<p>" + msg + "</p>\r\n</body></html>\r\n";
}

// Words the effect of a card for the shop table. Both word lists are indexed by the Farm value and
// must keep its order. With Seeds, amount 5 and farm index 1 the text is 可兑换5猪崽. A card without
// effect leaves the switch and is called a souvenir.
std::string effectText(const CardRule& c) {
    static const char* const seedWord[kFarmCount] = {"种子", "猪崽", "药种"};
    static const char* const farmWord[kFarmCount] = {"花园", "猪场", "药场"};
    switch (c.effect) {
    case CardEffect::Seeds: return "可兑换" + std::to_string(c.amount) + seedWord[static_cast<int>(c.farm)];
    case CardEffect::Grow:
        return std::string(farmWord[static_cast<int>(c.farm)]) + "成熟度增加" + std::to_string(c.amount);
    case CardEffect::Gold: return "得到" + std::to_string(c.amount) + "金币";
    case CardEffect::None: break;
    }
    return "纪念品";
}

}  // namespace

HttpResponse Game::cardShop(Page& page) {
    if (!page.account) return notLoggedIn(page);
    std::string rows;
    for (std::size_t i = 0; i < world_.cards.size(); ++i) {
        const CardRule& c = world_.cards[i];
        // The id in the link is the position counted from 1, and buyCard takes the 1 off again, so
        // both depend on the order of world_.cards. The page's script adds the quantity as sl.
        rows += "<tr><td>" + c.name + "</td><td>" + effectText(c) + "</td><td>" + std::to_string(c.price) +
                "金卡</td><td><a href='javascript:buy(\"buycard.asp?id=" + std::to_string(i + 1) +
                "\")'>购买</a></td></tr>\r\n";
    }
    return html(
        page,
        "<html><head><title>道具商店</title>\r\n"
        "<script>function buy(u){var n=prompt('购买数量','1');if(n)location.href=u+'&sl='+n;}</script>\r\n"
        "</head><body>\r\n<table border=\"1\">\r\n<tr><td>道具</td><td>用途</td><td>价格</td><td></td></tr>\r\n" +
            rows + "</table>\r\n</body></html>\r\n");
}

HttpResponse Game::buyCard(Page& page) {
    if (!page.account) return notLoggedIn(page);
    Account& a = *page.account;
    long long id = lenientNumber(formValue(page.target.query, "id"));
    long long n = lenientNumber(formValue(page.target.query, "sl"));
    std::string msg;
    // Must precede the lookup: with 4 cards, ids 1 to 4 map to indexes 0 to 3, and 0 or 5 would
    // read outside the list.
    if (id < 1 || id > static_cast<long long>(world_.cards.size())) {
        msg = "没有这种道具。";
    } else if (n <= 0 || n > 10'000) {
        msg = "购买数量错误。";
    } else {
        const CardRule& c = world_.cards[static_cast<std::size_t>(id - 1)];
        // n is a long long, so the product is too: 10,000 cards at 300,000 make 3,000,000,000,
        // beyond a 32-bit int. Past the balance check the cost is no more than goldCards, so the
        // cast loses nothing.
        long long cost = n * c.price;
        if (a.goldCards < cost) {
            msg = "你的金卡不够。";
        } else {
            a.goldCards -= static_cast<int>(cost);
            // The first purchase of a card creates its entry at 0 before adding.
            a.cards[c.name] += static_cast<int>(n);
            msg = "你花了" + std::to_string(cost) + "张金卡，购买了" + std::to_string(n) + "张" + c.name + "。";
        }
    }
    return html(page, messagePage("道具商店", msg));
}

// The first rule with this exact name decides, and an item without a rule is worth 5. The shop
// table and the sale both ask here, so the price shown is the price paid.
int Game::pawnValue(const std::string& item) const {
    for (const ItemRule& i : world_.items)
        if (i.name == item) return i.pawnValue;
    return 5;
}

HttpResponse Game::pawnshop(Page& page) {
    if (!page.account) return notLoggedIn(page);
    std::string rows;
    int n = 0;
    // n numbers the rows for the link's id, but pawn finds the item by the name in wp alone. A row
    // that vanishes after a sale therefore can't make a link sell something else.
    for (const auto& [item, count] : page.account->items) {
        ++n;
        rows += "<tr><td>" + item + "</td><td>" + std::to_string(count) + "件</td><td>每件" +
                std::to_string(pawnValue(item)) + "金币</td><td><a href=\"dang.asp?wp=" + item +
                "&id=" + std::to_string(n) + "\">当光</a></td></tr>\r\n";
    }
    return html(page,
                "<html><head><title>江湖当铺</title></head><body>\r\n<table border=\"1\">\r\n"
                "<tr><td>物品</td><td>数量</td><td>当价</td><td></td></tr>\r\n" +
                    rows + "</table>\r\n</body></html>\r\n");
}

// Sells the whole stock of one item at once: 3 pieces at the default value bring 15 gold. An entry
// with a count of 0 is refused like a missing one.
HttpResponse Game::pawn(Page& page) {
    if (!page.account) return notLoggedIn(page);
    Account& a = *page.account;
    std::string item = formValue(page.target.query, "wp");
    auto it = a.items.find(item);
    if (it == a.items.end() || it->second <= 0) return html(page, messagePage("江湖当铺", "你没有" + item + "。"));
    int gold = it->second * pawnValue(item);
    a.gold += gold;
    // Counts sales, not pieces.
    ++a.pawned;
    // Comes last because the count is read through `it`, which the erase makes invalid. It also
    // takes the row out of the pawnshop and status pages.
    a.items.erase(it);
    return html(page, messagePage("江湖当铺", "你当光了" + item + "，得到" + std::to_string(gold) + "两金币。"));
}

HttpResponse Game::market(Page& page) {
    if (!page.account) return notLoggedIn(page);
    // The same id names the form and goes into its hidden field; marketPost takes the order only
    // if that field comes back with this value.
    std::string id = std::to_string(world_.marketFormId);
    return html(page,
                "<html><head><title>江湖市场</title></head><body>\r\n<table border=\"1\">\r\n"
                "<tr><td>铁剑 <font color=\"blue\">换</font> 金币</td><td>已售完</td><td></td></tr>\r\n"
                "<tr><td>金币 <font color=\"red\">转</font> 金卡</td><td>每张金卡" +
                    std::to_string(world_.coinsPerGoldCard) +
                    "金币</td><td>\r\n"
                    "<form action=\"jhscok.asp\" method=\"post\" name=\"form" +
                    id +
                    "\">\r\n"
                    "<input name=\"num\" size=\"4\"><input type=\"hidden\" name=\"id\" value=\"" +
                    id +
                    "\">\r\n"
                    "<input type=\"hidden\" name=\"max\" value=\"9999\"><input type=\"submit\" name=\"Submit\" "
                    "value=\"提交\">\r\n"
                    "</form></td></tr>\r\n</table>\r\n</body></html>\r\n");
}

HttpResponse Game::marketPost(Page& page) {
    if (!page.account) return notLoggedIn(page);
    Account& a = *page.account;
    long long n = lenientNumber(formValue(page.form, "num"));
    std::string msg;
    // Tested before the number, so a form with another id is told the goods are sold out, whatever
    // amount it asks for.
    if (lenientNumber(formValue(page.form, "id")) != world_.marketFormId) {
        msg = "此商品已经售完。";
    } else if (n <= 0 || n > 1'000'000) {
        msg = "数量错误。";
    } else if (a.gold < n * world_.coinsPerGoldCard) {
        msg = "你的金币不够。";
    } else {
        long long cost = n * world_.coinsPerGoldCard;
        a.gold -= static_cast<int>(cost);
        a.goldCards += static_cast<int>(n);
        msg = "你用" + std::to_string(cost) + "两金币兑换了" + std::to_string(n) + "张金卡。";
    }
    return html(page, messagePage("江湖市场", msg));
}

// Quotes coinsPerGoldCard, the rate the market uses too, so a change in the world affects both
// places.
HttpResponse Game::entertainment(Page& page) {
    if (!page.account) return notLoggedIn(page);
    return html(page, "<html><head><title>娱乐城</title></head><body>\r\n<p>娱乐金币兑换金卡：每" +
                          std::to_string(world_.coinsPerGoldCard) +
                          "金币兑换1张金卡。</p>\r\n"
                          "<form action=\"jinzrmb.asp\" method=\"post\" name=\"form1\">\r\n"
                          "金币数：<input name=\"input1\" size=\"8\"><input type=\"submit\" value=\"兑换\">\r\n"
                          "</form>\r\n</body></html>\r\n");
}

// Takes an amount of coins, where marketPost takes a number of cards.
HttpResponse Game::entertainmentPost(Page& page) {
    if (!page.account) return notLoggedIn(page);
    Account& a = *page.account;
    long long coins = lenientNumber(formValue(page.form, "input1"));
    // Rounds down to whole cards: at a rate of 1000, 2500 coins give 2 cards. The rate must not be
    // 0.
    long long cards = coins / world_.coinsPerGoldCard;
    std::string msg;
    // cards is 0 when the coins don't reach the price of one card, so too small an amount is
    // refused here along with a negative one.
    if (cards <= 0 || coins > 1'000'000'000) {
        msg = "兑换数量错误。";
    } else if (a.gold < cards * world_.coinsPerGoldCard) {
        // Compares with the price of the whole cards, not with the coins entered: 2300 gold is
        // enough for the 2500 above, since only 2000 are taken and the rest stays in the account.
        msg = "你的金币不够。";
    } else {
        a.gold -= static_cast<int>(cards * world_.coinsPerGoldCard);
        a.goldCards += static_cast<int>(cards);
        msg = "兑换成功，你得到了" + std::to_string(cards) + "张金卡。";
    }
    return html(page, messagePage("娱乐城", msg));
}

}  // namespace tavrel::sim
