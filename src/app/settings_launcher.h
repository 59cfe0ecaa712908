#pragma once
// Opens the settings and account dialogs from the main window's buttons, menus and tray menu.
#include "ui/dialog_launcher.h"

namespace tavrel {

class SettingsLauncher final : public DialogLauncher {
public:
    void idleSettings(CTavrelDlg& window) override;
    void farmSettings(CTavrelDlg& window) override;
    void taskSettings(CTavrelDlg& window) override;
    void proxySettings(CTavrelDlg& window) override;
    void addAccount(CTavrelDlg& window) override;
    void editAccount(CTavrelDlg& window, int row) override;
    std::filesystem::path chooseCsvFile(CTavrelDlg& window, bool forExport) override;
};

}  // namespace tavrel
