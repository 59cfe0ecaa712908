// First walk of a pass: job collection on a first pass, save points for online accounts, and
// self-rescue and revive for offline ones.
#include <algorithm>

#include "engine/control_ids.h"
#include "engine/login_pass.h"
#include "log/operation_log.h"
#include "text/pattern.h"

namespace tavrel {
namespace {

// Built-in task ids set the account's and the pass's flags; user task ids collect a copy of the
// task once.
void collectJobs(CTavrelData& root, CAcc& account, std::size_t i, PassState& pass) {
    account.rowIndex.store(static_cast<int>(i));
    for (const int id : account.taskIds) {
        if (id >= 0 && id <= 6) {
            account.taskFlags[static_cast<std::size_t>(id)].store(1);
            pass.anyTaskFlags[static_cast<std::size_t>(id)] = 1;
        } else if (id >= 7) {
            const auto known = std::find_if(root.tasks.begin(), root.tasks.end(), [&](const CTask& t) { return t.id == id; });
            const bool collected = std::any_of(pass.collectedTasks.begin(), pass.collectedTasks.end(),
                                               [&](const CTask& t) { return t.id == id; });
            if (known != root.tasks.end() && !collected) pass.collectedTasks.push_back(*known);
        }
    }
}

// An answer with "保存" (or a gateway error page) says the account is still there.
bool savePoint(EngineContext& context, const RunToken& token, std::size_t i, PassState& pass) {
    CTavrelData& root = context.root;
    CAcc& account = root.accounts[i];
    if (!token.current()) return false;
    const std::u16string t = timeOfDayText();
    std::u16string answer;
    const bool ok = httpExchange(root, HttpVerb::Get, u"chat/savevalue.asp", u"", true, answer, account.cookie.get(),
                                 accountGroup(root, i));
    const auto scope = context.scope(token);
    if (!scope) return false;
    const int row = account.rowIndex.load();
    if (ok) {
        if (contains(answer, u"保存") || contains(answer, u"502 Bad Gateway")) {
            setCell(context, row, ids::kColumnLog, u"存点:完成");
        } else {
            account.online.store(0);
            setCell(context, row, ids::kColumnState, u"离线");
            setCell(context, row, ids::kColumnLog, u"账号已掉线，稍后将尝试重新登陆");
            context.host.setRowColor(row, kDroppedColor);
        }
        const std::u16string text = stripped(answer);
        account.lastResult.set(text);
        pass.log.add(account.name, u"存点:", text);
    } else {
        account.lastResult.set(u"存点:连接服务器失败");
        setCell(context, row, ids::kColumnLog, u"存点:连接服务器失败");
        pass.log.add(account.name, u"存点:连接服务器失败");
    }
    setCell(context, row, ids::kColumnTime, t);
    return true;
}

// Self-rescue or revive: a post of the login form to the configured page over the direct
// connection; its outcome is only logged.
bool rescueRequest(EngineContext& context, const RunToken& token, std::size_t i, PassState& pass,
                   const std::u16string& path, const std::u16string& cellText, const std::u16string& label) {
    CTavrelData& root = context.root;
    CAcc& account = root.accounts[i];
    {
        const auto scope = context.scope(token);
        if (!scope) return false;
        const int row = account.rowIndex.load();
        setCell(context, row, ids::kColumnTime, timeOfDayText());
        setCell(context, row, ids::kColumnLog, cellText);
    }
    std::u16string answer;
    const bool ok = httpExchange(root, HttpVerb::Post, path, loginBody(account), true, answer, account.cookie.get(), -1);
    const auto scope = context.scope(token);
    if (!scope) return false;
    pass.log.add(account.name, label, ok ? stripped(answer) : std::u16string());
    return true;
}

}  // namespace

bool presenceStep(EngineContext& context, const RunToken& token, std::size_t i, PassState& pass) {
    CTavrelData& root = context.root;
    CAcc& account = root.accounts[i];
    if (root.engine.farmPagesDiscovered.load() == 0) {
        const auto scope = context.scope(token);
        if (!scope) return false;
        collectJobs(root, account, i, pass);
    } else if (account.online.load() != 0) {
        if (!savePoint(context, token, i, pass)) return false;
    }
    if (account.online.load() != 0) return true;
    const CParameter& parameter = root.parameter;
    if (parameter.selfRescueEnabled != 0 &&
        !rescueRequest(context, token, i, pass, root.selfRescuePath, u"尝试掉线自救...", u"掉线自救:"))
        return false;
    if (parameter.reviveEnabled != 0 &&
        !rescueRequest(context, token, i, pass, root.revivePath, u"尝试账号复活...", u"账号复活:"))
        return false;
    return true;
}

}  // namespace tavrel
