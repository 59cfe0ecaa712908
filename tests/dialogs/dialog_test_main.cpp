// The dialog tests need one QApplication for the whole run, and a private configuration folder
// so the password key of the settings file never touches the user's.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstdlib>

namespace {

// The offscreen platform warns about window-manager features it lacks; those lines hide real output.
QtMessageHandler originalHandler = nullptr;

void quietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String("This plugin does not support"))) return;
    if (originalHandler != nullptr) originalHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir config;
    if (!config.isValid()) return 1;
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    originalHandler = qInstallMessageHandler(quietMessages);
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
