#include "farm/seed_refresh.h"

#include <array>
#include <chrono>
#include <memory>

#include "engine/address_walks.h"
#include "engine/pass_context.h"
#include "farm/farm_kind.h"
#include "farm/farm_page.h"
#include "farm/buy_plan.h"

namespace tavrel {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kKindPause{96};
constexpr milliseconds kIdleSweepPause{1000};

bool switchOn(const CFlowerPig& farm, FarmKind kind) {
    switch (kind) {
    case FarmKind::Garden: return farm.refreshSeeds != 0;
    case FarmKind::PigFarm: return farm.refreshPiglets != 0;
    case FarmKind::HerbFarm: break;
    }
    return farm.refreshHerbSeeds != 0;
}

std::u16string stockLabel(FarmKind kind) {
    switch (kind) {
    case FarmKind::Garden: return u"种子数量:";
    case FarmKind::PigFarm: return u"猪崽数量:";
    case FarmKind::HerbFarm: break;
    }
    return u"药种数量:";
}

// The stock a reading sweep found, in the account's row and the 刷种子 log.
void showStock(const AccountStep& step, FarmKind kind, const std::u16string& answer) {
    const auto out = step.report();
    if (!out) return;
    out.lastResult(u"");
    const auto seeds = farmSeeds(answer);
    if (!seeds) return;
    const std::u16string text = stockLabel(kind) + numberText(*seeds);
    out.time().log(text).append(u"刷种子", text, {});
}

// One sweep over the accounts on `connection` (-1: all) now; the number of requests it sent, or
// -1 when the run ended.
Task<int> sweep(const PassContext& pass, int connection, bool reading) {
    // Taken anew each sweep, as the work job's: live changes add accounts.
    const AccountWalk walk = accountsOn(pass.run(), connection);
    const CFlowerPig& farm = pass.settings().flowerPig;
    // Read anew each sweep: the discovery may publish after this thread started.
    const auto pages = pass.run().discovered();
    int sent = 0;
    for (const std::size_t i : walk) {
        const AccountStep step = pass.account(i);
        if (!step.online() || step.skipOnDownLine()) continue;
        for (const FarmKind kind : kFarmKinds) {
            const Text* path = pages ? &farmActionPath(*pages, kind) : nullptr;
            if (switchOn(farm, kind) && step.runtime().taskFlags[farmTaskId(kind)].load() != 0 && path &&
                !path->empty()) {
                const std::u16string page = farmPagePath(*path, step.name());
                ++sent;
                // Over the account's own group, as its login went: the game sees one session
                // at one address, not a session that hops between proxies.
                if (reading) {
                    const auto answer = co_await step.post(page, u"actid=6&flowerid=9999");
                    showStock(step, kind, answer ? *answer : std::u16string());
                } else {
                    co_await step.send(HttpVerb::Post, page, u"actid=6&flowerid=9999");
                }
            }
            const bool paused = co_await pass.pause(kKindPause);
            if (!paused) co_return -1;
        }
    }
    co_return sent;
}

// The sweeps over the accounts of one connection (-1: all).
Task<void> refreshWalk(const PassContext& pass, int connection) {
    int sweepCounter = 0;
    while (pass.current() && pass.run().engineRunning.load() != 0) {
        const int sent = co_await sweep(pass, connection, sweepCounter == 0);
        if (sent < 0) co_return;
        sweepCounter = (sweepCounter + 1) % kRefreshSweepCycle;
        // Nobody to refresh: wait instead of spinning.
        if (sent == 0) {
            const bool paused = co_await pass.pause(kIdleSweepPause);
            if (!paused) co_return;
        }
    }
}

}  // namespace

Task<void> runSeedRefresh(EngineContext& context, RunToken token) {
    const PassContext pass(context, std::move(token), "seed-refresh");
    // Per address: one walk per connection the run's accounts use at its start.
    co_await sideBySide(addressWalks(pass, allAccounts(pass.run())),
                        [&](const AccountWalk& walk) { return refreshWalk(pass, walkConnection(pass.run(), walk)); });
}

}  // namespace tavrel
