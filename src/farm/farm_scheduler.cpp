#include "farm/farm_scheduler.h"

#include <atomic>
#include <memory>
#include <system_error>
#include <vector>

#include "engine/pass_context.h"
#include "farm/farm_kind.h"
#include "farm/farm_pass.h"
#include "farm/seed_refresh.h"

namespace tavrel {
namespace {

// One flag per account and kind: set while a pass of it runs.
class PassSlots {
public:
    explicit PassSlots(std::size_t accounts) : flags_(std::make_unique<std::atomic<bool>[]>(accounts * 3)) {}
    bool take(std::size_t account, FarmKind kind) { return !slot(account, kind).exchange(true); }
    void release(std::size_t account, FarmKind kind) { slot(account, kind).store(false); }

private:
    std::atomic<bool>& slot(std::size_t account, FarmKind kind) { return flags_[account * 3 + farmIndex(kind)]; }
    std::unique_ptr<std::atomic<bool>[]> flags_;
};

void startPass(EngineContext& context, const RunToken& token, const std::shared_ptr<PassSlots>& slots,
               std::size_t account, FarmKind kind) {
    if (!slots->take(account, kind)) return;
    try {
        context.startEngineThread("farm-pass", ThreadPriority::Normal, [&context, token, slots, account, kind] {
            struct Release {
                PassSlots& slots;
                std::size_t account;
                FarmKind kind;
                ~Release() { slots.release(account, kind); }
            } release{*slots, account, kind};
            runFarmPass(context, token, account, kind);
        });
    } catch (const std::system_error&) {
        // No thread to be had now (a system limit): the next sweep tries again.
        slots->release(account, kind);
    }
}

}  // namespace

void runFarmScheduler(EngineContext& context, const RunToken& token) {
    const PassContext pass(context, token);
    const auto interval = pass.settings().farmCheckInterval;
    const std::size_t count = pass.run().accountCount();
    const auto slots = std::make_shared<PassSlots>(count);
    // Account and kind told that their farm page is missing; told once, until it is found.
    std::vector<char> toldMissing(count * kFarmKinds.size(), 0);
    while (pass.current() && pass.run().engineRunning.load() != 0) {
        // Read anew each sweep: a later login pass may find what the first discovery missed.
        const auto pages = pass.run().discovered();
        for (std::size_t i = 0; i < count && pass.current(); ++i) {
            const AccountStep step = pass.account(i);
            if (!step.online()) {
                if (const auto out = step.report()) out.lastResult(Text(kOfflineText));
                continue;
            }
            for (const FarmKind kind : kFarmKinds) {
                if (step.runtime().taskFlags[farmTaskId(kind)].load() == 0) continue;
                char& told = toldMissing[i * kFarmKinds.size() + farmIndex(kind)];
                if (!pages || farmActionPath(*pages, kind).empty()) {
                    // Nothing to post to: a pass would send the account's name to the site root.
                    if (told != 0) continue;
                    if (const auto out = step.report()) {
                        const std::u16string text = farmCategory(kind) + u":未找到农场页面,跳过";
                        out.time().log(text).lastResult(text);
                        told = 1;
                    }
                    continue;
                }
                told = 0;
                // Starting under the run scope keeps a logout that began meanwhile from being
                // followed by a pass of its stopped run.
                const auto scope = pass.scope();
                if (!scope) return;
                startPass(context, token, slots, i, kind);
            }
        }
        if (!pass.pause(interval)) return;
    }
}

void startFarmScheduler(EngineContext& context, const RunToken& token) {
    context.startEngineThread("farm-scheduler", ThreadPriority::Normal,
                              [&context, token] { runFarmScheduler(context, token); });
}

void startSeedRefresh(EngineContext& context, const RunToken& token) {
    context.startEngineThread("seed-refresh", ThreadPriority::BelowNormal,
                              [&context, token] { runSeedRefresh(context, token); });
}

}  // namespace tavrel
