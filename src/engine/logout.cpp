#include "engine/logout.h"

#include <chrono>

#include "engine/control_ids.h"
#include "engine/engine_start.h"
#include "engine/pass_log.h"
#include "log/operation_log.h"

namespace tavrel {

void logoutAll(EngineContext& context) {
    context.host.enableControl(ids::kLogoutAll, false);
    context.startEngineThread("logout", ThreadPriority::Normal, [&context] { runLogout(context); });
}

void runLogout(EngineContext& context) {
    CTavrelData& root = context.root;
    EngineState& engine = root.engine;

    engine.requestsEnabled.store(0);
    engine.engineRunning.store(0);
    // From here no thread of the ended run writes a cell or arms a timer; sleeping workers wake.
    context.endRun();

    context.host.killTimer(ids::kCoinTimer);
    if (root.parameter.salaryEnabled != 0) context.host.killTimer(ids::kSalaryTimer);
    context.host.killTimer(ids::kPassTimer);

    PassLog log;
    for (std::size_t i = 0; i < root.accounts.size(); ++i) {
        CAcc& account = root.accounts[i];
        const int row = static_cast<int>(i);
        account.lastResult.set(u"");
        for (auto& flag : account.taskFlags) flag.store(0);
        if (account.online.load() != 0) {
            context.host.setCellText(row, ids::kColumnTime, timeOfDayText());
            // The outcome does not matter: the account counts as logged out either way.
            httpLogoutGet(root, u"exit.asp", account.cookie.get());
            context.host.setCellText(row, ids::kColumnState, u"离线");
            context.host.setCellText(row, ids::kColumnLog, u"退出江湖:完成");
            log.add(account.name, u"退出江湖:");
            account.online.store(0);
        }
        context.host.setRowColor(row, kOfflineColor);
        context.clock().sleepFor(std::chrono::milliseconds(600));
    }
    appendLog(u"退出", log.text());

    enableSettingsControls(context.host, true);
    root.gardenCropNames.set({});
    root.pigFarmKindNames.set({});
    root.herbFarmKindNames.set({});
    releaseSessions(root);
    engine.farmPagesDiscovered.store(0);
}

}  // namespace tavrel
