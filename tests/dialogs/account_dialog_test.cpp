/*
 * Drives the account dialog through its widgets and checks what it shows, refuses and stores in
 * the data it was given. An index of -1 opens it for a new account, another number for the account
 * at that place. Each test fills the fields, presses a button and then compares the recorded
 * message texts, the focus and the account list. The checked task ids are read through static
 * functions of CCheckComboBox, so ids left by one dialog can be seen by the next one unless it
 * resets them.
 */
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "dialog_fixture.h"
#include "ui/dialogs/account_dialog.h"
#include "ui/dialogs/check_combo_box.h"
#include "ui/dialogs/layout_dialog.h"

namespace tavrel::test {
namespace {

class AccountDialogTest : public DialogTest {
protected:
    // alice has a built-in task (1), the custom task 7, and garden and herb farm layouts but no
    // pig farm one, so carried values can be told from defaults. bob has a name and password alone
    // and serves as the duplicate and as the plain account to edit.
    AccountDialogTest() {
        root->tasks.push_back(
            CTask{.name = u"照顾孩子",
                  .roundInterval = u"5",
                  .nodes = {CNode{.content = u"hi", .interval = u"1", .count = u"1", .type = 1, .target = u"大家"}},
                  .id = 7});
        root->accounts.push_back(CAcc{.name = u"alice",
                                      .password = u"pw",
                                      .room = u"江湖客栈",
                                      .taskIds = {1, 7},
                                      .customGarden = 1,
                                      .gardenLayout = TextList(25, u"1"),
                                      .customHerbFarm = 1,
                                      .herbFarmLayout = TextList(25, u"2")});
        root->accounts.push_back(CAcc{.name = u"bob", .password = u"pw2"});
    }
};

// One row of input and its expected outcome. focusId is looked at when a message is expected,
// storedName when the account is stored.
struct AccountCase {
    const char* label;
    int editIndex;
    QString name;
    QString password;
    QString message;  // empty: saved
    int focusId;
    std::u16string storedName;
    QString room = {};
};

TEST_F(AccountDialogTest, ValidationTable) {
    // The name is trimmed, ideographic spaces included, before the empty and duplicate checks,
    // while a password is stored as typed, so two spaces pass. The duplicate check minds case and
    // leaves out the account being edited: alice may keep her name at index 0 but not take bob's.
    // The control character message also covers invisible formatting characters such as U+200D and
    // U+2028, not just codes like tab and escape.
    const AccountCase cases[] = {
        {"empty name", -1, "", "x", "账号不能为空，请重新输入！", ids::kAccountName, u""},
        {"name of spaces", -1, "   ", "x", "账号不能为空，请重新输入！", ids::kAccountName, u""},
        {"empty password", -1, "carol", "", "密码不能为空，请重新输入！", ids::kAccountPassword, u""},
        {"password of spaces kept as typed", -1, "carol", "  ", "", 0, u"carol"},
        {"duplicate after trimming", -1, " alice ", "x", "该账号已经存在，请重新输入！", ids::kAccountName, u""},
        {"case matters", -1, "Alice", "x", "", 0, u"Alice"},
        {"name trimmed", -1, "  carol  ", "x", "", 0, u"carol"},
        {"edit keeps own name", 0, "alice", "x", "", 0, u"alice"},
        {"edit to another name", 0, "bob", "x", "该账号已经存在，请重新输入！", ids::kAccountName, u""},
        {"edit checks name before password", 1, "", "", "账号不能为空，请重新输入！", ids::kAccountName, u""},
        {"tab in name", -1, "car\tol", "x", "账号不能包含控制字符（换行、制表符等），请重新输入！", ids::kAccountName,
         u""},
        {"escape in name", -1, "car\x1bol", "x", "账号不能包含控制字符（换行、制表符等），请重新输入！",
         ids::kAccountName, u""},
        {"next-line control in name", -1, "car\u0085ol", "x", "账号不能包含控制字符（换行、制表符等），请重新输入！",
         ids::kAccountName, u""},
        {"line separator in name", -1, "car\u2028ol", "x", "账号不能包含控制字符（换行、制表符等），请重新输入！",
         ids::kAccountName, u""},
        {"right-to-left override in name", -1, "\u202ecarol", "x",
         "账号不能包含控制字符（换行、制表符等），请重新输入！", ids::kAccountName, u""},
        {"zero-width joiner in name", -1, "car\u200dol", "x", "账号不能包含控制字符（换行、制表符等），请重新输入！",
         ids::kAccountName, u""},
        {"soft hyphen in name", -1, "ok\u00adname", "x", "账号不能包含控制字符（换行、制表符等），请重新输入！",
         ids::kAccountName, u""},
        {"Hangul filler as a name", -1, "\u3164", "x", "账号不能包含控制字符（换行、制表符等），请重新输入！",
         ids::kAccountName, u""},
        {"tag in name", -1, "ok\U000E0041", "x", "账号不能包含控制字符（换行、制表符等），请重新输入！",
         ids::kAccountName, u""},
        {"ideographic spaces trimmed", -1, "\u3000carol\u3000", "x", "", 0, u"carol"},
        {"escape in password", -1, "carol", "p\x1bw", "密码不能包含控制字符（换行、制表符等），请重新输入！",
         ids::kAccountPassword, u""},
        {"escape in room", -1, "carol", "x", "挂机房间不能包含控制字符（换行、制表符等），请重新输入！",
         ids::kAccountRoom, u"", "\x1b[2J客栈"},
        {"isolate in room", -1, "carol", "x", "挂机房间不能包含控制字符（换行、制表符等），请重新输入！",
         ids::kAccountRoom, u"", "\u2067客栈\u2069"},
        {"ordinary room", -1, "carol", "x", "", 0, u"carol", "江湖客栈 2"},
    };
    for (const AccountCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Each row works on its own copy. Several rows store "carol", and on shared data the
        // second of them would be refused as a duplicate.
        CTavrelData fresh;
        fresh.tasks = root->tasks;
        fresh.accounts = root->accounts;
        recorder.messages.clear();
        CAccDlg dialog(nullptr, fresh, c.editIndex);
        // Qt gives keyboard focus to widgets of the active window, so the focus check below
        // depends on this.
        showAndActivate(&dialog);
        setText(&dialog, ids::kAccountName, c.name);
        setText(&dialog, ids::kAccountPassword, c.password);
        setText(&dialog, ids::kAccountRoom, c.room);
        click(&dialog, ids::kOkButton);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(recorder.texts(), QStringList{c.message});
            EXPECT_TRUE(dialog.isVisible());
            // result() is Rejected from the start, so it is the visible window above that proves
            // the dialog stayed open.
            EXPECT_EQ(dialog.result(), QDialog::Rejected);
            EXPECT_EQ(focused(&dialog), child(&dialog, c.focusId));
            // The duplicate messages start with these characters. The offending name is then
            // selected just as it was typed, outer spaces included, as with " alice ".
            if (c.message.startsWith(QStringLiteral("该账号"))) {
                EXPECT_EQ(edit(&dialog, ids::kAccountName)->selectedText(), c.name);
            }
            EXPECT_EQ(fresh.accounts.size(), root->accounts.size());
            EXPECT_EQ(fresh.accounts[0].name, u"alice");
            continue;
        }
        EXPECT_TRUE(recorder.messages.empty());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        // A new account is appended, so its index is the old size, 2; an edit keeps its place.
        const std::size_t index = c.editIndex >= 0 ? static_cast<std::size_t>(c.editIndex) : root->accounts.size();
        ASSERT_EQ(dialog.storedIndex(), static_cast<int>(index));
        ASSERT_LT(index, fresh.accounts.size());
        EXPECT_EQ(fresh.accounts[index].name, c.storedName);
        EXPECT_EQ(fresh.accounts[index].password, u(c.password));
        EXPECT_EQ(fresh.accounts[index].room, u(c.room));
    }
    EXPECT_FALSE(settingsFileExists()) << "the account dialog does not write the file";
}

TEST_F(AccountDialogTest, AddStoresTasksAscendingWithSummary) {
    CAccDlg dialog(nullptr, *root, -1);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("增加账号"));
    // Without the reset, ids checked in an earlier dialog would show up as tasks of the new
    // account.
    EXPECT_TRUE(CCheckComboBox::checkedIds().empty()) << "opening in add mode resets the checked ids";
    auto* combo = child<CCheckComboBox>(&dialog, ids::kAccountTasks);
    // Seven built-in tasks fill rows 0 to 6, and the fixture's custom task follows in row 7.
    ASSERT_EQ(combo->count(), 8);
    EXPECT_EQ(combo->itemText(7), QStringLiteral("照顾孩子"));
    EXPECT_EQ(combo->itemData(7).toInt(), 7);
    setText(&dialog, ids::kAccountName, "carol");
    setText(&dialog, ids::kAccountPassword, "secret");
    setText(&dialog, ids::kAccountRoom, "桃花岛");
    // Checked in the order 7, 3, 0, so the ascending list expected below shows that storing sorts
    // the ids.
    combo->toggleRow(7);
    combo->toggleRow(3);  // 炼铁
    combo->toggleRow(0);  // 采冰
    EXPECT_EQ(combo->text(), QStringLiteral("采冰; 炼铁; 照顾孩子"));
    click(&dialog, ids::kOkButton);
    ASSERT_EQ(root->accounts.size(), 3u);
    const CAcc& carol = root->accounts[2];
    EXPECT_EQ(carol.taskIds, (std::vector<int>{0, 3, 7}));
    EXPECT_EQ(carol.room, u"桃花岛");
    // The summary is built when the account is stored, from its task ids and the names in the task
    // list.
    EXPECT_EQ(carol.summary, buildSummary(carol, root->tasks));
    EXPECT_NE(carol.summary.find(u"照顾孩子"), std::u16string::npos);
    EXPECT_TRUE(carol.gardenLayout.empty());
    EXPECT_EQ(carol.customGarden, 0);
}

TEST_F(AccountDialogTest, EditShowsTheAccountAndCarriesLayoutsThrough) {
    // Leftovers from another dialog. They must give way to alice's own ids, 1 and 7.
    CCheckComboBox::setCheckedIds({5, 6});
    CAccDlg dialog(nullptr, *root, 0);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("编辑账号"));
    EXPECT_EQ(text(&dialog, ids::kAccountName), QStringLiteral("alice"));
    EXPECT_EQ(text(&dialog, ids::kAccountPassword), QStringLiteral("pw"));
    EXPECT_EQ(text(&dialog, ids::kAccountRoom), QStringLiteral("江湖客栈"));
    EXPECT_EQ(CCheckComboBox::checkedIds(), (std::vector<int>{1, 7}));
    // isHidden() tells that a widget was hidden explicitly. isVisible() would be false for the
    // whole form here, as the dialog is not shown in this test.
    for (int id : {ids::kCustomGarden, ids::kGardenLayoutButton, ids::kCustomPigFarm, ids::kPigFarmLayoutButton,
                   ids::kCustomHerbFarm, ids::kHerbFarmLayoutButton})
        EXPECT_TRUE(child(&dialog, id)->isHidden()) << id;
    // Though hidden, the layout controls still carry the account's state: a button is enabled when
    // its custom flag is set, so garden is and pig farm is not.
    EXPECT_TRUE(isChecked(&dialog, ids::kCustomGarden));
    EXPECT_TRUE(child(&dialog, ids::kGardenLayoutButton)->isEnabled());
    EXPECT_FALSE(child(&dialog, ids::kPigFarmLayoutButton)->isEnabled());
    // An empty room is allowed. It is also the one field changed, so what is compared below must
    // have passed through the dialog untouched.
    setText(&dialog, ids::kAccountRoom, "");
    click(&dialog, ids::kOkButton);
    const CAcc& alice = root->accounts[0];
    EXPECT_EQ(alice.customGarden, 1);
    EXPECT_EQ(alice.gardenLayout, TextList(25, u"1"));
    EXPECT_EQ(alice.customPigFarm, 0);
    EXPECT_TRUE(alice.pigFarmLayout.empty());
    EXPECT_EQ(alice.customHerbFarm, 1);
    EXPECT_EQ(alice.herbFarmLayout, TextList(25, u"2"));
    EXPECT_EQ(alice.taskIds, (std::vector<int>{1, 7}));
    EXPECT_EQ(alice.room, u"");
    // Each task has a line of its own, the later ones indented under the first, and an empty room
    // keeps its label.
    EXPECT_EQ(alice.summary, u"账号姓名：alice\r\n挂机房间：\r\n挂机任务：采矿\r\n                  照顾孩子");
}

TEST_F(AccountDialogTest, CancelChangesNothing) {
    CAccDlg dialog(nullptr, *root, 1);
    showAndActivate(&dialog);
    setText(&dialog, ids::kAccountName, "zed");
    // This changes the shared checked ids, not bob's account, whose task list must still be empty
    // after cancel.
    child<CCheckComboBox>(&dialog, ids::kAccountTasks)->toggleRow(2);
    click(&dialog, ids::kCancelButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(root->accounts[1].name, u"bob");
    EXPECT_TRUE(root->accounts[1].taskIds.empty());
    EXPECT_TRUE(recorder.messages.empty());
    EXPECT_FALSE(settingsFileExists());
}

TEST_F(AccountDialogTest, PasswordIsMaskedUnlessShown) {
    CAccDlg dialog(nullptr, *root, 0);
    showAndActivate(&dialog);
    QLineEdit* password = edit(&dialog, ids::kAccountPassword);
    EXPECT_FALSE(isChecked(&dialog, ids::kShowPassword));
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(password->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, password), 0x25CF);
    // Focus is put elsewhere first, so that finding it in the password field afterwards proves
    // that the check box moved it there.
    edit(&dialog, ids::kAccountName)->setFocus();
    click(&dialog, ids::kShowPassword);
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(focused(&dialog), password);
    click(&dialog, ids::kShowPassword);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
}

TEST_F(AccountDialogTest, RoomPromptAndTabOrder) {
    CAccDlg dialog(nullptr, *root, -1);
    EXPECT_EQ(edit(&dialog, ids::kAccountRoom)->placeholderText(), QStringLiteral("江湖客栈"));
    showAndActivate(&dialog);
    edit(&dialog, ids::kAccountName)->setFocus();
    QStringList order;
    for (int k = 0; k < 6; ++k) {
        // Recorded before each Tab, so six rounds give the starting field and the five stops after
        // it. The hidden layout controls must not appear among them.
        order << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(order, objectNames({ids::kAccountName, ids::kAccountPassword, ids::kShowPassword, ids::kAccountRoom,
                                  ids::kAccountTasks, ids::kOkButton}));
}

TEST_F(AccountDialogTest, LayoutButtonEditsTheWorkingCopyOnly) {
    CAccDlg dialog(nullptr, *root, 0);
    // The hidden 设置 button still opens the layout dialog on the dialog's copy.
    QTimer::singleShot(0, [] {
        auto* layout = qobject_cast<CFPYLayoutDlg*>(QApplication::activeModalWidget());
        // ASSERT_NE leaves this function alone, not the test, and keeps the lines below from using
        // a null pointer.
        ASSERT_NE(layout, nullptr);
        EXPECT_EQ(layout->windowTitle(), QStringLiteral("自定义花园布局"));
        EXPECT_EQ(text(layout, ids::kLayoutBlockFirst), QStringLiteral("1"));
        setText(layout, ids::kSetAllValue, "4");
        click(layout, ids::kSetAllButton);
        click(layout, ids::kOkButton);
    });
    // The timer has to be set before this click: its function runs in the event loop of the modal
    // layout dialog and closes it, after which the click returns.
    child<QPushButton>(&dialog, ids::kGardenLayoutButton)->click();
    EXPECT_EQ(root->accounts[0].gardenLayout, TextList(25, u"1")) << "not stored before 确定";
    // The layout reaches the account in two steps: the layout dialog's own button changed the
    // account dialog's copy, and this one stores it.
    click(&dialog, ids::kOkButton);
    EXPECT_EQ(root->accounts[0].gardenLayout, TextList(25, u"4"));
}

}  // namespace
}  // namespace tavrel::test
