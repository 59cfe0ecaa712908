/*
 * Gathers what one farm pass needs for its kind of farm into a single FarmSetup, and builds the
 * address of an account's farm page. Prices, counts and card names are copied from the run's plan,
 * while paths, type names and the layout are pointers into objects that the setup keeps alive
 * through its shared pointers.
 */
#include "farm/farm_kind.h"

#include "codec/url.h"

namespace tavrel {

std::u16string farmCategory(FarmKind kind) {
    switch (kind) {
    case FarmKind::Garden: return u"花园";
    case FarmKind::PigFarm: return u"猪场";
    case FarmKind::HerbFarm: return u"药场";
    }
    return {};
}

const Text& farmActionPath(const DiscoveredPages& pages, FarmKind kind) {
    switch (kind) {
    case FarmKind::Garden: return pages.gardenActionPath;
    case FarmKind::PigFarm: return pages.pigFarmActionPath;
    case FarmKind::HerbFarm: break;
    }
    // The result refers into `pages`, so it is valid only as long as that object lives.
    return pages.herbFarmActionPath;
}

FarmSetup farmSetup(FarmKind kind, const RunState& run, std::size_t accountIndex,
                    std::shared_ptr<const DiscoveredPages> pages) {
    const RunPlan& plan = run.plan();
    // Missing discovery results become an empty set, so the pointers below always have a target;
    // the action path is then empty, and FarmPass::run ends before sending a request.
    if (!pages) pages = std::make_shared<const DiscoveredPages>();
    const CFlowerPig& farm = plan.flowerPig;
    FarmSetup s{.kind = kind, .category = farmCategory(kind), .pages = pages};
    // One account version supplies both the custom-layout flag and the layout, so a pass cannot
    // mix old and new settings.
    s.account = run.account(accountIndex).version;
    const CAcc& account = s.account->settings;
    const auto& layouts = s.account->plan.layouts;
    s.actionPath = &farmActionPath(*pages, kind);
    switch (kind) {
    case FarmKind::Garden:
        s.typeNames = &pages->gardenCropNames;
        s.customLayout = account.customGarden != 0;
        s.layout = &layouts[0];
        s.buyPath = &pages->gardenBuyPath;
        s.price = plan.garden.price;
        s.unitsPerCard = plan.garden.unitsPerCard;
        s.boughtCardName = farm.seedCardName;
        s.growCardName = farm.flowerCardName;
        s.growCardCount = plan.garden.growCardCount;
        break;
    case FarmKind::PigFarm:
        s.typeNames = &pages->pigFarmKindNames;
        s.customLayout = account.customPigFarm != 0;
        s.layout = &layouts[1];
        s.buyPath = &pages->pigFarmBuyPath;
        s.price = plan.pigFarm.price;
        s.unitsPerCard = plan.pigFarm.unitsPerCard;
        s.boughtCardName = farm.pigletCardName;
        s.growCardName = farm.pigCardName;
        s.growCardCount = plan.pigFarm.growCardCount;
        break;
    case FarmKind::HerbFarm: {
        // Static because the returned setup keeps a pointer to it. Price, units and card fields
        // stay at their zero or empty defaults, and FarmPass skips buying and cards for this kind.
        static const Text kNoPath;
        s.typeNames = &pages->herbFarmKindNames;
        s.customLayout = account.customHerbFarm != 0;
        s.layout = &layouts[2];
        s.buyPath = &kNoPath;
        break;
    }
    }
    return s;
}

std::u16string farmPagePath(const Text& actionPath, const Text& accountName) {
    return actionPath + encodePathValue(accountName);
}

}  // namespace tavrel
