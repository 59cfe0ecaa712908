#include "engine/failover.h"

#include "engine/engine_host.h"

namespace tavrel {
namespace {

constexpr std::u16string_view kLeftText = u"线路中断:改由备用线路重新登陆";

bool on(const AccountStep& step) { return step.pass().run().plan().choices.failover; }

// The first spare that is up, or -1.
int spareUp(const RunState& run) {
    for (const int k : run.spareConnections())
        if (!run.health(k).down()) return k;
    return -1;
}

}  // namespace

void routeLogin(const AccountStep& step) {
    if (!on(step)) return;
    const RunState& run = step.pass().run();
    AccountRuntime& account = step.runtime();
    const int home = run.connectionOf(step.group());
    if (!run.health(home).downLong()) {
        account.via.store(-1);
        return;
    }
    const int via = account.via.load();
    if (via >= 0 && !run.health(via).down()) return;
    account.via.store(spareUp(run));
}

bool leaveForSpare(const AccountStep& step) {
    if (!on(step) || !step.online() || step.runtime().via.load() >= 0) return false;
    const RunState& run = step.pass().run();
    if (!run.health(run.connectionOf(step.group())).downLong() || spareUp(run) < 0) return false;
    const auto out = step.report();
    if (!out) return false;
    step.runtime().online.store(0);
    out.time().state(u"离线").log(std::u16string(kLeftText)).color(kDroppedColor);
    return true;
}

}  // namespace tavrel
