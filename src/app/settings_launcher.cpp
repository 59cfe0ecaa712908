/*
 * Connects the main window to its dialogs: each method opens one over the window, most of them
 * working on the settings root the window holds. What follows depends on the dialog's result, so
 * the window's account list is only touched after a dialog returns true.
 */
#include "app/settings_launcher.h"

#include <QFileDialog>
#include <cstdlib>

#include "net/proxy_test.h"
#include "ui/dialogs/dialogs.h"
#include "ui/tavrel_dlg.h"

namespace tavrel {

void SettingsLauncher::idleSettings(CTavrelDlg& window) {
    if (runIdleSettingsDialog(&window, window.root())) window.refreshAccountList();
}

void SettingsLauncher::farmSettings(CTavrelDlg& window) { runFarmSettingsDialog(&window, window.root()); }

void SettingsLauncher::taskSettings(CTavrelDlg& window) { runTaskSettingsDialog(&window, window.root()); }

void SettingsLauncher::proxySettings(CTavrelDlg& window) {
    runProxySettingsDialog(&window, window.root(), [](std::u16string_view proxy) {
        // TAVREL_PROXY_TEST_URL replaces the public test site (tests use a local server).
        const char* url = std::getenv("TAVREL_PROXY_TEST_URL");
        // An empty variable counts as unset, so the default site is used then too.
        return proxyTest(proxy, url && *url ? std::string_view(url) : kProxyTestUrl);
    });
}

void SettingsLauncher::addAccount(CTavrelDlg& window) {
    int stored = -1;
    // Row -1 stands for a new account; editAccount passes an existing row instead.
    if (runAccountDialog(&window, window.root(), -1, &stored)) window.accountStored(stored);
}

void SettingsLauncher::editAccount(CTavrelDlg& window, int row) {
    int stored = -1;
    if (runAccountDialog(&window, window.root(), row, &stored)) window.accountStored(stored);
}

std::filesystem::path SettingsLauncher::chooseCsvFile(CTavrelDlg& window, bool forExport) {
    const QString filter = QStringLiteral("CSV (*.csv)");
    const QString file = forExport
                             ? QFileDialog::getSaveFileName(&window, QStringLiteral("导出账号"), QString(), filter)
                             : QFileDialog::getOpenFileName(&window, QStringLiteral("导入账号"), QString(), filter);
    // A cancelled file dialog gives an empty string, which the caller receives as an empty path.
    return file.isEmpty() ? std::filesystem::path() : std::filesystem::path(file.toStdString());
}

}  // namespace tavrel
