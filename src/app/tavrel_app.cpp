#include "app/tavrel_app.h"

#include <QApplication>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/quit_signals.h"
#include "app/settings_launcher.h"
#include "engine/engine.h"
#include "log/operation_log.h"
#include "settings/records.h"
#include "support/paths.h"
#include "ui/tavrel_dlg.h"
#include "wiring/engine_wiring.h"

namespace tavrel {
namespace {

// TAVREL_TIME_SCALE: engine time factor for demos and tests (0.01 runs five minutes in three
// seconds); anything that is not a positive number leaves real time.
double timeScaleFromEnvironment() {
    const char* text = std::getenv("TAVREL_TIME_SCALE");
    if (!text || !*text) return 1.0;
    char* end = nullptr;
    const double scale = std::strtod(text, &end);
    return end != text && scale > 0 ? scale : 1.0;
}

// TAVREL_CONNECT_TO=ADDRESS:PORT: direct connections go there while requests name the game host.
std::optional<ConnectOverride> connectOverrideFromEnvironment() {
    const char* text = std::getenv("TAVREL_CONNECT_TO");
    if (!text || !*text) return std::nullopt;
    return parseConnectOverride(text);
}

}  // namespace

int CTavrelApp::run(const char* programPath) {
    // Qt gets the program path alone, so no option of the command line changes what it does.
    int argc = 1;
    char* argv[] = {const_cast<char*>(programPath), nullptr};
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);  // the window hides in the tray

    auto root = std::make_unique<CTavrelData>();
    root->settingsFolder = executableFolder();
    root->loadSettings();
    OperationLog log(executableFolder());

    auto window = std::make_unique<CTavrelDlg>(*root);
    auto engine = std::make_unique<Engine>(*root, window->host(), log, engineOptions({}, connectOverrideFromEnvironment()));
    engine->clock().setScale(timeScaleFromEnvironment());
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
    {
        const auto hold = holdQuitSignals();
        root->saveSettings();
    }
    window.reset();
    root.reset();
    return code;
}

}  // namespace tavrel
