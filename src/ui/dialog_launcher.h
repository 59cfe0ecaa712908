#pragma once
// Where the main window opens the settings and account dialogs. The program installs a launcher
// that knows the dialog classes; the window itself does not.
#include <filesystem>

namespace tavrel {

class CTavrelDlg;

class DialogLauncher {
public:
    virtual ~DialogLauncher() = default;
    virtual void idleSettings(CTavrelDlg& window) { (void)window; }  // 挂机设置 1014 / 32812
    virtual void farmSettings(CTavrelDlg& window) { (void)window; }  // 花猪设置 1015 / 32814
    virtual void taskSettings(CTavrelDlg& window) { (void)window; }  // 任务设置 1017 / 32836
    virtual void proxySettings(CTavrelDlg& window) { (void)window; }  // 代理设置 1016 / 32826
    virtual void addAccount(CTavrelDlg& window) { (void)window; }  // 增加账号 32800
    // 编辑账号 32801, for the marked row.
    virtual void editAccount(CTavrelDlg& window, int row) {
        (void)window;
        (void)row;
    }
    // The CSV file to import from or export to; empty when the user cancels.
    virtual std::filesystem::path chooseCsvFile(CTavrelDlg& window, bool forExport) {
        (void)window;
        (void)forExport;
        return {};
    }
};

}  // namespace tavrel
