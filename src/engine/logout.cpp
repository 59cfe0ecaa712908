#include "engine/logout.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>

#include "engine/account_exit.h"
#include "engine/address_walks.h"
#include "engine/control_ids.h"
#include "engine/engine_start.h"
#include "engine/pass_log.h"
#include "loop/pause.h"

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

// What the walks of one logout share (all on the loop).
struct LogoutWalks {
    LogoutWalks(EngineContext& context, RunState& run, std::size_t walks)
        : context(context), run(run), sending(walks), noneSending(std::make_shared<Cancellation>(context.loop)) {}

    // A walk stops sending: it waits for a down connection, or it has ended. Once none sends, no
    // walk waits any longer.
    void stopsSending() {
        if (--sending == 0) noneSending->cancel();
    }

    EngineContext& context;
    RunState& run;
    PassLog log;
    std::size_t sending;  // walks that are not waiting for a down connection
    std::shared_ptr<Cancellation> noneSending;
};

// Account i's exit is settled: its row and log line say whether it went out.
void settle(LogoutWalks& logout, std::size_t i, std::u16string_view text) {
    const int row = static_cast<int>(i);
    RowStore& rows = logout.context.rows;
    rows.setCellText(row, ids::kColumnState, u"离线");
    rows.setCellText(row, ids::kColumnLog, std::u16string(text));
    // The line of an exit that went out has an empty detail after its label.
    logout.log.add(logout.run.settingsOf(i).name, text == kExitDone ? std::u16string_view(u"退出江湖:") : text);
    logout.run.account(i).online.store(0);
    rows.setRowColor(row, kOfflineColor);
    logout.context.logoutPassed.fetch_add(1);
}

// The exits of one walk's accounts, 600 ms after each that went out. A down connection gets one
// exit tried before its accounts are passed over; while other walks still send, it gets another
// try after each cool-down, so accounts of a connection that comes back during the logout are
// still logged out. Once no walk sends, the accounts left over are told they got no exit.
Task<void> logoutWalk(LogoutWalks& logout, std::vector<std::size_t> pending) {
    EngineContext& context = logout.context;
    RunState& run = logout.run;
    const bool perAddress = run.plan().choices.walksPerAddress;
    // Each walk has a budget of its own: walks side by side would spend one together as fast as
    // there are walks.
    ExitDeadlines deadlines;
    // Down connections whose exit was tried since the last cool-down.
    std::set<int> tried;
    std::uint32_t coolDowns = 0;
    while (!pending.empty()) {
        const auto next = std::find_if(pending.begin(), pending.end(), [&](std::size_t i) {
            const int via = exitConnection(perAddress, run, i);
            return !run.health(via).down() || !tried.contains(via);
        });
        if (next == pending.end()) {
            logout.stopsSending();
            const bool waited = co_await pause(context.clock, ConnectionHealth::coolDown(coolDowns++),
                                               *logout.noneSending, "logout-wait");
            ++logout.sending;
            if (!waited) break;
            tried.clear();
            continue;
        }
        const std::size_t i = *next;
        const int via = exitConnection(perAddress, run, i);
        context.rows.setCellText(static_cast<int>(i), ids::kColumnTime, timeOfDayText());
        const auto began = std::chrono::steady_clock::now();
        const ExitOutcome exit = co_await sendExit(context, run, i, deadlines.next());
        deadlines.took(std::chrono::steady_clock::now() - began);
        if (!exit.sent && run.health(via).down() && !context.shutdown().cancelled()) {
            // Tried while down, or it took the connection down: the account waits for the next try.
            tried.insert(via);
            continue;
        }
        pending.erase(next);
        settle(logout, i, exit.sent ? kExitDone : kExitFailed);
        if (exit.sent) co_await pause(context.clock, std::chrono::milliseconds(600), context.shutdown(), "logout");
    }
    for (const std::size_t i : pending) {
        context.rows.setCellText(static_cast<int>(i), ids::kColumnTime, timeOfDayText());
        settle(logout, i, kExitLineDown);
    }
    logout.stopsSending();
}

}  // namespace

Task<void> runLogout(EngineContext& context, std::shared_ptr<RunState> run) {
    // Login posts already sent may still be logged in by the game: wait for their answers
    // (bounded by the exchange deadline and the engine's end), so those accounts are logged out
    // below as well.
    if (run) co_await run->loginsUnderWay.waitNone(context.options.timeouts.wholeExchange, context.shutdown());

    context.logoutTotal.store(0);
    context.logoutPassed.store(0);
    if (run) {
        const std::vector<AccountWalk> walks =
            addressWalks(run->plan().choices.walksPerAddress, *run, allAccounts(*run));
        // Every row is cleared and whitened now; the online accounts wait for their exits, and
        // only they count in the progress and the spacing.
        std::vector<AccountWalk> online(walks.size());
        std::size_t total = 0;
        for (std::size_t w = 0; w < walks.size(); ++w)
            for (const std::size_t i : walks[w]) {
                AccountRuntime& account = run->account(i);
                account.lastResult.set(u"");
                for (auto& flag : account.taskFlags) flag.store(0);
                if (account.online.load() != 0 || account.loggedInLate.exchange(0) != 0) {
                    online[w].push_back(i);
                    ++total;
                } else {
                    context.rows.setRowColor(static_cast<int>(i), kOfflineColor);
                }
            }
        context.logoutTotal.store(total);
        LogoutWalks logout(context, *run, online.size());
        co_await sideBySide(online, [&](const AccountWalk& walk) { return logoutWalk(logout, walk); });
        context.log.append(u"退出", logout.log.text());
    } else {
        context.log.append(u"退出", u"");
    }

    enableSettingsControls(context.rows, true);
    // The run's state (sessions, discovered pages and names, cookies) goes with it.
    context.dropRun();
}

}  // namespace tavrel
