#include "app/tavrel_app.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/quit_signals.h"
#include "app/settings_launcher.h"
#include "app/settings_messages.h"
#include "engine/engine.h"
#include "log/operation_log.h"
#include "settings/records.h"
#include "settings/settings_lock.h"
#include "support/paths.h"
#include "support/time_scale.h"
#include "ui/tavrel_dlg.h"
#include "wiring/engine_wiring.h"

namespace tavrel {
namespace {

// Development settings from the environment: TAVREL_TIME_SCALE (engine clock scale) and
// TAVREL_CONNECT_TO=ADDRESS:PORT (direct connections go there while requests name the game host).
// A value that cannot be used stops the program rather than running against the real game or in
// real time by surprise.
bool readEnvironment(double& scale, std::optional<ConnectOverride>& connectTo) {
    if (const char* text = std::getenv("TAVREL_TIME_SCALE"); text && *text) {
        const auto value = parseTimeScale(text);
        if (!value) {
            std::fprintf(stderr, "tavrel: TAVREL_TIME_SCALE must be %s, not %s\n", timeScaleRangeText(), text);
            return false;
        }
        scale = *value;
    }
    if (const char* text = std::getenv("TAVREL_CONNECT_TO"); text && *text) {
        connectTo = parseConnectOverride(text);
        if (!connectTo) {
            std::fprintf(stderr, "tavrel: TAVREL_CONNECT_TO must be ADDRESS:PORT, not %s\n", text);
            return false;
        }
    }
    return true;
}

}  // namespace

int CTavrelApp::run(const char* programPath) {
    // Qt gets the program path alone, so no option of the command line changes what it does.
    int argc = 1;
    char* argv[] = {const_cast<char*>(programPath), nullptr};
    double scale = 1;
    std::optional<ConnectOverride> connectTo;
    if (!readEnvironment(scale, connectTo)) return 2;
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);  // the window hides in the tray

    // One writer per folder: a second window or a runner on this folder would undo its saves.
    std::string lockProblem;
    const SettingsLock folderLock = SettingsLock::take(executableFolder(), SettingsLock::Wait::no, lockProblem);
    if (!reportSettingsLock(folderLock, lockProblem)) return 2;

    auto root = std::make_unique<CTavrelData>();
    root->settingsFolder = executableFolder();
    const SettingsLoad load = root->loadSettings();
    // Before the window exists, so that nothing can write over a damaged file first.
    reportSettingsLoad(nullptr, *root, load);
    OperationLog log(executableFolder());

    auto window = std::make_unique<CTavrelDlg>(*root);
    EngineOptions engineSetup = engineOptions({}, connectTo);
    engineSetup.proxyPoolFolder = executableFolder();
    engineSetup.choicesFolder = executableFolder();
    auto engine = std::make_unique<Engine>(*root, window->host(), log, std::move(engineSetup));
    engine->clock().setScale(scale);
    window->setEngine(engine.get());
    SettingsLauncher launcher;
    window->setDialogLauncher(&launcher);
    QObject::connect(window.get(), &CTavrelDlg::closed, &application, &QApplication::quit, Qt::QueuedConnection);
    // A quit signal does what the user would: 全部退出, then close once the engine is idle.
    routeQuitSignals(window.get(), [w = window.get()] { w->quitWhenIdle(); });
    window->show();
    const int code = application.exec();
    quitSignalsAfterLoop();

    // Threads still under way no longer reach the window; the engine waits for them as it goes.
    window->hide();
    window->detachHost();
    window->setEngine(nullptr);
    engine.reset();
    SettingsSave saved;
    {
        const auto hold = holdQuitSignals();
        saved = root->saveSettings();
    }
    reportSettingsSave(nullptr, saved);
    window.reset();
    root.reset();
    return saved.ok ? code : 3;
}

}  // namespace tavrel
