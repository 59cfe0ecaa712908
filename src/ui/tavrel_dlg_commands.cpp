// Commands, enabling, keyboard, close rule and quit of the main window.
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>

#include "browser/browser_opener.h"
#include "engine/engine.h"
#include "settings/records.h"
#include "support/utf.h"
#include "ui/about_box.h"
#include "ui/dialog_launcher.h"
#include "ui/dialogs/message_box.h"
#include "ui/my_list_ctrl.h"
#include "ui/tavrel_dlg.h"
#include "ui/tray_icon.h"
#include "ui/ui_ids.h"

namespace tavrel {

bool CTavrelDlg::engineRunning() const { return engine_ && engine_->running(); }

// Idle: neither running nor starting or stopping. The commands that change accounts or settings,
// start the engine or end the program need it, so they stay off while engine threads are active.
bool CTavrelDlg::engineIdle() const { return !engine_ || (!engine_->running() && !engine_->busy()); }

bool CTavrelDlg::commandEnabled(int command) const {
    switch (command) {
    case ids::kLogoutAll: return engineRunning();
    case ids::kLoginAll:
    case ids::kCmdClearList:
    case ids::kCmdAddAccount:
    case ids::kCmdEditAccount:
    case ids::kCmdDeleteAccount:
    case ids::kCmdImportAccounts:
    case ids::kCmdExportAccounts:
    case ids::kCmdExit:
    case ids::kCmdTrayIdle:
    case ids::kCmdTrayFarm:
    case ids::kCmdTrayProxy:
    case ids::kCmdTrayTask: return engineIdle();
    case ids::kCmdOpenInBrowser: {
        const int row = accountList_->selectionMark();
        return row >= 0 && row < static_cast<int>(root_.accounts.size()) && engine_ &&
               engine_->accountOnline(static_cast<std::size_t>(row)) && !browserRunning();
    }
    default: return true;  // 32809 显示主界面, 16 About
    }
}

void CTavrelDlg::runCommand(int command) {
    if (!commandEnabled(command)) return;
    switch (command) {
    case ids::kCmdAbout: showAboutBox(this); break;
    case ids::kCmdAddAccount: launcher_->addAccount(*this); break;
    case ids::kCmdEditAccount: editAccountCommand(); break;
    case ids::kCmdDeleteAccount: deleteAccountCommand(); break;
    case ids::kCmdClearList: clearListCommand(); break;
    case ids::kCmdImportAccounts: importAccountsCommand(); break;
    case ids::kCmdExportAccounts: exportAccountsCommand(); break;
    case ids::kCmdOpenInBrowser: openInBrowser(accountList_->selectionMark()); break;
    case ids::kCmdShowWindow: restoreFromTray(); break;
    case ids::kCmdTrayIdle:
        restoreFromTray();
        onButton(ids::kIdleSettings);
        break;
    case ids::kCmdTrayFarm:
        restoreFromTray();
        onButton(ids::kFarmSettings);
        break;
    case ids::kCmdTrayTask:
        restoreFromTray();
        onButton(ids::kTaskSettings);
        break;
    case ids::kCmdTrayProxy:
        restoreFromTray();
        onButton(ids::kProxySettings);
        break;
    case ids::kLoginAll:
    case ids::kLogoutAll: onButton(command); break;
    case ids::kCmdExit: close(); break;
    default: break;
    }
}

void CTavrelDlg::onButton(int id) {
    switch (id) {
    case ids::kIdleSettings: launcher_->idleSettings(*this); break;
    case ids::kTaskSettings: launcher_->taskSettings(*this); break;
    case ids::kFarmSettings: launcher_->farmSettings(*this); break;
    case ids::kProxySettings: launcher_->proxySettings(*this); break;
    case ids::kLoginAll:
        if (!engine_) break;
        engine_->startEngine();
        // The start reads the login page off this thread; the title says so until it ends, and
        // its buttons and messages show as it writes them.
        drainHost();
        if (!startPoll_) {
            startPoll_ = new QTimer(this);
            startPoll_->setInterval(100);
            connect(startPoll_, &QTimer::timeout, this, &CTavrelDlg::showStartProgress);
        }
        startPoll_->start();
        showStartProgress();
        break;
    case ids::kLogoutAll:
        if (!engine_) break;
        engine_->logoutAll();
        drainHost();
        // The logout paces itself (600 ms per account): a long list takes minutes, so the title
        // says how far it has come until the engine is idle again.
        if (!logoutPoll_) {
            logoutPoll_ = new QTimer(this);
            logoutPoll_->setInterval(500);
            connect(logoutPoll_, &QTimer::timeout, this, &CTavrelDlg::showLogoutProgress);
        }
        logoutPoll_->start();
        showLogoutProgress();
        break;
    default: break;
    }
}

void CTavrelDlg::showStartProgress() {
    if (engine_ && engine_->starting()) {
        setWindowTitle(title_ + QStringLiteral(" - 正在连接..."));
        return;
    }
    startPoll_->stop();
    setWindowTitle(title_);
    drainHost();
}

void CTavrelDlg::showLogoutProgress() {
    if (engineIdle()) {
        logoutPoll_->stop();
        setWindowTitle(title_);
        return;
    }
    // Until the logout thread has begun there is nothing to show yet.
    const LogoutProgress progress = engine_->logoutProgress();
    if (progress.total == 0) return;
    setWindowTitle(QStringLiteral("%1 - 全部退出: %2/%3").arg(title_).arg(progress.passed).arg(progress.total));
}

void CTavrelDlg::editAccountCommand() {
    const int row = accountList_->selectionMark();
    if (row < 0 || row >= static_cast<int>(root_.accounts.size())) {
        inform(this, QStringLiteral("请先在列表中选中1个账号，再进行编辑操作！"));
        return;
    }
    launcher_->editAccount(*this, row);
}

void CTavrelDlg::deleteAccountCommand() {
    const int row = accountList_->selectionMark();
    if (row < 0 || row >= static_cast<int>(root_.accounts.size())) {
        inform(this, QStringLiteral("请先在列表中选中1个账号，再进行删除操作！"));
        return;
    }
    if (!confirm(this, QStringLiteral("确认要删除该账号？"))) return;
    accountList_->deleteItem(row);
    root_.accounts.erase(root_.accounts.begin() + row);
    // No row is marked afterwards, so a second 删除账号 cannot hit the neighbour by accident.
    accountList_->setSelectionMark(-1);
}

void CTavrelDlg::clearListCommand() {
    if (!confirm(this, QStringLiteral("确认要清空列表？"))) return;
    accountList_->deleteAllItems();
    root_.accounts.clear();
}

bool CTavrelDlg::browserRunning() const { return browser_ && browser_->running(); }

// Only a logged-in account has a session to hand to the browser. The hand-over runs on a thread
// of its own, so the window and the workers reporting to it never wait for the browser; while it
// runs the command is greyed and a double click does nothing.
void CTavrelDlg::openInBrowser(int row) {
    if (row < 0 || row >= static_cast<int>(root_.accounts.size())) return;
    const auto account = static_cast<std::size_t>(row);
    if (!engine_ || !engine_->accountOnline(account) || browserRunning()) return;
    HandOverRequest request{.browserPath = toUtf8(root_.parameter.browserPath),
                            .chatRoomPage = toUtf8(root_.parameter.chatRoomPage),
                            .cookie = toUtf8(engine_->accountCookie(account)),
                            .gameHost = toUtf8(engine_->gameHost())};
    // The window outlives the run: its destructor cancels the run and waits for it.
    browser_->open(std::move(request), [this](const HandOverResult& result) {
        if (result.outcome != HandOverOutcome::Failed) return;
        QMetaObject::invokeMethod(
            this, [this] { inform(this, QStringLiteral("浏览器打开失败！")); }, Qt::QueuedConnection);
    });
}

void CTavrelDlg::closeEvent(QCloseEvent* event) {
    if (!engineIdle()) {
        event->ignore();
        inform(this, QStringLiteral("请先全部退出！"));
        return;
    }
    tray_->remove();
    // A hand-over under way ends now; browsers already opened stay until the program ends.
    browser_->cancel();
    event->accept();
    emit closed();
}

void CTavrelDlg::quitWhenIdle() {
    if (quitPoll_ && quitPoll_->isActive()) return;
    if (!quitPoll_) {
        quitPoll_ = new QTimer(this);
        quitPoll_->setInterval(50);
        connect(quitPoll_, &QTimer::timeout, this, &CTavrelDlg::quitStep);
    }
    quitPoll_->start();
    quitStep();
}

void CTavrelDlg::quitStep() {
    if (engineIdle()) {
        quitPoll_->stop();
        close();  // accepted: the close rule asks for an idle engine
        return;
    }
    // Not running but busy: a start or a logout under way; either ends running or idle.
    if (!engineRunning()) {
        quitLogoutSent_ = false;
        return;
    }
    // engineRunning stays 1 until the logout thread begins: one 全部退出 per run.
    if (quitLogoutSent_) return;
    quitLogoutSent_ = true;
    onButton(ids::kLogoutAll);
}

void CTavrelDlg::filterKeysOf(QWidget* widget) {
    widget->installEventFilter(this);
    for (QWidget* child : widget->findChildren<QWidget*>()) child->installEventFilter(this);
}

// Escape and Enter are dropped before any control sees them, so neither closes the window nor
// presses a button.
bool CTavrelDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
            event->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The window menu with the About item, reached by a right click on the window outside the rows.
void CTavrelDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("window menu"));
    QAction* about = menu.addAction(QString::fromUtf16(kAboutMenuText));
    about->setObjectName(QString::number(ids::kCmdAbout));
    if (menu.exec(event->globalPos()) == about) runCommand(ids::kCmdAbout);
}

}  // namespace tavrel
