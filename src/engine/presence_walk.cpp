// First walk of a pass: job collection on a first pass, save points for online accounts, and
// self-rescue and revive for offline ones.
#include <algorithm>

#include "engine/failover.h"
#include "engine/login_pass.h"
#include "engine/presence_step.h"
#include "text/pattern.h"

namespace tavrel {
namespace {

// Built-in task ids set the account's and the pass's flags; user task ids collect a copy of the
// task once.
void collectJobs(const PassContext& pass, const AccountStep& step, PassState& state) {
    const RunPlan& plan = pass.settings();
    const AccountPlan& chosen = pass.run().planOf(step.index());
    for (std::size_t k = 0; k < chosen.builtinTasks.size(); ++k) {
        if (!chosen.builtinTasks[k]) continue;
        step.runtime().taskFlags[k].store(1);
        state.anyTaskFlags[k] = 1;
    }
    for (const std::int32_t id : chosen.userTasks) {
        const bool collected = std::any_of(state.collectedTasks.begin(), state.collectedTasks.end(),
                                           [&](const CTask& t) { return t.id == id; });
        if (collected) continue;
        for (const CTask& t : plan.tasks)
            if (t.id == id) {
                state.collectedTasks.push_back(t);
                break;
            }
    }
}

// An answer with "保存" (or a gateway error page) says the account is still there.
Task<bool> savePoint(const PassContext& pass, const AccountStep& step) {
    constexpr std::u16string_view kPage = u"chat/savevalue.asp";
    if (!step.current()) co_return false;
    const std::u16string t = timeOfDayText();
    auto answer = co_await step.get(kPage);
    const auto out = step.report();
    if (!out) co_return false;
    // Paused or removed while it was under way: the answer speaks of a session the hold ended.
    if (!step.ownsRow()) co_return true;
    if (!answer) {
        out.lastResult(u"存点:连接服务器失败").log(u"存点:连接服务器失败").line(u"存点:连接服务器失败");
        noteFailure(step, pass.run(), FailureKind::Connect, u"存点:连接服务器失败", kPage);
    } else {
        const bool saved = contains(*answer, u"保存") || contains(*answer, u"502 Bad Gateway");
        const std::u16string text = stripped(std::move(*answer));
        if (saved) {
            out.log(u"存点:完成");
        } else {
            step.runtime().online.store(0);
            out.state(u"离线").log(u"账号已掉线，稍后将尝试重新登陆").color(kDroppedColor);
            noteDrop(step, pass.run(), u"账号已掉线，稍后将尝试重新登陆", kPage, text);
        }
        out.lastResult(text).line(u"存点:", text);
    }
    // The time the request went out.
    out.time(t);
    co_return true;
}

// Self-rescue or revive: a post of the login form to the configured page over the direct
// connection; its outcome is only logged.
Task<bool> rescueRequest(const PassContext& pass, const AccountStep& step, const std::u16string& path,
                         std::u16string_view cellText, std::u16string_view label) {
    if (const auto out = step.report()) {
        out.time().log(std::u16string(cellText));
    } else {
        co_return false;
    }
    std::u16string answer;
    const std::u16string cookie = step.cookie();
    const bool ok = co_await pass.exchange(
        {.verb = HttpVerb::Post, .path = path, .body = loginBody(step.account()), .cookie = cookie, .group = -1},
        &answer);
    const auto out = step.report();
    if (!out) co_return false;
    out.line(label, ok ? stripped(answer) : std::u16string());
    co_return true;
}

}  // namespace

void collectJobs(const PassContext& pass, std::size_t i, PassState& state) {
    collectJobs(pass, pass.account(i), state);
}

Task<bool> presenceStep(const PassContext& pass, std::size_t i, PassState& state) {
    const AccountStep step = pass.account(i, &state.log);
    RunState& run = pass.run();
    if (run.farmPagesDiscovered.load() == 0) {
        const auto scope = pass.scope();
        if (!scope) co_return false;
        collectJobs(pass, step, state);
    }
    // Kept out by the runner: neither save points nor rescue, until it is let back in.
    if (step.held()) co_return true;
    // Given up for a login over another line: the login walk takes it from here.
    if (leaveDownLine(step)) co_return true;
    if (step.skipOnDownLine()) co_return true;
    if (run.farmPagesDiscovered.load() != 0 && step.online()) {
        const bool current = co_await savePoint(pass, step);
        if (!current) co_return false;
    }
    if (step.online()) co_return true;
    const CParameter& parameter = pass.settings().parameter;
    if (parameter.selfRescueEnabled != 0) {
        const bool current = co_await rescueRequest(pass, step, run.selfRescuePath, u"尝试掉线自救...", u"掉线自救:");
        if (!current) co_return false;
    }
    if (parameter.reviveEnabled != 0) {
        const bool current = co_await rescueRequest(pass, step, run.revivePath, u"尝试账号复活...", u"账号复活:");
        if (!current) co_return false;
    }
    co_return true;
}

}  // namespace tavrel
