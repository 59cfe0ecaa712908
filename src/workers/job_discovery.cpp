#include "workers/job_discovery.h"

#include <array>
#include <chrono>

#include "text/pattern.h"
#include "workers/site_pages.h"
#include "workers/work_job.h"

namespace tavrel {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kPageGap{3000};
enum Flag : std::size_t { Ice, Mine, Wood, Iron, Garden, PigFarm, HerbFarm };

// The quoted names of the page's `var chua=new Array(...)` line, in page order.
TextList typeNames(const std::u16string& page) {
    static const Pattern declaration(u"{var chua=new Array\\((\"[^\"]+\"[,]*)+\\);}");
    static const Pattern quoted(u"\"{[^\"^,]+}\"");
    TextList names;
    const std::u16string line = declaration.find(page);
    std::vector<MatchGroup> groups;
    for (std::size_t from = 0; quoted.match(line, groups, from);) {
        names.push_back(line.substr(static_cast<std::size_t>(groups[0].start),
                                    static_cast<std::size_t>(groups[0].end - groups[0].start)));
        from = static_cast<std::size_t>(groups[0].end);  // the name's closing quote
    }
    return names;
}

struct FarmPages {
    TextList* names;
    Text* actionPath;
    Text* buyPath;  // null: the farm buys no seeds directly
};

// One farm's page: its type names, action path and, in direct buy mode, its buy path. False when
// the run ended.
Task<bool> discoverFarm(const PassContext& pass, const Text& pageUrl, const FarmPages& out) {
    const bool paused = co_await pass.pause(kPageGap);
    if (!paused) co_return false;
    const auto path = pagePath(pageUrl);
    if (!path) co_return true;
    const Text directory = pageDirectory(*path);
    const auto page = co_await siteGet(pass, *path);
    if (!page) co_return pass.current();
    *out.names = typeNames(*page);
    bool found = false;
    Text action = Pattern(u"action={[^=]+=}").find(*page, 0, 0, &found);
    // A quoted action (action="huaok.asp?username=) is taken without its opening quote.
    if (found) action.erase(0, action.find_first_not_of(u"\"'"));
    if (found && !action.empty()) *out.actionPath = pageIn(directory, action);
    const CFlowerPig& farm = pass.settings().flowerPig;
    if (out.buyPath && farm.buySeeds != 0 && farm.buyMode == 0) {
        const Text buy = Pattern(u"buyzz\\('{[^']+}'").find(*page, 0, 0, &found);
        if (found) *out.buyPath = pageIn(directory, buy) + u"?sl=";
    }
    co_return true;
}

// The buy target of the named card on the card shop page ("" when the card is not there).
Text cardBuyTarget(const std::u16string& page, const Text& cardName) {
    if (cardName.empty()) return {};  // an empty name would find the first card on the page
    std::vector<MatchGroup> groups;
    if (!Pattern(u"{" + cardName + u"}").match(page, groups) || !groups[0].matched()) return {};
    return Pattern(u"buy\\(\"{[^\"]+}\"").find(page, 0, static_cast<std::size_t>(groups[0].end));
}

// The card shop's buy targets of the chosen farms. False when the run ended.
Task<bool> discoverCardShop(const PassContext& pass, const JobFlags& flags, DiscoveredPages& pages) {
    const CFlowerPig& farm = pass.settings().flowerPig;
    const bool paused = co_await pass.pause(kPageGap);
    if (!paused) co_return false;
    const auto path = pagePath(farm.cardShopPage);
    if (!path) co_return true;
    const Text directory = pageDirectory(*path);
    const auto page = co_await siteGet(pass, *path);
    if (!page) co_return pass.current();
    if (flags[Garden] != 0)
        if (const Text target = cardBuyTarget(*page, farm.seedCardName); !target.empty())
            pages.gardenBuyPath = directory + target;
    if (flags[PigFarm] != 0)
        if (const Text target = cardBuyTarget(*page, farm.pigletCardName); !target.empty())
            pages.pigFarmBuyPath = directory + target;
    co_return true;
}

// The exchange's path and, on the market, its form number. False when the run ended.
Task<bool> discoverExchange(const PassContext& pass, DiscoveredPages& pages) {
    const CFlowerPig& farm = pass.settings().flowerPig;
    const bool paused = co_await pass.pause(kPageGap);
    if (!paused) co_return false;
    const Text path = pagePath(farm.exchangePage).value_or(Text());
    // From its folder anew, also when a later pass looks again after a partial find.
    pages.exchangePath = pageDirectory(path);
    auto page = co_await siteGet(pass, path);
    if (!page) co_return pass.current();
    if (farm.exchangeMode == 1) {
        pages.exchangePath += u"jinzrmb.asp";
        co_return true;
    }
    std::u16string& text = *page;
    std::erase_if(text, [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; });
    std::vector<MatchGroup> groups;
    if (!Pattern(u"{金币<[^>]+>转<[^>]+>金卡}").match(text, groups)) co_return true;
    if (!Pattern(u"{action=\"{[^\"]+}\"}").match(text, groups, static_cast<std::size_t>(groups[0].end))) co_return true;
    const auto& action = groups[1];
    pages.exchangePath +=
        text.substr(static_cast<std::size_t>(action.start), static_cast<std::size_t>(action.end - action.start));
    bool found = false;
    const Text form = Pattern(u"form{[0-9]+}").find(text, 0, static_cast<std::size_t>(groups[0].end), &found);
    if (found) pages.exchangeFormId = form;
    co_return true;
}

// Every step in its order; false when the run ended (nothing is published then). With `again`
// (a later login pass) only the steps whose pages are still missing run: a failed read at the
// start no longer switches a job off for the whole run.
Task<bool> discover(const PassContext& pass, const JobFlags& flags, DiscoveredPages& pages, bool again) {
    const CParameter& parameter = pass.settings().parameter;
    const CFlowerPig& farm = pass.settings().flowerPig;
    const std::array<const Text*, kWorkKinds> entryPages = {&parameter.icePage, &parameter.minePage,
                                                            &parameter.woodPage, &parameter.ironPage};
    for (std::size_t k = 0; k < kWorkKinds; ++k) {
        if (flags[k] == 0 || (again && !pages.work[k].second.empty())) continue;
        co_await discoverWorkPaths(pass, *entryPages[k], pages.work[k]);
        if (!pass.current()) co_return false;
    }
    const bool directBuy = farm.buySeeds != 0 && farm.buyMode == 0;
    // A farm is read again when its action or, buying directly, its buy page is missing.
    const auto wanted = [&](std::size_t flag, const Text& action, const Text* buy) {
        return flags[flag] != 0 && (!again || action.empty() || (directBuy && buy && buy->empty()));
    };
    // Pig farm first.
    if (wanted(PigFarm, pages.pigFarmActionPath, &pages.pigFarmBuyPath)) {
        const bool current = co_await discoverFarm(
            pass, farm.pigFarmPage, {&pages.pigFarmKindNames, &pages.pigFarmActionPath, &pages.pigFarmBuyPath});
        if (!current) co_return false;
    }
    if (wanted(Garden, pages.gardenActionPath, &pages.gardenBuyPath)) {
        const bool current = co_await discoverFarm(
            pass, farm.gardenPage, {&pages.gardenCropNames, &pages.gardenActionPath, &pages.gardenBuyPath});
        if (!current) co_return false;
    }
    if (wanted(HerbFarm, pages.herbFarmActionPath, nullptr)) {
        const bool current = co_await discoverFarm(pass, farm.herbFarmPage,
                                                   {&pages.herbFarmKindNames, &pages.herbFarmActionPath, nullptr});
        if (!current) co_return false;
    }
    // Needs no request, and every farm kind pawns: derived whatever farms were chosen.
    if (farm.pawnEnabled != 0)
        if (const auto path = pagePath(farm.pawnPage)) pages.pawnDirectory = pageDirectory(*path);
    if (flags[Garden] == 0 && flags[PigFarm] == 0) co_return true;
    const bool cardMode = farm.buySeeds != 0 && farm.buyMode == 1;
    const bool cardsMissing =
        (flags[Garden] != 0 && pages.gardenBuyPath.empty()) || (flags[PigFarm] != 0 && pages.pigFarmBuyPath.empty());
    if (cardMode && (!again || cardsMissing)) {
        const bool current = co_await discoverCardShop(pass, flags, pages);
        if (!current) co_return false;
    }
    const bool exchangeMissing =
        farm.exchangeMode == 1 ? !pages.exchangePath.ends_with(u"jinzrmb.asp") : pages.exchangeFormId.empty();
    if (cardMode && farm.exchangeGoldCard != 0 && (!again || exchangeMissing)) {
        const bool current = co_await discoverExchange(pass, pages);
        if (!current) co_return false;
    }
    co_return true;
}

}  // namespace

Task<void> discoverJobPages(const PassContext& pass, const JobFlags& flags) {
    // Built from nothing at the first call of a run, so nothing of an earlier run carries over;
    // later calls start from what this run published.
    const auto published = pass.run().discovered();
    DiscoveredPages pages = published ? *published : DiscoveredPages{};
    const bool current = co_await discover(pass, flags, pages, published != nullptr);
    if (!current) co_return;
    const auto scope = pass.scope();
    if (scope) pass.run().publish(std::move(pages));
}

}  // namespace tavrel
