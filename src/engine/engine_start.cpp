#include "engine/engine_start.h"

#include <string>

#include "engine/control_ids.h"
#include "engine/login_pass.h"
#include "net/curl_session.h"
#include "net/url_path.h"
#include "settings/run_choices.h"
#include "support/utf.h"
#include "text/pattern.h"

namespace tavrel {
namespace {

// The preparation after the checks, into the new run's state. Returns an empty text when the
// first pass may start, else the message for the user.
std::u16string prepare(EngineContext& context, RunState& run) {
    const RunPlan& root = run.plan();
    const CParameter& parameter = root.parameter;

    bool found = false;
    const std::u16string host =
        Pattern(u"http://{([A-Za-z0-9_\\+\\-]+\\.)+[A-Za-z0-9_\\+\\-]+}/").find(parameter.loginPage, 0, 0, &found);
    if (!found) return u"获取服务器域名失败，程序终止！";
    run.gameHost = host;

    GameConnectionSettings settings{.gameHost = host,
                                    .proxies = root.proxySetting.proxies,
                                    .pool = root.proxyPool,
                                    .useProxy = root.proxySetting.useProxy != 0,
                                    .timeouts = context.options.timeouts,
                                    .connectTo = context.options.connectTo};
    // Every transfer runs on the engine's one loop: a name lookup that blocks would stall them all.
    if (!curlResolvesWithoutBlocking()) return u"网络库不支持异步域名解析，程序终止！";
    int error = 0;
    run.connection = GameConnection::open(settings, error);
    if (!run.connection) return u"初始化连接失败，错误代码" + fromUtf8(std::to_string(error)) + u"！";

    std::u16string loginPath;
    if (!splitUrlPath(parameter.loginPage, loginPath)) return u"处理登陆目标页面字符串失败，程序终止！";

    run.connection->setGateOpen(true);
    std::u16string answer;
    if (!httpExchange(*run.connection, {.path = loginPath}, &answer)) return u"连接服务器失败，程序终止！";

    // The first form action naming an .asp page, with or without double quotes.
    const std::u16string action = Pattern(u"action=[\"]*{[A-Za-z0-9_/\\+\\-]+\\.asp}[\"]*").find(answer, 0, 0, &found);
    if (!found) return u"获取登陆验证页面失败，程序终止！";
    run.loginActionPath = action;

    if (!splitUrlPath(parameter.chatRoomPage, run.chatRoomPath)) return u"处理聊天室目标页面字符串失败，程序终止！";
    if (parameter.selfRescueEnabled != 0 && !splitUrlPath(parameter.selfRescuePage, run.selfRescuePath))
        return u"处理自救目标页面字符串失败，程序终止！";
    if (parameter.reviveEnabled != 0 && !splitUrlPath(parameter.revivePage, run.revivePath))
        return u"处理复活目标页面字符串失败，程序终止！";
    if (parameter.salaryEnabled != 0 && !splitUrlPath(parameter.salaryPage, run.salaryPath))
        return u"处理工资目标页面字符串失败，程序终止！";

    run.accountGroupSize = root.accountGroupSize;
    run.globalIndex = context.options.globalIndex;
    return {};
}

}  // namespace

void enableSettingsControls(RowStore& rows, bool enabled) {
    for (const int id :
         {ids::kIdleSettings, ids::kFarmSettings, ids::kTaskSettings, ids::kProxySettings, ids::kLoginAll})
        rows.enableControl(id, enabled);
}

namespace {

// The part of the start that talks to the game, on an engine thread of its own.
void runStart(EngineContext& context) {
    struct StartingDone {
        EngineContext& context;
        ~StartingDone() { context.starting.store(false); }
    } startingDone{context};
    const CTavrelData& root = context.root;

    enableSettingsControls(context.rows, false);
    if (context.options.saveSettingsAtStart) root.saveSettings();

    // The pool and the choices are read at every start, so that what was changed while the engine
    // was idle counts.
    std::vector<ProxyEntry> pool;
    std::u16string fileProblem;
    if (std::string error;
        context.options.proxyPoolFolder && !readProxyPool(*context.options.proxyPoolFolder, pool, error))
        fileProblem = u"读取代理池失败，程序终止！" + fromUtf8(error);
    RunChoices choices;
    if (std::string error; fileProblem.empty() && context.options.choicesFolder &&
                           !readRunChoices(*context.options.choicesFolder, choices, error))
        fileProblem = u"读取运行选项失败，程序终止！" + fromUtf8(error);

    // A fresh run state: free tokens, no discovered pages, nobody online. Threads of an earlier
    // run, should any still be about, are stale from here on.
    const RunToken token = context.beginRun(std::move(pool), choices);
    const std::u16string message = fileProblem.empty() ? prepare(context, *token.state) : fileProblem;
    if (!message.empty()) {
        context.endRun();
        context.dropRun();
        context.rows.showMessage(message);
        enableSettingsControls(context.rows, true);
        return;
    }

    startLoginPass(context, token, context.takePassSlot(token, true));
    context.startRan.store(true);
}

}  // namespace

void startEngine(EngineContext& context) {
    context.startRan.store(false);
    const CTavrelData& root = context.root;
    if (root.parameter.loginPage.empty() || root.flowerPig.pigFarmPage.empty()) {
        context.rows.showMessage(u"请先进行挂机参数和种花养猪的设置！");
        return;
    }
    if (context.host.rowCount() == 0) return;

    // Busy from here, so that a second 全部登陆 or a settings dialog is refused at once.
    context.starting.store(true);
    try {
        context.startEngineThread("start", ThreadPriority::Normal, [&context] { runStart(context); });
    } catch (...) {
        context.starting.store(false);
        throw;
    }
}

}  // namespace tavrel
