#include "engine/logout.h"

#include <algorithm>
#include <chrono>

#include "engine/address_walks.h"
#include "engine/control_ids.h"
#include "engine/engine_start.h"
#include "engine/pass_log.h"
#include "loop/pause.h"
#include "net/http_exchange.h"

namespace tavrel {

std::chrono::milliseconds ExitDeadlines::next() const {
    if (spent_ >= kTogether) return kOnceSpent;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kTogether - spent_);
    return std::clamp(left, kOnceSpent, kEach);
}

void ExitDeadlines::took(std::chrono::steady_clock::duration time) { spent_ += time; }

void logoutAll(EngineContext& context) {
    context.rows.enableControl(ids::kLogoutAll, false);
    const std::shared_ptr<RunState> run = context.state();
    if (run) run->connection->setGateOpen(false);
    // From here no pass of the ended run writes a cell or arms a timer; its waits end, and a
    // first pass ending just now cannot set engineRunning again.
    context.endRun();
    // The timers go before the logout waits for anything: no tick comes during the logout.
    const bool salary = run ? run->plan().parameter.salaryEnabled != 0 : context.root.parameter.salaryEnabled != 0;
    context.timers.kill(ids::kCoinTimer);
    if (salary) context.timers.kill(ids::kSalaryTimer);
    context.timers.kill(ids::kPassTimer);
    context.spawnPass("logout", runLogout(context, run));
}

namespace {

// The logout of the accounts of one walk, 600 ms apart.
Task<void> logoutWalk(EngineContext& context, RunState& run, const AccountWalk& walk, PassLog& log,
                      ExitDeadlines& deadlines) {
    for (const std::size_t i : walk) {
        const CAcc& settings = run.settingsOf(i);
        AccountRuntime& account = run.account(i);
        const int row = static_cast<int>(i);
        account.lastResult.set(u"");
        for (auto& flag : account.taskFlags) flag.store(0);
        if (account.online.load() != 0 || account.loggedInLate.exchange(0) != 0) {
            context.rows.setCellText(row, ids::kColumnTime, timeOfDayText());
            // The outcome does not matter: the account counts as logged out either way.
            const std::u16string cookie = account.cookie.get();
            const auto sent = std::chrono::steady_clock::now();
            // While the exit's connection is down the request would only wait out its deadline.
            const int via = exitConnection(run.plan().choices.walksPerAddress, run, i);
            if (!run.health(via).down())
                co_await httpLogoutGet(*run.connection, context.multi(), context.shutdown(), u"exit.asp", cookie,
                                       run.plan().flowerPig.pawnPage, deadlines.next(), via);
            deadlines.took(std::chrono::steady_clock::now() - sent);
            context.rows.setCellText(row, ids::kColumnState, u"离线");
            context.rows.setCellText(row, ids::kColumnLog, u"退出江湖:完成");
            log.add(settings.name, u"退出江湖:");
            account.online.store(0);
        }
        context.rows.setRowColor(row, kOfflineColor);
        context.logoutPassed.fetch_add(1);
        co_await pause(context.clock, std::chrono::milliseconds(600), context.shutdown(), "logout");
    }
}

}  // namespace

Task<void> runLogout(EngineContext& context, std::shared_ptr<RunState> run) {
    // Login posts already sent may still be logged in by the game: wait for their answers
    // (bounded by the exchange deadline and the engine's end), so those accounts are logged out
    // below as well.
    if (run) co_await run->loginsUnderWay.waitNone(context.options.timeouts.wholeExchange, context.shutdown());

    PassLog log;
    ExitDeadlines deadlines;
    const std::size_t count = run ? run->accountCount() : 0;
    struct Progress {
        EngineContext& context;
        Progress(EngineContext& c, std::size_t total) : context(c) {
            context.logoutPassed.store(0);
            context.logoutTotal.store(total);
        }
        ~Progress() {
            context.logoutTotal.store(0);
            context.logoutPassed.store(0);
        }
    } progress(context, count);
    if (run) {
        const std::vector<AccountWalk> walks =
            addressWalks(run->plan().choices.walksPerAddress, *run, allAccounts(*run));
        co_await sideBySide(walks,
                            [&](const AccountWalk& walk) { return logoutWalk(context, *run, walk, log, deadlines); });
    }
    context.log.append(u"退出", log.text());

    enableSettingsControls(context.rows, true);
    // The run's state (sessions, discovered pages and names, cookies) goes with it.
    context.dropRun();
}

}  // namespace tavrel
