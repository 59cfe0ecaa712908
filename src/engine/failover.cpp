#include "engine/failover.h"

#include "engine/engine_host.h"

namespace tavrel {
namespace {

constexpr std::u16string_view kToSpareText = u"线路中断:改由备用线路重新登陆";
constexpr std::u16string_view kHomeText = u"线路中断:改由原线路重新登陆";

bool on(const AccountStep& step) { return step.pass().run().plan().choices.failover; }

// The first spare that is up, or -1.
int spareUp(const RunState& run) {
    for (const int k : run.spareConnections())
        if (!run.health(k).down()) return k;
    return -1;
}

// The spare a new session of the account would travel over (-1: its group's own): none while its
// own connection has not been down for long; else the spare it is on while that is up, else the
// first spare up.
int loginVia(const AccountStep& step) {
    const RunState& run = step.pass().run();
    if (!run.health(run.connectionOf(step.group())).downLong()) return -1;
    const int via = step.runtime().via.load();
    if (via >= 0 && !run.health(via).down()) return via;
    return spareUp(run);
}

}  // namespace

void routeLogin(const AccountStep& step) {
    if (on(step)) step.runtime().via.store(loginVia(step));
}

bool leaveDownLine(const AccountStep& step) {
    if (!on(step) || !step.online()) return false;
    const RunState& run = step.pass().run();
    const bool onSpare = step.runtime().via.load() >= 0;
    const int now = step.connection();
    // Its own line is left only once down for long (a restarting proxy is no reason to move); a
    // spare that went down is left at once, or the account would wait for the spare however
    // its own line fares.
    if (onSpare ? !run.health(now).down() : !run.health(now).downLong()) return false;
    const int via = loginVia(step);
    const int next = via >= 0 ? via : run.connectionOf(step.group());
    if (next == now || run.health(next).down()) return false;
    const auto out = step.report();
    if (!out) return false;
    step.runtime().online.store(0);
    out.time().state(u"离线").log(std::u16string(via >= 0 ? kToSpareText : kHomeText)).color(kDroppedColor);
    return true;
}

}  // namespace tavrel
