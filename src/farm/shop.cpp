#include "farm/shop.h"

#include <chrono>
#include <vector>

#include "engine/chat_pacer.h"
#include "farm/buy_plan.h"
#include "net/url_path.h"
#include "settings/records.h"
#include "text/pattern.h"

namespace tavrel {
namespace {

constexpr std::chrono::milliseconds kShopPause{3000};
// The purchase was skipped: the discovery found no page to buy on.
constexpr std::u16string_view kNoBuyPage = u"跳过:未找到购买页面";
// The exchange was skipped: the discovery found no page to exchange on.
constexpr std::u16string_view kNoExchangePage = u"跳过:未找到兑换页面";

// An exchange path names a page only once the discovery read the exchange page; before that it
// is empty or only the page's folder.
bool exchangePageFound(const Text& path) { return !path.empty() && path.back() != u'/'; }

std::u16string trimmed(const std::u16string& text) {
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    std::size_t b = 0, e = text.size();
    while (b < e && blank(text[b])) ++b;
    while (e > b && blank(text[e - 1])) --e;
    return text.substr(b, e - b);
}

// The number that follows the label's cell: ">label<" then ">digits<" after it.
int purseValue(const std::u16string& answer, const std::u16string& label) {
    const Pattern labelPattern(u">{" + label + u"}<");
    static const Pattern number(u">{[0-9]+}<");
    std::vector<MatchGroup> groups;
    if (!labelPattern.match(answer, groups, 0)) return 0;
    bool found = false;
    const std::u16string digits = number.find(answer, 0, static_cast<std::size_t>(groups[0].end), &found);
    return found ? lenientInt(digits) : 0;
}

}  // namespace

Task<void> pawnListedItems(const PassContext& pass, const AccountStep& step, PassLog& log) {
    const CFlowerPig& farm = pass.settings().flowerPig;
    std::u16string path;
    if (!splitUrlPath(farm.pawnPage, path)) co_return;
    // An empty folder is a pawnshop at the site root; before the discovery published, the folder
    // comes from the page itself as the discovery would derive it.
    const auto pages = pass.run().discovered();
    static const Pattern folder(u"{([A-Za-z0-9_\\+\\-]+/)+}");
    const std::u16string directory = pages ? pages->pawnDirectory : folder.find(path);
    AsyncTokenHolder held = co_await step.take(step.runtime().farmActionFree);
    if (!held) co_return;
    const auto answer = co_await step.get(path);
    if (answer) {
        for (const std::u16string& item : farm.pawnItems) {
            if (!pass.current()) co_return;
            const std::u16string entry = trimmed(item);
            if (entry.empty()) continue;
            // The entry goes in as it stands: the user may write pattern syntax there.
            const Pattern link(u"\"{[^=]+=" + entry + u"[^\"]+}\">当光");
            bool found = false;
            const std::u16string target = link.find(*answer, 0, 0, &found);
            if (!found) continue;
            log.add(step.name(), u"当出物品:", target);
            const std::u16string linkPath = directory + target;
            const std::u16string cookie = step.cookie();
            co_await pass.exchange({.verb = HttpVerb::Get,
                                    .path = linkPath,
                                    .cookie = cookie,
                                    .group = step.group(),
                                    .referer = &farm.pawnPage,
                                    .connection = step.connection()},
                                   nullptr);
        }
    }
    co_await pass.pause(kShopPause);
}

Purse purseFromStatus(const std::u16string& answer) {
    return Purse{.gold = purseValue(answer, u"金币"), .goldCards = purseValue(answer, u"金卡")};
}

Task<Purse> readPurse(const PassContext& pass, const AccountStep& step) {
    AsyncTokenHolder held = co_await step.take(step.runtime().farmActionFree);
    if (!held) co_return Purse{};
    const auto answer = co_await step.get(u"chat/ZHUANGT.asp");
    if (!answer) co_return Purse{};
    const Purse purse = purseFromStatus(*answer);
    co_await pass.pause(kShopPause);
    co_return purse;
}

Task<void> buyForPass(const PassContext& pass, const AccountStep& step, const FarmSetup& setup, std::int64_t seedCount,
                      std::int64_t freeCount, PassLog& log) {
    const CFlowerPig& farm = pass.settings().flowerPig;
    const Purse purse = co_await readPurse(pass, step);
    if (!pass.current()) co_return;
    const std::int64_t price = setup.price;
    const Text& buyPath = *setup.buyPath;
    if (farm.buyMode == 0) {
        const std::int64_t n = directBuyCount(freeCount, seedCount, purse.gold, price);
        const std::u16string gold = u"当前金币数:" + numberText(purse.gold);
        // Without a discovered buy page there is nowhere to send the purchase: nothing was bought.
        if (n > 0 && buyPath.empty()) {
            log.add(step.name(), gold + u"｜购买种子" + Text(kNoBuyPage));
            co_return;
        }
        if (n > 0) co_await step.send(HttpVerb::Get, buyPath + numberText(n));
        log.add(step.name(), gold + u"｜购买种子数:" + numberText(n));
        co_return;
    }
    CardBuyPlan plan;
    if (freeCount > seedCount) {
        plan = planCardBuy({.need = freeCount - seedCount,
                            .unitsPerCard = setup.unitsPerCard,
                            .price = price,
                            .gold = purse.gold,
                            .goldCards = purse.goldCards,
                            .exchange = farm.exchangeGoldCard != 0,
                            .coinsPerGoldCard = pass.settings().coinsPerGoldCard});
        // Without a discovered buy page no card can be bought: no gold is exchanged for it and
        // no card is used.
        if (plan.cards > 0 && buyPath.empty()) {
            log.add(step.name(), u"当前金币数:" + numberText(purse.gold) + u"｜当前金卡数:" +
                                     numberText(purse.goldCards) + u"｜购买" + setup.boughtCardName + Text(kNoBuyPage));
            co_return;
        }
        // The cards are paid with gold cards still to be exchanged: without the exchange page
        // nothing is exchanged, and neither bought nor used.
        const auto pages = setup.pages;
        if (plan.exchanged > 0 && !exchangePageFound(pages->exchangePath)) {
            log.add(step.name(), u"当前金币数:" + numberText(purse.gold) + u"｜当前金卡数:" +
                                     numberText(purse.goldCards) + u"｜兑换金卡" + Text(kNoExchangePage) + u"｜购买" +
                                     setup.boughtCardName + u"数:0");
            co_return;
        }
        if (plan.cards > 0) {
            if (plan.exchanged > 0)
                co_await step.send(HttpVerb::Post, pages->exchangePath,
                                   exchangeBody(farm.exchangeMode, plan.exchanged, pages->exchangeFormId,
                                                pass.settings().coinsPerGoldCard));
            co_await step.send(HttpVerb::Get, buyPath + u"&sl=" + numberText(plan.cards));
        }
    }
    log.add(step.name(), u"当前金币数:" + numberText(purse.gold) + u"｜当前金卡数:" + numberText(purse.goldCards) +
                             u"｜兑换金卡数:" + numberText(plan.exchanged) + u"｜购买" + setup.boughtCardName + u"数:" +
                             numberText(plan.cards));
    co_await useCardsByChat(pass, step, setup.boughtCardName, plan.cards);
}

Task<void> useCardsByChat(const PassContext& pass, const AccountStep& step, const std::u16string& cardName,
                          std::int64_t count) {
    using std::chrono::milliseconds;
    const std::u16string body = chatBody(u"/用卡$" + cardName, step.name(), kToEverybody, false);
    for (std::int64_t i = 0; i < count; ++i) {
        for (int retries = 0;; ++retries) {
            AsyncTokenHolder held = co_await step.take(step.runtime().speakFree);
            if (!held) co_return;
            const auto answer = co_await pacedChatPost(pass, step, body);
            if (!pass.current()) co_return;
            const bool refused = !answer || spokeTooFast(*answer);
            co_await pass.pause(milliseconds(3500));
            held.release();
            const bool paused = co_await pass.pause(milliseconds(200));
            if (!paused) co_return;
            if (!refused || retries >= 3) break;
        }
    }
}

}  // namespace tavrel
