#include "farm/farm_scheduler.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/pass_context.h"
#include "farm/farm_kind.h"
#include "farm/farm_pass.h"
#include "farm/seed_refresh.h"

namespace tavrel {
namespace {

using std::chrono::milliseconds;

// The passes of a sweep start spread over most of the interval, at most this far apart: a large
// list sends its farm requests at an even rate instead of in a burst that the loop serves late
// (at 10,000 accounts, 30,000 starts in a quarter of a 2-minute interval left the loop behind),
// and a small one starts as before. Each account starts at the same place of every sweep, so
// its own passes stay one interval apart. The last quarter is slack for a sweep whose pauses
// came back late.
constexpr milliseconds kLongestStartGap{50};
constexpr int kSpreadNumerator = 3, kSpreadDenominator = 4;  // the starts take at most 3/4 of it

// One flag per account and kind: set while a pass of it runs (loop only).
class PassSlots {
public:
    // Accounts added live get their flags as the list grows.
    void cover(std::size_t accounts) { flags_.resize(std::max(flags_.size(), accounts * kFarmKinds.size()), 0); }
    bool take(std::size_t account, FarmKind kind) { return std::exchange(slot(account, kind), 1) == 0; }
    void release(std::size_t account, FarmKind kind) { slot(account, kind) = 0; }

private:
    char& slot(std::size_t account, FarmKind kind) { return flags_[account * kFarmKinds.size() + farmIndex(kind)]; }
    std::vector<char> flags_;
};

Task<void> slotPass(EngineContext& context, RunToken token, std::shared_ptr<PassSlots> slots, std::size_t account,
                    FarmKind kind) {
    struct Release {
        PassSlots& slots;
        std::size_t account;
        FarmKind kind;
        ~Release() { slots.release(account, kind); }
    } release{*slots, account, kind};
    co_await runFarmPass(context, std::move(token), account, kind);
}

// What the scheduler remembers of an account and kind between sweeps.
struct Told {
    char missingPage = 0;  // told that its farm page is missing
    char stillRunning = 0;  // told that a sweep found its previous pass still running
};

}  // namespace

Task<void> runFarmScheduler(EngineContext& context, RunToken token) {
    const PassContext pass(context, token, "farm-scheduler");
    const milliseconds interval = pass.settings().farmCheckInterval;
    const auto slots = std::make_shared<PassSlots>();
    std::vector<Told> told;
    while (pass.current() && pass.run().engineRunning.load() != 0) {
        // The list as it is now: live changes add accounts.
        const std::size_t count = pass.run().accountCount();
        slots->cover(count);
        told.resize(std::max(told.size(), count * kFarmKinds.size()));
        const milliseconds gap =
            count == 0
                ? milliseconds(0)
                : std::min(kLongestStartGap, milliseconds(interval.count() * kSpreadNumerator / kSpreadDenominator /
                                                          static_cast<milliseconds::rep>(count)));
        // Read anew each sweep: a later login pass may find what the first discovery missed.
        const auto pages = pass.run().discovered();
        milliseconds spent{0};
        for (std::size_t i = 0; i < count && pass.current(); ++i) {
            if (i > 0 && gap.count() > 0) {
                const bool paused = co_await pass.pause(gap);
                if (!paused) co_return;
                spent += gap;
            }
            const AccountStep step = pass.account(i);
            if (!step.online()) {
                if (const auto out = step.report()) out.lastResult(Text(kOfflineText));
                continue;
            }
            if (step.skipOnDownLine()) continue;
            for (const FarmKind kind : kFarmKinds) {
                if (step.runtime().taskFlags[farmTaskId(kind)].load() == 0) continue;
                Told& said = told[i * kFarmKinds.size() + farmIndex(kind)];
                if (!pages || farmActionPath(*pages, kind).empty()) {
                    // Nothing to post to: a pass would send the account's name to the site root.
                    if (said.missingPage != 0) continue;
                    if (const auto out = step.report()) {
                        const std::u16string text = farmCategory(kind) + u":未找到农场页面,跳过";
                        out.time().log(text).lastResult(text);
                        said.missingPage = 1;
                    }
                    continue;
                }
                said.missingPage = 0;
                // Starting under the run scope keeps a logout that began meanwhile from being
                // followed by a pass of its stopped run.
                const auto out = step.report();
                if (!out) co_return;
                if (!slots->take(i, kind)) {
                    // The previous pass of this account and kind still runs: this sweep leaves
                    // it be, and says so once until a pass starts again.
                    pass.run().counters.farmPassSkipped();
                    if (said.stillRunning == 0) {
                        out.time().log(farmCategory(kind) + u":上次操作尚未完成,本轮跳过");
                        said.stillRunning = 1;
                    }
                    continue;
                }
                said.stillRunning = 0;
                context.spawnPass("farm-pass", slotPass(context, token, slots, i, kind));
            }
        }
        const bool paused = co_await pass.pause(std::max(interval - spent, milliseconds(1)));
        if (!paused) co_return;
    }
}

void startFarmScheduler(EngineContext& context, const RunToken& token) {
    context.spawnPass("farm-scheduler", runFarmScheduler(context, token));
}

void startSeedRefresh(EngineContext& context, const RunToken& token) {
    context.spawnPass("seed-refresh", runSeedRefresh(context, token));
}

}  // namespace tavrel
