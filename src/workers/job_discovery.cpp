#include "workers/job_discovery.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <iterator>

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

// The steps of a discovery that read pages, one bit each in DiscoveredPages::unread.
enum Step : unsigned {
    WorkIce,
    WorkMine,
    WorkWood,
    WorkIron,
    PigFarmPage,
    GardenPage,
    HerbFarmPage,
    CardShopPage,
    ExchangePage
};
constexpr std::uint32_t bit(unsigned step) { return std::uint32_t{1} << step; }
constexpr std::uint32_t kEveryStep = ~std::uint32_t{0};

// A member found once keeps its value: a later look only fills in what is still empty.
template <class T>
void fill(T& member, T value) {
    if (member.empty()) member = std::move(value);
}

// The steps that read the pages of the jobs in `flags` that no look was for yet.
std::uint32_t freshSteps(const JobFlags& flags, const JobFlags& lookedFor) {
    const auto fresh = [&](std::size_t k) { return flags[k] != 0 && lookedFor[k] == 0; };
    std::uint32_t steps = 0;
    for (std::size_t k = 0; k < kWorkKinds; ++k)
        if (fresh(k)) steps |= bit(WorkIce + static_cast<unsigned>(k));
    if (fresh(Garden)) steps |= bit(GardenPage);
    if (fresh(PigFarm)) steps |= bit(PigFarmPage);
    if (fresh(HerbFarm)) steps |= bit(HerbFarmPage);
    // The card shop holds a buy link per farm; the exchange serves both and was read with the
    // first of them.
    if (fresh(Garden) || fresh(PigFarm)) steps |= bit(CardShopPage);
    if ((fresh(Garden) || fresh(PigFarm)) && lookedFor[Garden] == 0 && lookedFor[PigFarm] == 0)
        steps |= bit(ExchangePage);
    return steps;
}

// One look at the job pages. The first of a run reads every chosen page, with its pause before
// each farm page, the card shop and the exchange page; a later one reads the pages of jobs no
// look was for yet (`fresh`) and, while the run has looks left, again the pages that could not
// be read before, without those pauses. Either notes the pages it could not read.
class Look {
public:
    Look(const PassContext& pass, DiscoveredPages& pages, bool later, std::uint32_t fresh)
        : pass(pass), pages(pages), later_(later), steps_(later ? fresh : kEveryStep) {
        if (!later || !pages.lookAgain()) return;
        steps_ |= pages.unread;
        pages.unread = 0;
        ++pages.laterLooks;
    }

    bool wants(unsigned step) const { return (steps_ & bit(step)) != 0; }
    void unread(unsigned step) { pages.unread |= bit(step); }

    // The pause before a page of the first look; false when the run ended.
    Task<bool> gap() const {
        if (later_) co_return pass.current();
        co_return co_await pass.pause(kPageGap);
    }
    // The page at path; nothing when it could not be read (noted for a later look).
    Task<std::optional<std::u16string>> read(unsigned step, std::u16string_view path) {
        auto page = co_await siteGet(pass, path);
        if (!page) unread(step);
        co_return page;
    }

    const PassContext& pass;
    DiscoveredPages& pages;

private:
    bool later_;
    std::uint32_t steps_;
};

struct FarmPages {
    Step step;
    const Text* pageUrl;
    TextList* names;
    Text* actionPath;
    Text* buyPath;  // null: the farm buys no seeds directly
};

// One farm's page: its type names, action path and, in direct buy mode, its buy path. False when
// the run ended.
Task<bool> discoverFarm(Look& look, const FarmPages& out) {
    const PassContext& pass = look.pass;
    const bool paused = co_await look.gap();
    if (!paused) co_return false;
    const auto path = pagePath(*out.pageUrl);
    if (!path) co_return true;
    const Text directory = pageDirectory(*path);
    const auto page = co_await look.read(out.step, *path);
    if (!page) co_return pass.current();
    fill(*out.names, typeNames(*page));
    bool found = false;
    Text action = Pattern(u"action={[^=]+=}").find(*page, 0, 0, &found);
    // A quoted action (action="huaok.asp?username=) is taken without its opening quote.
    if (found) action.erase(0, action.find_first_not_of(u"\"'"));
    if (found && !action.empty()) fill(*out.actionPath, pageIn(directory, action));
    const CFlowerPig& farm = pass.settings().flowerPig;
    if (out.buyPath && farm.buySeeds != 0 && farm.buyMode == 0) {
        const Text buy = Pattern(u"buyzz\\('{[^']+}'").find(*page, 0, 0, &found);
        if (found) fill(*out.buyPath, pageIn(directory, buy) + u"?sl=");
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
Task<bool> discoverCardShop(Look& look, const JobFlags& flags) {
    const PassContext& pass = look.pass;
    DiscoveredPages& pages = look.pages;
    const CFlowerPig& farm = pass.settings().flowerPig;
    const bool paused = co_await look.gap();
    if (!paused) co_return false;
    const auto path = pagePath(farm.cardShopPage);
    if (!path) co_return true;
    const Text directory = pageDirectory(*path);
    const auto page = co_await look.read(CardShopPage, *path);
    if (!page) co_return pass.current();
    if (flags[Garden] != 0)
        if (const Text target = cardBuyTarget(*page, farm.seedCardName); !target.empty())
            fill(pages.gardenBuyPath, directory + target);
    if (flags[PigFarm] != 0)
        if (const Text target = cardBuyTarget(*page, farm.pigletCardName); !target.empty())
            fill(pages.pigFarmBuyPath, directory + target);
    co_return true;
}

// The exchange's path and, on the market, its form number. False when the run ended.
Task<bool> discoverExchange(Look& look) {
    const PassContext& pass = look.pass;
    DiscoveredPages& pages = look.pages;
    const CFlowerPig& farm = pass.settings().flowerPig;
    const bool paused = co_await look.gap();
    if (!paused) co_return false;
    const Text path = pagePath(farm.exchangePage).value_or(Text());
    // From its folder: a later look comes here only when the page could not be read, so no
    // action was found yet.
    pages.exchangePath = pageDirectory(path);
    auto page = co_await look.read(ExchangePage, path);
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
    if (found) fill(pages.exchangeFormId, form);
    co_return true;
}

// Every step the look wants, in its order; false when the run ended (nothing is published then).
Task<bool> discover(Look& look, const JobFlags& flags) {
    const PassContext& pass = look.pass;
    DiscoveredPages& pages = look.pages;
    const CParameter& parameter = pass.settings().parameter;
    const CFlowerPig& farm = pass.settings().flowerPig;
    const std::array<const Text*, kWorkKinds> entryPages = {&parameter.icePage, &parameter.minePage,
                                                            &parameter.woodPage, &parameter.ironPage};
    for (std::size_t k = 0; k < kWorkKinds; ++k) {
        const unsigned step = WorkIce + static_cast<unsigned>(k);
        if (flags[k] == 0 || !look.wants(step)) continue;
        DiscoveredPages::WorkPaths found;
        const PageRead read = co_await discoverWorkPaths(pass, *entryPages[k], found);
        if (!pass.current()) co_return false;
        if (read == PageRead::failed) look.unread(step);
        fill(pages.work[k].first, std::move(found.first));
        fill(pages.work[k].second, std::move(found.second));
    }
    // Pig farm first.
    const FarmPages farms[] = {
        {PigFarmPage, &farm.pigFarmPage, &pages.pigFarmKindNames, &pages.pigFarmActionPath, &pages.pigFarmBuyPath},
        {GardenPage, &farm.gardenPage, &pages.gardenCropNames, &pages.gardenActionPath, &pages.gardenBuyPath},
        {HerbFarmPage, &farm.herbFarmPage, &pages.herbFarmKindNames, &pages.herbFarmActionPath, nullptr},
    };
    const std::size_t farmFlags[] = {PigFarm, Garden, HerbFarm};
    for (std::size_t f = 0; f < std::size(farms); ++f) {
        if (flags[farmFlags[f]] == 0 || !look.wants(farms[f].step)) continue;
        const bool current = co_await discoverFarm(look, farms[f]);
        if (!current) co_return false;
    }
    // Needs no request, and every farm kind pawns: derived whatever farms were chosen.
    if (farm.pawnEnabled != 0)
        if (const auto path = pagePath(farm.pawnPage)) fill(pages.pawnDirectory, pageDirectory(*path));
    if (flags[Garden] == 0 && flags[PigFarm] == 0) co_return true;
    const bool cardMode = farm.buySeeds != 0 && farm.buyMode == 1;
    if (cardMode && look.wants(CardShopPage)) {
        const bool current = co_await discoverCardShop(look, flags);
        if (!current) co_return false;
    }
    if (cardMode && farm.exchangeGoldCard != 0 && look.wants(ExchangePage)) {
        const bool current = co_await discoverExchange(look);
        if (!current) co_return false;
    }
    co_return true;
}

}  // namespace

Task<void> discoverJobPages(const PassContext& pass, const JobFlags& flags) {
    RunState& run = pass.run();
    // One look at a time (a live change's look may meet a pass's): each starts from what the one
    // before published.
    const AsyncTokenHolder turn = co_await pass.take(run.pageLookFree);
    if (!turn) co_return;
    // Built from nothing at the first look of a run, so nothing of an earlier run carries over;
    // later looks start from what this run published.
    const auto published = run.discovered();
    const std::uint32_t fresh = published ? freshSteps(flags, published->lookedFor) : 0;
    if (published && !published->lookAgain() && fresh == 0) co_return;
    DiscoveredPages pages = published ? *published : DiscoveredPages{};
    Look look(pass, pages, published != nullptr, fresh);
    const bool current = co_await discover(look, flags);
    if (!current) co_return;
    for (std::size_t k = 0; k < flags.size(); ++k) pages.lookedFor[k] |= flags[k];
    const auto scope = pass.scope();
    if (scope) run.publish(std::move(pages));
}

}  // namespace tavrel
