#pragma once
// The program's main window: the account list (1003), the settings and engine buttons, the
// account menu (136), the tray icon with its menu (141), the About box and the engine's host.
#include <QWidget>
#include <map>
#include <memory>

#include "engine/engine_host.h"
#include "ui/menus.h"

class QAbstractButton;
class QPushButton;
class QTimer;

namespace tavrel {

class BrowserOpener;
class CMyListCtrl;
class DialogLauncher;
class EngineControl;
class TrayIcon;
class WindowHost;
struct CTavrelData;

class CTavrelDlg final : public QWidget, public CommandTarget {
    Q_OBJECT
public:
    explicit CTavrelDlg(CTavrelData& root, QWidget* parent = nullptr);
    ~CTavrelDlg() override;

    // The engine the buttons drive and whose state decides enabling and closing (may be null).
    void setEngine(EngineControl* engine);
    // Opens the settings and account dialogs; without one those commands do nothing.
    void setDialogLauncher(DialogLauncher* launcher);

    EngineHost& host();
    // Shows at once what the engine wrote so far (the host also does so on its own timer).
    void drainHost();
    // Program end: engine calls no longer reach the window (user-interface thread).
    void detachHost();

    CTavrelData& root() { return root_; }
    CMyListCtrl& accountList() { return *accountList_; }
    const CMyListCtrl& accountList() const { return *accountList_; }
    // The button with this control id (1005, 1006, 1014-1017), or nullptr.
    QAbstractButton* button(int id) const;

    // Rebuilds every row from the accounts: "离线" and the name, empty time and log.
    void refreshAccountList();
    // After the account dialog stored account index (appended when index is the row count):
    // its row shows "离线" and the name, and becomes the marked, visible row.
    void accountStored(int index);

    bool commandEnabled(int command) const override;
    void runCommand(int command) override;

    // A quit asked for from outside the window (a signal), done as the user would: 全部退出 while
    // the engine runs (after a start under way has ended), then close once the engine is idle.
    // Polls the engine, so the user-interface thread stays free; shows no message box.
    void quitWhenIdle();

    // Shows the window from the tray (or from the minimised state) and brings it forward.
    void restoreFromTray();
    bool trayIconShown() const;

signals:
    // The close request was accepted: the program ends.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void buildControls();
    void filterKeysOf(QWidget* widget);
    bool engineRunning() const;
    bool engineIdle() const;
    void addAccountCommand();
    void editAccountCommand();
    void deleteAccountCommand();
    void clearListCommand();
    void importAccountsCommand();
    void exportAccountsCommand();
    void openInBrowser(int row);
    bool browserRunning() const;
    void onButton(int id);
    void quitStep();
    void showLogoutProgress();
    void showStartProgress();

    CTavrelData& root_;
    EngineControl* engine_ = nullptr;
    std::unique_ptr<DialogLauncher> defaultLauncher_;
    DialogLauncher* launcher_;
    CMyListCtrl* accountList_ = nullptr;
    std::map<int, QPushButton*> buttons_;
    WindowHost* host_ = nullptr;
    TrayIcon* tray_ = nullptr;
    QTimer* quitPoll_ = nullptr;  // runs while a quit waits for the engine
    bool quitLogoutSent_ = false;  // 全部退出 given for the current run
    QTimer* startPoll_ = nullptr;  // runs while a start reads the login page
    QTimer* logoutPoll_ = nullptr;  // runs while a logout shows its progress in the title
    QString title_;  // the window's own title, without progress
    std::unique_ptr<BrowserOpener> browser_;  // 在浏览器中打开: one run at a time, off this thread
};

}  // namespace tavrel
