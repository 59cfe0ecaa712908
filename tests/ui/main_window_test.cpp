// The main window: rows from the accounts, account commands, enabling, close rule and keys.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "ui/menus.h"
#include "ui/my_list_ctrl.h"
#include "ui/tavrel_dlg.h"
#include "ui/tray_icon.h"
#include "ui/ui_ids.h"
#include "ui_test_support.h"

namespace tavrel {
namespace {

using test::FakeEngine;
using test::MessageRecorder;
using test::RecordingLauncher;
using test::rootWithAccounts;

// A main window wired to a fake engine and a recording launcher. Tests set the engine's state
// directly, run commands, and read back what was started, logged out or opened.
struct Window {
    explicit Window(const std::vector<std::u16string>& names) : root(rootWithAccounts(names)), dlg(*root) {
        dlg.setEngine(&engine);
        dlg.setDialogLauncher(&launcher);
    }
    // Names shown in the rows, for comparison with the accounts.
    std::vector<std::u16string> rowNames() const {
        // Read from the cells and not from the accounts, so that comparing both lists shows any
        // row that is missing, surplus or out of order.
        std::vector<std::u16string> names;
        for (int r = 0; r < dlg.accountList().itemCount(); ++r)
            names.push_back(dlg.accountList().itemText(r, ids::kColumnName).toStdU16String());
        return names;
    }
    std::vector<std::u16string> accountNames() const {
        std::vector<std::u16string> names;
        for (const CAcc& account : root->accounts) names.push_back(account.name);
        return names;
    }

    // Members are built in this order and destroyed in reverse. The window refers to the other
    // three, so it must stay last.
    std::unique_ptr<CTavrelData> root;
    FakeEngine engine;
    RecordingLauncher launcher;
    CTavrelDlg dlg;
};

TEST(MainWindow, RowsFromTheAccounts) {
    Window w({u"甲", u"乙", u"丙"});
    CMyListCtrl& list = w.dlg.accountList();
    // Controls are named by their id in decimal, which is how the tests find them.
    EXPECT_EQ(list.objectName(), QStringLiteral("1003"));
    ASSERT_EQ(list.itemCount(), 3);
    EXPECT_EQ(w.rowNames(), w.accountNames());
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(list.itemText(r, 0), QString());
        EXPECT_EQ(list.itemText(r, ids::kColumnState), QStringLiteral("离线"));
        EXPECT_EQ(list.itemText(r, ids::kColumnTime), QString());
        EXPECT_EQ(list.itemText(r, ids::kColumnLog), QString());
    }
    // A rebuild forgets what the engine wrote.
    w.dlg.accountList().setItemText(1, ids::kColumnState, QString::fromStdU16String(u"在线"));
    w.dlg.accountList().setItemText(1, ids::kColumnLog, QString::fromStdU16String(u"登陆成功"));
    // Rows are made afresh from the accounts, which hold neither state nor log, so both return to
    // their initial texts.
    w.dlg.refreshAccountList();
    EXPECT_EQ(list.itemText(1, ids::kColumnState), QStringLiteral("离线"));
    EXPECT_EQ(list.itemText(1, ids::kColumnLog), QString());
}

TEST(MainWindow, ButtonsAndCaption) {
    Window w({});
    struct Case {
        int id;
        const char16_t* text;
        bool shown;
        bool enabled;
    };
    // Two of the buttons are hidden but still enabled, so visibility and enabling are checked
    // separately. 全部退出 is disabled because the engine is not running.
    const Case cases[] = {{1014, u"挂机设置", true, true},  {1017, u"任务设置", true, true},
                          {1015, u"花猪设置", false, true}, {1016, u"代理设置", false, true},
                          {1005, u"全部登陆", true, true},  {1006, u"全部退出", true, false}};
    // A child counts as visible only once its window is shown.
    w.dlg.show();
    for (const Case& c : cases) {
        QAbstractButton* b = w.dlg.findChild<QAbstractButton*>(QString::number(c.id));
        ASSERT_NE(b, nullptr) << c.id;
        EXPECT_EQ(b->text(), QString::fromUtf16(c.text));
        EXPECT_EQ(b->isVisible(), c.shown) << c.id;
        EXPECT_EQ(b->isEnabled(), c.enabled) << c.id;
        EXPECT_TRUE(w.dlg.rect().contains(b->geometry())) << c.id;
    }
    EXPECT_EQ(w.dlg.windowTitle(), QStringLiteral("ui_tests"));
    // Equal limits mean the window cannot be resized.
    EXPECT_EQ(w.dlg.minimumSize(), w.dlg.maximumSize());
    EXPECT_FALSE(w.dlg.windowIcon().isNull());
    QTest::mouseClick(w.dlg.findChild<QAbstractButton*>(QStringLiteral("1005")), Qt::LeftButton);
    EXPECT_EQ(w.engine.starts, 1);
}

TEST(MainWindow, TheTitleShowsTheLogoutsProgressUntilTheEngineIsIdle) {
    Window w({u"a", u"b"});
    w.dlg.show();
    // Logging out is possible only while the engine runs, so both flags are set before the
    // command.
    w.engine.isRunning = true;
    w.engine.isBusy = true;
    w.dlg.runCommand(ids::kLogoutAll);
    ASSERT_EQ(w.engine.logouts, 1);
    EXPECT_EQ(w.dlg.windowTitle(), QStringLiteral("ui_tests"));  // the logout thread has not begun

    // The stage in which the engine has stopped running but is still busy logging out. The title
    // follows passed and total in this stage.
    w.engine.isRunning = false;
    w.engine.total = 2000;
    w.engine.passed = 130;
    // The window picks up the numbers from its event loop, so the test waits instead of comparing
    // at once.
    EXPECT_TRUE(
        test::spinUntil([&] { return w.dlg.windowTitle() == QStringLiteral("ui_tests - 全部退出: 130/2000"); }));
    w.engine.passed = 2000;
    EXPECT_TRUE(test::spinUntil([&] { return w.dlg.windowTitle().endsWith(QStringLiteral("2000/2000")); }));
    // With the engine idle the suffix has to disappear by itself, without another command.
    w.engine.isBusy = false;
    w.engine.total = 0;
    EXPECT_TRUE(test::spinUntil([&] { return w.dlg.windowTitle() == QStringLiteral("ui_tests"); }));
}

TEST(MainWindow, DeleteMarkedRowKeepsRowsAndAccountsAligned) {
    Window w({u"a", u"b", u"c", u"d"});
    MessageRecorder boxes;
    w.dlg.accountList().selectItem(1);
    // The recorder answers every question with this value, so false plays a user who declines.
    boxes.answer = false;
    w.dlg.runCommand(ids::kCmdDeleteAccount);
    EXPECT_EQ(w.root->accounts.size(), 4u);

    boxes.answer = true;
    w.dlg.runCommand(ids::kCmdDeleteAccount);
    // One question for each of the two attempts, the declined one included.
    ASSERT_EQ(boxes.messages.size(), 2u);
    EXPECT_EQ(boxes.messages[1].kind, MessageKind::Question);
    EXPECT_EQ(boxes.messages[1].text, QStringLiteral("确认要删除该账号？"));
    EXPECT_EQ(w.accountNames(), (std::vector<std::u16string>{u"a", u"c", u"d"}));
    EXPECT_EQ(w.rowNames(), w.accountNames());
    // The mark is dropped with the row. If it stayed at 1, the next delete would hit c, which has
    // moved up.
    EXPECT_EQ(w.dlg.accountList().selectionMark(), -1);
}

TEST(MainWindow, StoredAccountGetsItsRowMarked) {
    Window w({u"a", u"b"});
    // The account is put into the list first, and accountStored is then told its index. Index 2
    // with two rows present means a new row.
    w.root->accounts.emplace_back();
    w.root->accounts.back().name = u"新";
    w.dlg.accountStored(2);
    EXPECT_EQ(w.rowNames(), w.accountNames());
    EXPECT_EQ(w.dlg.accountList().itemText(2, ids::kColumnState), QStringLiteral("离线"));
    EXPECT_EQ(w.dlg.accountList().selectionMark(), 2);

    w.dlg.accountList().setItemText(0, ids::kColumnState, QString::fromStdU16String(u"在线"));
    w.root->accounts[0].name = u"改";
    // An index that already has a row rewrites that row in place: the name is taken over, the
    // state returns to 离线 and the mark moves there.
    w.dlg.accountStored(0);
    EXPECT_EQ(w.rowNames(), w.accountNames());
    EXPECT_EQ(w.dlg.accountList().itemText(0, ids::kColumnState), QStringLiteral("离线"));
    EXPECT_EQ(w.dlg.accountList().selectionMark(), 0);
}

TEST(MainWindow, ClearList) {
    Window w({u"a", u"b"});
    MessageRecorder boxes;
    boxes.answer = false;
    w.dlg.runCommand(ids::kCmdClearList);
    EXPECT_EQ(w.dlg.accountList().itemCount(), 2);
    boxes.answer = true;
    w.dlg.runCommand(ids::kCmdClearList);
    EXPECT_EQ(boxes.messages.back().text, QStringLiteral("确认要清空列表？"));
    EXPECT_EQ(w.dlg.accountList().itemCount(), 0);
    // The accounts go together with the rows, not just the display.
    EXPECT_TRUE(w.root->accounts.empty());
}

TEST(MainWindow, EditAndDeleteWithoutMarkedRow) {
    Window w({u"a", u"b"});
    MessageRecorder boxes;
    w.dlg.runCommand(ids::kCmdEditAccount);
    w.dlg.runCommand(ids::kCmdDeleteAccount);
    // One hint per command and no question, since there is no row to act on.
    ASSERT_EQ(boxes.messages.size(), 2u);
    EXPECT_EQ(boxes.messages[0].kind, MessageKind::Information);
    EXPECT_EQ(boxes.messages[0].text, QStringLiteral("请先在列表中选中1个账号，再进行编辑操作！"));
    EXPECT_EQ(boxes.messages[1].text, QStringLiteral("请先在列表中选中1个账号，再进行删除操作！"));
    EXPECT_EQ(w.root->accounts.size(), 2u);
    EXPECT_TRUE(w.launcher.calls.empty());

    w.dlg.accountList().selectItem(1);
    w.dlg.runCommand(ids::kCmdEditAccount);
    // The launcher records the call together with the index of the marked row.
    EXPECT_EQ(w.launcher.calls, (std::vector<std::string>{"edit 1"}));
}

TEST(MainWindow, MenuCommandEnabling) {
    // Commands that change accounts or settings or start a login. They are blocked as long as the
    // engine is busy.
    const std::vector<int> idleOnly = {1005,  32799, 32800, 32801, 32802, 32808,
                                       32812, 32814, 32826, 32836, 32901, 32902};
    struct Case {
        bool running;
        bool busy;
    };
    // The third case is a logout in progress: no longer running, still busy. It separates the two
    // flags, which the first two cases set alike.
    for (const Case c : {Case{false, false}, Case{true, true}, Case{false, true}}) {
        Window w({u"a"});
        w.engine.isRunning = c.running;
        w.engine.isBusy = c.busy;
        for (int id : idleOnly) EXPECT_EQ(w.dlg.commandEnabled(id), !c.busy) << id << " running " << c.running;
        // 全部退出 follows running and not busy, so it cannot be given a second time during a logout.
        EXPECT_EQ(w.dlg.commandEnabled(1006), c.running);
        EXPECT_TRUE(w.dlg.commandEnabled(32809));
    }
}

TEST(MainWindow, OpenInBrowserNeedsAnOnlineMarkedRow) {
    Window w({u"a", u"b"});
    EXPECT_FALSE(w.dlg.commandEnabled(ids::kCmdOpenInBrowser));
    w.dlg.accountList().selectItem(0);
    // A marked row is not enough while its account is offline.
    EXPECT_FALSE(w.dlg.commandEnabled(ids::kCmdOpenInBrowser));
    w.engine.online = {0};
    EXPECT_TRUE(w.dlg.commandEnabled(ids::kCmdOpenInBrowser));

    // The built menu asks the window when it is about to show.
    std::unique_ptr<QMenu> menu(buildMenu(ids::kAccountMenu, w.dlg));
    QAction* open = menu->findChild<QAction*>(QStringLiteral("32816"));
    ASSERT_NE(open, nullptr);
    // Already right after building, before any aboutToShow.
    EXPECT_TRUE(open->isEnabled());
    w.engine.online.clear();
    // Emitted by hand, which refreshes the actions without opening a popup that would block the
    // test.
    emit menu->aboutToShow();
    EXPECT_FALSE(open->isEnabled());
}

TEST(MainWindow, CloseRefusedWhileEngineRuns) {
    Window w({u"a"});
    MessageRecorder boxes;
    QSignalSpy closed(&w.dlg, &CTavrelDlg::closed);
    w.dlg.show();
    w.engine.isRunning = true;
    w.engine.isBusy = true;
    // close() returns false when the window refuses, and the closed signal must not be sent in
    // that case.
    EXPECT_FALSE(w.dlg.close());
    EXPECT_TRUE(w.dlg.isVisible());
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0].text, QStringLiteral("请先全部退出！"));
    EXPECT_EQ(closed.count(), 0);

    w.engine.isRunning = false;
    w.engine.isBusy = false;
    EXPECT_TRUE(w.dlg.close());
    EXPECT_EQ(closed.count(), 1);
}

TEST(MainWindow, EscapeAndEnterDoNothing) {
    Window w({u"a"});
    MessageRecorder boxes;
    QSignalSpy closed(&w.dlg, &CTavrelDlg::closed);
    w.dlg.show();
    // The keys are tried on the window, the list and two buttons, because a dialog by default
    // closes on Escape and lets Enter press a button.
    QWidget* targets[] = {&w.dlg, &w.dlg.accountList(), w.dlg.findChild<QAbstractButton*>(QStringLiteral("1014")),
                          w.dlg.findChild<QAbstractButton*>(QStringLiteral("1005"))};
    for (QWidget* target : targets) {
        target->setFocus();
        for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) QTest::keyClick(target, key);
    }
    EXPECT_TRUE(w.dlg.isVisible());
    EXPECT_EQ(closed.count(), 0);
    EXPECT_TRUE(w.launcher.calls.empty());
    // Enter on 1005 would have started the engine, Enter on 1014 would have opened a dialog.
    EXPECT_EQ(w.engine.starts, 0);
    EXPECT_TRUE(boxes.messages.empty());
}

TEST(MainWindow, DoubleClickOpensOnlyOnlineRows) {
    Window w({u"a", u"b", u"c"});
    MessageRecorder boxes;
    // A browser that cannot start: each hand-over shows its failure message.
    w.root->parameter.browserPath = u"/nonexistent/browser";
    w.root->parameter.chatRoomPage = u"http://game.tavrel.test/chat/jhlt.asp";
    w.engine.online = {1};
    w.dlg.show();
    CMyListCtrl& list = w.dlg.accountList();
    for (int row : {0, 1, 2}) {
        QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.model()->index(row, 2)).center());
        // The command is enabled only for a marked online row, so this waits until the mark has
        // followed the double click. After row 1 it has to turn false again for row 2.
        ASSERT_TRUE(test::spinUntil([&] { return w.dlg.commandEnabled(ids::kCmdOpenInBrowser) == (row == 1); }));
        if (row == 1) {
            // Waited for here so that the message of row 1 cannot arrive late and be put down to
            // row 2.
            ASSERT_TRUE(test::spinUntil([&] { return !boxes.messages.empty(); }));
        }
    }
    // A double click below the last row must not open anything either.
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, QPoint(30, list.viewport()->height() - 4));
    QCoreApplication::processEvents();
    // Exactly one message after four double clicks: the one for row 1.
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0].text, QStringLiteral("浏览器打开失败！"));
    EXPECT_TRUE(w.launcher.calls.empty());
}

TEST(MainWindow, TrayCommandsRunTheirDialogs) {
    Window w({u"a"});
    // The order of the ids matches the order of the recorded calls, which ties each id to its
    // dialog.
    for (int id : {32812, 32814, 32836, 32826, 32800}) w.dlg.runCommand(id);
    EXPECT_EQ(w.launcher.calls, (std::vector<std::string>{"idle", "farm", "task", "proxy", "add"}));
    EXPECT_FALSE(w.dlg.trayIconShown());
    w.engine.isRunning = true;
    w.engine.isBusy = true;
    // While busy, the settings and login commands are ignored even when run directly, so the calls
    // stay at five and no start is counted. Only the logout gets through.
    w.dlg.runCommand(32812);
    w.dlg.runCommand(ids::kLoginAll);
    w.dlg.runCommand(ids::kLogoutAll);
    EXPECT_EQ(w.launcher.calls.size(), 5u);
    EXPECT_EQ(w.engine.starts, 0);
    EXPECT_EQ(w.engine.logouts, 1);
}

TEST(MainWindow, MinimiseGoesToTheTrayOnlyWhenThereIsOne) {
    for (bool trayAvailable : {true, false}) {
        // Replaces the desktop's answer, so both outcomes can be tested on any machine.
        TrayIcon::overrideAvailable(trayAvailable);
        Window w({u"a"});
        w.dlg.show();
        w.dlg.setWindowState(Qt::WindowMinimized);
        // Hiding to the tray happens later, from the event loop. Without a tray the condition
        // holds at once and nothing is waited for.
        test::spinUntil([&] { return !trayAvailable || !w.dlg.isVisible(); }, std::chrono::seconds(10));
        EXPECT_EQ(w.dlg.isVisible(), !trayAvailable);
        EXPECT_EQ(w.dlg.trayIconShown(), trayAvailable);
        // Has to bring the window back from both states, hidden in the tray or merely minimised,
        // and take the tray icon away.
        w.dlg.runCommand(ids::kCmdShowWindow);
        EXPECT_TRUE(w.dlg.isVisible());
        EXPECT_FALSE(w.dlg.isMinimized());
        EXPECT_FALSE(w.dlg.trayIconShown());
    }
    // The override is shared by the whole program, so it is cleared for the tests that follow.
    TrayIcon::overrideAvailable(std::nullopt);
}

// 导入账号 / 导出账号: all or nothing, the list redrawn, passwords only when the user agrees.
TEST(MainWindow, ImportAndExportAccountsAsCsv) {
    Window w({u"a", u"b"});
    w.root->accounts[0].password = u"pa";
    MessageRecorder boxes;
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/tavrel-window-csv-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    const auto write = [&](const std::string& text) {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a command reads it.
        std::ofstream(dir / "in.csv", std::ios::binary) << text;
        w.launcher.csvFile = dir / "in.csv";
    };

    write("name,password,room,tasks\nc,pc,r,0\nbad,p,r,99\n");
    w.dlg.runCommand(ids::kCmdImportAccounts);
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_TRUE(
        boxes.messages[0].text.startsWith(QStringLiteral("导入失败，账号列表未改动：\r\n第3行: unknown task id")))
        << boxes.messages[0].text.toStdString();
    EXPECT_EQ(w.accountNames(), (std::vector<std::u16string>{u"a", u"b"}));

    // b already exists and is updated in place, c is new and goes to the end. That gives the order
    // a, b, c and one account counted for each kind.
    write("name,password,room,tasks\nc,pc,r,0\nb,,大厅,\n");
    w.dlg.runCommand(ids::kCmdImportAccounts);
    EXPECT_EQ(boxes.messages.back().text, QStringLiteral("导入完成：新增1个账号，更新1个账号。"));
    EXPECT_EQ(w.accountNames(), (std::vector<std::u16string>{u"a", u"b", u"c"}));
    EXPECT_EQ(w.rowNames(), w.accountNames());
    EXPECT_EQ(w.root->accounts[1].room, u"大厅");

    // Cancelled: nothing asked, nothing written.
    w.launcher.csvFile.clear();
    const std::size_t shown = boxes.messages.size();
    w.dlg.runCommand(ids::kCmdExportAccounts);
    EXPECT_EQ(boxes.messages.size(), shown);

    for (const bool withPasswords : {false, true}) {
        // The answer to the question about passwords. The export takes place either way, and only
        // the content differs.
        boxes.answer = withPasswords;
        w.launcher.csvFile = dir / "out.csv";
        w.dlg.runCommand(ids::kCmdExportAccounts);
        EXPECT_EQ(boxes.messages.back().text, QStringLiteral("已导出3个账号。"));
        std::ifstream in(dir / "out.csv", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The password pa follows the name a only when the user agreed.
        EXPECT_EQ(text.find("a,pa,") != std::string::npos, withPasswords) << text;
        using std::filesystem::perms;
        const perms mode = std::filesystem::status(dir / "out.csv").permissions();
        if (withPasswords) {
            // A file with passwords is readable by its owner alone. The round without passwords
            // has already created out.csv, so this also has to hold when an existing file is
            // replaced.
            EXPECT_EQ(mode & (perms::group_all | perms::others_all), perms::none);
        }
    }

    // Refused while the engine runs.
    w.engine.isBusy = true;
    // Emptied so that a call recorded from here on can only come from the refused import.
    w.launcher.calls.clear();
    w.dlg.runCommand(ids::kCmdImportAccounts);
    EXPECT_TRUE(w.launcher.calls.empty());
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tavrel
