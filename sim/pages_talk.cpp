// The chat post: records every line, refuses lines that come too fast, and carries the chat
// commands "/用卡$ NAME" (use a card) and "/申领金币$ " (claim coins).
#include <algorithm>

#include "game.h"

namespace tavrel::sim {
namespace {

const std::string kUseCard = "/用卡$";
const std::string kClaimCoins = "/申领金币$";
// talk drops the oldest line once the history grows past this count.
constexpr std::size_t kChatCapacity = 100'000;

}  // namespace

HttpResponse Game::talk(Page& page) {
    if (!page.account) return notLoggedIn(page);
    Account& a = *page.account;
    ChatLine line;
    line.simTimeMs = page.now;
    line.account = a.name;
    line.sy = formValue(page.form, "sy");
    line.username = formValue(page.form, "username");
    line.towho = formValue(page.form, "towho");
    line.addwordcolor = formValue(page.form, "addwordcolor");
    line.saycolor = formValue(page.form, "saycolor");
    line.addsays = formValue(page.form, "addsays");
    line.bold = formValue(page.form, "cutizi") == "1";

    // Two limits apply: talkRefusedUntil_ holds back all accounts at once, the gap counts per
    // account. A refused line leaves lastTalkAt alone, so the wait runs from the last accepted
    // line: with a gap of 1000 ms and a line accepted at 5000, a post at 5999 is refused and one
    // at 6000 passes. The talked flag lets an account's first line through.
    if (page.now < talkRefusedUntil_ || (a.talked && page.now - a.lastTalkAt < world_.talkMinGapMs)) {
        line.reply = "发言速度太快，请休息一下再说。";
    } else {
        line.accepted = true;
        a.talked = true;
        a.lastTalkAt = page.now;
        ++a.chatLines;
        // Commands count only at the very start of the line, and they have already passed the gap
        // check and been counted as chat.
        if (line.sy.rfind(kUseCard, 0) == 0)
            line.reply = useCard(a, trim(std::string_view(line.sy).substr(kUseCard.size())), page.now);
        else if (line.sy.rfind(kClaimCoins, 0) == 0)
            line.reply = claimCoins(a, page.now);
        else
            line.reply = a.name + (line.addsays.empty() ? "对" : line.addsays) +
                         (line.towho.empty() ? "大家" : line.towho) + "说：" + line.sy;
    }
    // Copied before the move below empties line; the page still needs the text.
    std::string reply = line.reply;
    chat_.push_back(std::move(line));
    if (chat_.size() > kChatCapacity) chat_.pop_front();
    return html(page, "<html><head><script>parent.f3.document.form1.sy.value='';</script></head><body>\r\n<p>" + reply +
                          "</p>\r\n</body></html>\r\n");
}

// Takes the card away first and applies its rule afterwards, so a card the world has no rule for
// is still used up.
std::string Game::useCard(Account& a, const std::string& cardName, std::int64_t now) {
    auto owned = a.cards.find(cardName);
    if (cardName.empty() || owned == a.cards.end() || owned->second <= 0) return "你没有" + cardName + "。";
    const CardRule* rule = nullptr;
    // The loop runs to the end, so among rules with the same name the last one counts.
    for (const CardRule& c : world_.cards)
        if (c.name == cardName) rule = &c;
    // An entry that reaches zero is removed, and owned must not be used after that.
    if (--owned->second == 0) a.cards.erase(owned);
    ++a.cardsUsed;
    if (!rule) return "你使用了一张" + cardName + "，什么也没有发生。";
    std::string effect;
    switch (rule->effect) {
    case CardEffect::None: effect = "什么也没有发生"; break;
    case CardEffect::Gold:
        a.gold += rule->amount;
        effect = "得到了" + std::to_string(rule->amount) + "两金币";
        break;
    case CardEffect::Seeds: {
        a.farms[static_cast<int>(rule->farm)].seeds += rule->amount;
        effect = "种子增加了" + std::to_string(rule->amount);
        break;
    }
    case CardEffect::Grow: {
        for (Plot& p : a.farms[static_cast<int>(rule->farm)].plots) {
            if (!p.planted) continue;
            int r = ripeness(p, now, rule->farm);
            if (r >= 100) continue;
            // Growth is stored as a base value plus the time it was set, so the current ripeness
            // is written back as the new base and the clock restarts. With an amount of 25, a plot
            // at 60 goes to 85 and one at 90 stops at 100.
            p.base = std::min(100, r + rule->amount);
            p.since = now;
        }
        effect = "所有作物成熟度增加了" + std::to_string(rule->amount);
        break;
    }
    }
    return a.name + "使用了一张" + cardName + "，" + effect + "。";
}

std::string Game::claimCoins(Account& a, std::int64_t now) {
    // A claim exactly one hour after the last one passes. The flag keeps lastCoinClaimAt from
    // being read before a first claim.
    if (a.claimedCoins && now - a.lastCoinClaimAt < 3'600'000) return "你一小时内已经申领过金币了。";
    a.claimedCoins = true;
    a.lastCoinClaimAt = now;
    a.gold += world_.coinClaimGold;
    ++a.coinClaims;
    return a.name + "申领了" + std::to_string(world_.coinClaimGold) + "两金币。";
}

}  // namespace tavrel::sim
