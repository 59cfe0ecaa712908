/*
 * Works out how many seeds or seed cards the funds allow and builds the request body that trades
 * gold for gold cards. The planning functions are pure arithmetic whose divisions round down, so a
 * purchase they plan stays within its budget. Amounts go into the request bodies as plain decimal
 * text.
 */
#include "farm/buy_plan.h"

#include <limits>
#include <string>

namespace tavrel {

std::u16string numberText(std::int64_t value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

std::int64_t directBuyCount(std::int64_t freeCount, std::int64_t seedCount, std::int64_t gold, std::int64_t price) {
    if (freeCount <= seedCount || price < 1) return 0;
    const std::int64_t need = freeCount - seedCount;
    // With 12 free plots, 5 seeds, 100 gold and price 30, need is 7 but 100 / 30 pays for 3, so 3
    // is returned.
    const std::int64_t affordable = gold / price;
    const std::int64_t n = affordable <= need ? affordable : need;
    return n > 0 ? n : 0;
}

CardBuyPlan planCardBuy(const CardBuyInput& in) {
    CardBuyPlan plan;
    const bool exchangeUsable = in.exchange && in.coinsPerGoldCard >= 1;
    plan.budget = in.goldCards + (exchangeUsable ? in.gold / in.coinsPerGoldCard : 0);
    if (in.need <= 0 || in.unitsPerCard < 1 || in.price < 1) return plan;
    const std::int64_t affordable = plan.budget / in.price;
    const std::int64_t u = in.unitsPerCard;
    std::int64_t n = 0;
    // affordable * u > need, without the product.
    if (affordable > in.need / u) {
        if (in.need % u == 0) {
            n = in.need / u;
        } else {
            // A last, partly needed card only when it leaves some budget.
            const std::int64_t c = in.need / u + 1;
            // With need 10, 4 units per card and price 5, c is 3 and costs 15: a budget of 16 buys
            // 3 cards, a budget of exactly 15 only 2. Here c is at most affordable, so the product
            // cannot exceed the budget.
            n = c * in.price < plan.budget ? c : in.need / u;
        }
    } else {
        n = affordable;
    }
    plan.cards = n;
    if (n > 0 && exchangeUsable) {
        // Cards at hand are spent first: 3 cards at price 5 with 4 gold cards leave 11 to
        // exchange.
        const std::int64_t missing = in.price * n - in.goldCards;
        plan.exchanged = missing > 0 ? missing : 0;
    }
    return plan;
}

std::u16string exchangeBody(int mode, std::int64_t goldCardsWanted, const std::u16string& formId,
                            std::int64_t coinsPerGoldCard) {
    if (mode == 1) {
        // Saturates instead of wrapping (both factors come from hand-editable figures).
        const std::int64_t limit = std::numeric_limits<std::int64_t>::max();
        const std::int64_t coins = coinsPerGoldCard > 0 && goldCardsWanted > limit / coinsPerGoldCard
                                       ? limit
                                       : coinsPerGoldCard * goldCardsWanted;
        return u"input1=" + numberText(coins);
    }
    return u"num=" + numberText(goldCardsWanted) + u"&Submit=%CC%E1%BD%BB&id=" + formId + u"&max=9999";
}

}  // namespace tavrel
