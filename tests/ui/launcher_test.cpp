// The program's launcher opens the real settings and account dialogs from the main window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>

#include "app/settings_launcher.h"
#include "ui/my_list_ctrl.h"
#include "ui/tavrel_dlg.h"
#include "ui/ui_ids.h"
#include "ui_test_support.h"

namespace tavrel {
namespace {

// Runs command on the window; when a modal dialog comes up, hands it to answer (which closes it)
// and returns the dialog's object name and caption.
QStringList runAndAnswer(CTavrelDlg& window, int command, const std::function<void(QDialog&)>& answer) {
    // A modal dialog keeps runCommand from returning, so the answer has to come from a timer that
    // fires inside the dialog's own event loop. The list stays empty when the command opens no
    // dialog.
    QStringList seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // The poll can fire again before an answered dialog is gone. Its name in seen keeps it
        // from being answered twice.
        if (!dialog || seen.contains(dialog->objectName())) return;
        // Recorded before answering, while the dialog is sure to exist.
        seen << dialog->objectName() << dialog->windowTitle();
        answer(*dialog);
    });
    // Must start before the command, since the next line blocks as long as a dialog is open.
    poll.start(10);
    window.runCommand(command);
    return seen;
}

void cancel(QDialog& dialog) { dialog.reject(); }

TEST(SettingsLauncher, CommandsOpenTheirDialogs) {
    auto root = test::rootWithAccounts({u"a"});
    CTavrelDlg window(*root);
    SettingsLauncher launcher;
    window.setDialogLauncher(&launcher);
    window.show();
    // The expected pair is what runAndAnswer returns: the object name, which is the dialog id in
    // decimal, then the caption.
    struct Case {
        int command;
        QStringList expected;
    };
    const Case cases[] = {
        {ids::kCmdTrayIdle, {QString::number(ids::kIdleSettingsDialog), QStringLiteral("挂机设置")}},
        {ids::kCmdTrayFarm, {QString::number(ids::kFarmSettingsDialog), QStringLiteral("花猪设置")}},
        {ids::kCmdTrayTask, {QString::number(ids::kTaskSettingsDialog), QStringLiteral("任务设置")}},
        {ids::kCmdTrayProxy, {QString::number(ids::kProxySettingsDialog), QStringLiteral("代理设置")}},
        {ids::kCmdAddAccount, {QString::number(ids::kAccountDialog), QStringLiteral("增加账号")}},
    };
    for (const Case& c : cases) EXPECT_EQ(runAndAnswer(window, c.command, cancel), c.expected) << c.command;

    // Editing works on the marked row, so a row is marked first. The same dialog id then appears
    // with the caption for editing.
    window.accountList().selectItem(0);
    EXPECT_EQ(runAndAnswer(window, ids::kCmdEditAccount, cancel),
              (QStringList{QString::number(ids::kAccountDialog), QStringLiteral("编辑账号")}));
}

TEST(SettingsLauncher, AddedAccountGetsARowAndTheMark) {
    auto root = test::rootWithAccounts({u"a"});
    CTavrelDlg window(*root);
    SettingsLauncher launcher;
    window.setDialogLauncher(&launcher);
    window.show();
    // Fills in the fields by their ids in decimal and accepts, so the command goes on to store the
    // account.
    runAndAnswer(window, ids::kCmdAddAccount, [](QDialog& dialog) {
        dialog.findChild<QLineEdit*>(QString::number(ids::kAccountName))->setText(QStringLiteral("新号"));
        dialog.findChild<QLineEdit*>(QString::number(ids::kAccountPassword))->setText(QStringLiteral("secret"));
        dialog.accept();
    });
    // Asserted because the next line indexes the second account.
    ASSERT_EQ(root->accounts.size(), 2u);
    EXPECT_EQ(root->accounts[1].name, u"新号");
    ASSERT_EQ(window.accountList().itemCount(), 2);
    EXPECT_EQ(window.accountList().itemText(1, ids::kColumnName), QStringLiteral("新号"));
    EXPECT_EQ(window.accountList().itemText(1, ids::kColumnState), QStringLiteral("离线"));
    // The mark moves to the new row, index 1, behind the existing account at 0.
    EXPECT_EQ(window.accountList().selectionMark(), 1);
}

}  // namespace
}  // namespace tavrel
