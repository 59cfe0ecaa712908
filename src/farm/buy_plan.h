#pragma once
// The arithmetic of buying seeds or seed cards and of exchanging gold for gold cards. All values
// are 64-bit, so products of large hand-edited figures neither overflow nor wrap negative.
#include <cstdint>
#include <string>

namespace tavrel {

// Direct purchase: the seeds still missing, limited by what the gold pays for. 0 when nothing is
// missing or the price is below 1.
std::int64_t directBuyCount(std::int64_t freeCount, std::int64_t seedCount, std::int64_t gold, std::int64_t price);

struct CardBuyInput {
    std::int64_t need = 0;  // freeCount - seedCount, above 0
    std::int64_t unitsPerCard = 0;
    std::int64_t price = 0;  // gold cards per card
    std::int64_t gold = 0;
    std::int64_t goldCards = 0;
    bool exchange = false;  // exchangeGoldCard
    std::int64_t coinsPerGoldCard = 0;
};

struct CardBuyPlan {
    std::int64_t budget = 0;  // B, in gold cards
    std::int64_t cards = 0;  // n
    std::int64_t exchanged = 0;  // x, gold cards to get for gold first (0: no exchange)
};

// Card purchase. Without the exchange the budget is the gold cards at hand; a units-per-card or
// price below 1 buys nothing, and a coin rate below 1 exchanges nothing.
CardBuyPlan planCardBuy(const CardBuyInput& in);

// Exchange bodies: mode 0 (江湖市场) "num=x&Submit=%CC%E1%BD%BB&id=<form>&max=9999", mode 1 (娱乐金币)
// "input1=<coins>".
std::u16string exchangeBody(int mode, std::int64_t goldCardsWanted, const std::u16string& formId,
                            std::int64_t coinsPerGoldCard);

std::u16string numberText(std::int64_t value);

}  // namespace tavrel
