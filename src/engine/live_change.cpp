/*
 * Applies additions, edits, pauses, resumes and removals of accounts to the run in progress. Each
 * entry point takes the current run's token and its scope, refuses when there is no live run,
 * changes the run's account data and the matching row, then passes newly chosen jobs to
 * takeLiveJobs. Pausing and removing only mark the account at once; the exit request follows in
 * the spawned leaveRun, which reads the mark again after its wait. The account index doubles as
 * the row number throughout.
 */
#include "engine/live_change.h"

#include "engine/address_walks.h"
#include "engine/control_ids.h"
#include "engine/job_workers.h"
#include "engine/logout.h"
#include "engine/pass_log.h"
#include "net/http_exchange.h"

namespace tavrel {
namespace {

// The built-in job flags follow the account's choices at once: the jobs look at them on every
// pass.
void setTaskFlags(RunState& run, std::size_t i) {
    // Reads the stored plan, so it must run after appendAccount or replaceAccount has put the new
    // settings in place.
    const AccountPlan& plan = run.planOf(i);
    for (std::size_t k = 0; k < plan.builtinTasks.size(); ++k)
        run.account(i).taskFlags[k].store(plan.builtinTasks[k] ? 1 : 0);
}

// Any hold but paused is shown as removed, so callers rule out none first, as leaveRun does.
void showHold(RowStore& rows, int row, AccountHold hold) {
    rows.setCellText(row, ids::kColumnState, std::u16string(hold == AccountHold::paused ? kPausedText : kRemovedText));
    rows.setCellText(row, ids::kColumnLog,
                     hold == AccountHold::paused ? u"已暂停,恢复前不再登陆" : u"已从设置中移除,不再登陆");
    rows.setRowColor(row, kOfflineColor);
}

LiveResult noRun() { return {.reason = "the engine is not running (starting or logging out)"}; }

}  // namespace

LiveResult addLiveAccount(EngineContext& context, const CAcc& account) {
    const RunToken token = context.currentRun();
    const RunScope scope = context.scope(token);
    if (!token.state || !scope) return noRun();
    RunState& run = *token.state;
    const auto i = run.appendAccount(account);
    if (!i) return {.reason = "the run holds as many accounts as it can; restart the runner to add more"};
    setTaskFlags(run, *i);
    takeLiveJobs(context, token, *i);
    const int row = static_cast<int>(*i);
    context.rows.setCellText(row, ids::kColumnState, u"离线");
    context.rows.setCellText(row, ids::kColumnName, account.name);
    context.rows.setCellText(row, ids::kColumnLog, u"已加入,等待登陆");
    return {.ok = true, .index = *i};
}

LiveResult changeLiveAccount(EngineContext& context, std::size_t i, const CAcc& account) {
    const RunToken token = context.currentRun();
    const RunScope scope = context.scope(token);
    if (!token.state || !scope) return noRun();
    RunState& run = *token.state;
    if (i >= run.accountCount()) return {.reason = "no such account in the run"};
    if (static_cast<AccountHold>(run.account(i).hold.load()) == AccountHold::removed)
        return {.index = i, .reason = "the account was removed"};
    // The order matters: the flags and takeLiveJobs both read the replaced plan. A job switched on
    // may bring a new worker; one switched off only clears this account's flag, since takeLiveJobs
    // never takes back a chosen job.
    run.replaceAccount(i, account);
    setTaskFlags(run, i);
    takeLiveJobs(context, token, i);
    return {.ok = true, .index = i};
}

LiveResult holdLiveAccount(EngineContext& context, std::size_t i, AccountHold hold) {
    const RunToken token = context.currentRun();
    const RunScope scope = context.scope(token);
    if (!token.state || !scope) return noRun();
    RunState& run = *token.state;
    if (i >= run.accountCount()) return {.reason = "no such account in the run"};
    AccountRuntime& account = run.account(i);
    const auto before = static_cast<AccountHold>(account.hold.load());
    if (before == AccountHold::removed) return {.index = i, .reason = "the account was removed"};
    // Only none and paused can match here, as removed returned above. Paused to removed passes and
    // spawns leaveRun again, which then skips the exit request if the account is already out.
    if (before == hold) return {.index = i, .reason = hold == AccountHold::none ? "not paused" : "already paused"};
    account.hold.store(static_cast<int>(hold));
    // A pause followed by a resume puts hold back to none but moves this count by two, so a step
    // that spans both can still tell.
    account.holdChanges.fetch_add(1);
    const int row = static_cast<int>(i);
    if (hold == AccountHold::none) {
        // leaveRun cleared these flags when the account was paused, so a resume has to set them
        // from the plan again.
        setTaskFlags(run, i);
        takeLiveJobs(context, token, i);
        context.rows.setCellText(row, ids::kColumnState, u"离线");
        context.rows.setCellText(row, ids::kColumnLog, u"已恢复,等待登陆");
    } else {
        context.spawnPass("account-exit", leaveRun(context, token, i, run.pin(i)));
    }
    return {.ok = true, .index = i};
}

// The run scope is taken in short blocks and let go before the co_await, then taken afresh,
// because the run may end in between. The pinned pointer keeps the runtime alive across that wait.
Task<void> leaveRun(EngineContext& context, RunToken token, std::size_t i, std::shared_ptr<AccountRuntime> pinned) {
    RunState& run = *token.state;
    AccountRuntime& account = *pinned;
    const int row = static_cast<int>(i);
    if (account.online.load() != 0 || account.loggedInLate.load() != 0) {
        {
            const RunScope scope = context.scope(token);
            if (!scope) co_return;
            context.rows.setCellText(row, ids::kColumnTime, timeOfDayText());
        }
        // As the logout's: done once sent, whatever the game answers.
        const std::u16string cookie = account.cookie.get();
        co_await httpLogoutGet(*run.connection, context.multi(), context.shutdown(), u"exit.asp", cookie,
                               run.plan().flowerPig.pawnPage, ExitDeadlines::kEach,
                               exitConnection(run.plan().choices.walksPerAddress, run, i));
        const RunScope scope = context.scope(token);
        // The logout, which began meanwhile, sends its own exit request for it.
        if (!scope) co_return;
        // Cleared only after the request and under the scope: a logout that begins during the wait
        // still finds the account marked and queues its exit.
        account.online.store(0);
        account.loggedInLate.store(0);
        context.rows.setCellText(row, ids::kColumnState, u"离线");
        context.rows.setCellText(row, ids::kColumnLog, u"退出江湖:完成");
        PassLog log;
        log.add(account.version->settings.name, u"退出江湖:");
        context.log.append(u"退出", log.text());
    }
    // Read only now, since the hold may have changed during the exit request. After a resume it is
    // none, and the flags the resume set must stay.
    const auto hold = static_cast<AccountHold>(account.hold.load());
    {
        const RunScope scope = context.scope(token);
        if (!scope || hold == AccountHold::none) co_return;
        // As the logout leaves an account: no result, no job flags (a resume sets them again).
        account.lastResult.set(u"");
        for (auto& flag : account.taskFlags) flag.store(0);
        showHold(context.rows, row, hold);
    }
    if (hold != AccountHold::removed) co_return;
    run.retire(i);
    // Drops this coroutine's own reference before the reclaim, which would otherwise find the
    // account still held; `account` must not be used from here on. If a login step still holds it,
    // the reclaim at the end of that pass can take it.
    pinned.reset();
    reclaimRemoved(context, token);
}

void reclaimRemoved(EngineContext& context, const RunToken& token) {
    const RunScope scope = context.scope(token);
    if (!scope) return;
    for (const std::size_t i : token.state->reclaim()) context.rows.forgetRow(static_cast<int>(i), ids::kColumnLog + 1);
}

}  // namespace tavrel
