/*
 * Tests CParameterDlg, which loads a CParameter from a CTavrelData, checks the typed values on
 * Save, and then updates both the object and its settings file. The table starts each row from a
 * valid form, applies one change and expects either a full save or a refusal that leaves memory
 * and disk as they were. The other tests cover loading and storing each field, the enabling of
 * optional fields, the browse button and Cancel. The tests share the fixture's settings folder, so
 * leftover files matter between table rows.
 */
#include <QApplication>
#include <QTest>
#include <functional>

#include "dialog_fixture.h"
#include "ui/dialogs/parameter_dialog.h"

namespace tavrel::test {
namespace {

// Kept without a trailing slash on purpose: alone it is refused for lacking a path, while kHost +
// "/" is accepted.
const QString kHost = QStringLiteral("http://jh.example.com");

// A dialog filled with values that pass every check, all options on.
void fillValid(QWidget* d) {
    setText(d, ids::kLoginPage, kHost + "/");
    setText(d, ids::kChatRoomPage, kHost + "/chat/jhlt.asp");
    setText(d, ids::kIcePage, kHost + "/work/ice/icemain.asp");
    setText(d, ids::kMinePage, kHost + "/work/mine/minemain.asp");
    setText(d, ids::kWoodPage, kHost + "/work/famu/famumain.asp");
    setText(d, ids::kIronPage, kHost + "/work/tie/tiemain.asp");
    // The salary page and the command go unchecked while their option is off, so the options are
    // ticked here to make a bad value in those fields count.
    for (int id : {ids::kSelfRescue, ids::kRevive, ids::kSalary, ids::kAfterLogin}) setChecked(d, id, true);
    setText(d, ids::kSelfRescuePage, kHost + "/yamen/closeok.asp");
    setText(d, ids::kRevivePage, kHost + "/yamen/fuhuook.asp");
    setText(d, ids::kSalaryPage, kHost + "/jhmp/moneyok.asp");
    setText(d, ids::kAfterLoginCommand, "/用卡$ 福神卡");
    setText(d, ids::kBrowserPath, "/usr/bin/firefox");
}

// The change runs after fillValid, so the row's outcome comes from that change alone. focusId
// matters only for refused rows.
struct ParameterCase {
    const char* label;
    std::function<void(QWidget*)> change;
    QString message;  // empty: saved
    int focusId;
};

TEST_F(DialogTest, IdleSettingsValidationTable) {
    // The returned function runs later, in the loop, so it holds its own copies of the id and the
    // value.
    auto set = [](int id, QString value) { return [id, value](QWidget* d) { setText(d, id, value); }; };
    // Runs a and then b. Rows use it to break two fields at once, which shows which check comes
    // first, or to switch an option off and spoil its field together.
    auto both = [](std::function<void(QWidget*)> a, std::function<void(QWidget*)> b) {
        return [a, b](QWidget* d) {
            a(d);
            b(d);
        };
    };
    auto uncheck = [](int id) { return [id](QWidget* d) { setChecked(d, id, false); }; };
    const ParameterCase cases[] = {
        {"all valid", [](QWidget*) {}, "", 0},
        {"no path slash", set(ids::kLoginPage, kHost), "登陆页面地址格式不正确，请重新输入！", ids::kLoginPage},
        {"capital scheme", set(ids::kLoginPage, "HTTP://jh.example.com/"), "登陆页面地址格式不正确，请重新输入！",
         ids::kLoginPage},
        {"other scheme", set(ids::kLoginPage, "https://jh.example.com/"), "登陆页面地址格式不正确，请重新输入！",
         ids::kLoginPage},
        {"host without dot", set(ids::kLoginPage, "http://localhost/"), "登陆页面地址格式不正确，请重新输入！",
         ids::kLoginPage},
        {"surrounding spaces removed", set(ids::kLoginPage, "  " + kHost + "/  "), "", 0},
        {"login checked before browser", both(set(ids::kLoginPage, ""), set(ids::kBrowserPath, "")),
         "登陆页面地址格式不正确，请重新输入！", ids::kLoginPage},
        {"chat room", set(ids::kChatRoomPage, "jh.example.com/chat/"), "聊天室页面地址格式不正确，请重新输入！",
         ids::kChatRoomPage},
        {"ice", set(ids::kIcePage, "http://jh.example.com"), "采冰页面地址格式不正确，请重新输入！", ids::kIcePage},
        {"mine", set(ids::kMinePage, ""), "采矿页面地址格式不正确，请重新输入！", ids::kMinePage},
        {"wood", set(ids::kWoodPage, "http://a/b/"), "伐木页面地址格式不正确，请重新输入！", ids::kWoodPage},
        {"iron", set(ids::kIronPage, "ftp://jh.example.com/x/"), "炼铁页面地址格式不正确，请重新输入！",
         ids::kIronPage},
        {"self rescue", set(ids::kSelfRescuePage, "closeok.asp"), "掉线自救页面地址格式不正确，请重新输入！",
         ids::kSelfRescuePage},
        {"revive", set(ids::kRevivePage, ""), "复活页面地址格式不正确，请重新输入！", ids::kRevivePage},
        {"salary", set(ids::kSalaryPage, "http://jh.example.com"), "领取工资页面地址格式不正确，请重新输入！",
         ids::kSalaryPage},
        {"salary off: not checked", both(uncheck(ids::kSalary), set(ids::kSalaryPage, "nonsense")), "", 0},
        {"command of spaces", set(ids::kAfterLoginCommand, "   "), "上线后执行命令不能为空，请重新输入！",
         ids::kAfterLoginCommand},
        {"command off: empty allowed", both(uncheck(ids::kAfterLogin), set(ids::kAfterLoginCommand, "")), "", 0},
        {"browser path required", set(ids::kBrowserPath, ""), "请选择浏览器路径！", ids::kBrowserPath},
    };
    for (const ParameterCase& c : cases) {
        SCOPED_TRACE(c.label);
        CTavrelData fresh;
        fresh.settingsFolder = root->settingsFolder;
        // An accepted row leaves a settings file in the shared folder. Without this removal the
        // file from "all valid" would still be there when "no path slash" expects none.
        std::filesystem::remove(fresh.settingsFile());
        recorder.messages.clear();
        CParameterDlg dialog(nullptr, fresh);
        showAndActivate(&dialog);
        fillValid(&dialog);
        c.change(&dialog);
        click(&dialog, ids::kSaveButton);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(recorder.texts(), QStringList{c.message});
            EXPECT_EQ(dialog.result(), QDialog::Rejected);
            EXPECT_EQ(focused(&dialog), child(&dialog, c.focusId));
            // The refused text is selected whole, so that typing replaces it. For an empty field
            // both sides are empty.
            EXPECT_EQ(edit(&dialog, c.focusId)->selectedText(), edit(&dialog, c.focusId)->text());
            // A refusal must not store the fields that did pass: the object still equals a default
            // CParameter and no file was written.
            EXPECT_EQ(fresh.parameter, CParameter{});
            EXPECT_FALSE(settingsFileExists());
            continue;
        }
        EXPECT_EQ(recorder.texts(), QStringList{"保存成功！"});
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        // For the row with surrounding spaces this also proves the trimming, since the expected
        // address has none.
        EXPECT_EQ(fresh.parameter.loginPage, u(kHost + "/"));
        // An option that is off still stores its text: the "salary off" row keeps "nonsense".
        EXPECT_EQ(fresh.parameter.salaryPage, u(text(&dialog, ids::kSalaryPage)));
        ASSERT_TRUE(settingsFileExists());
        // Compares what was read back from disk with the object in memory, so a field missing from
        // the file shows up here.
        EXPECT_EQ(reload()->parameter, fresh.parameter);
    }
}

TEST_F(DialogTest, IdleSettingsLoadEnableAndStoreEveryField) {
    // Filled by position. The flags 0, 1, 0, 1 belong to self rescue, revive, salary and after
    // login, in that order. The texts all differ, so two swapped fields would be noticed, and "s"
    // and "m" can stand in for addresses because their options are off.
    root->parameter = CParameter{u"http://a.b/",
                                 u"http://a.b/chat/jhlt.asp",
                                 0,
                                 1,
                                 0,
                                 1,
                                 u"s",
                                 u"http://a.b/r/",
                                 u"m",
                                 u"/cmd",
                                 u"http://a.b/1/",
                                 u"http://a.b/2/",
                                 u"http://a.b/3/",
                                 u"http://a.b/4/",
                                 u"C:\\browser.exe"};
    CParameterDlg dialog(nullptr, *root);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("挂机设置"));
    EXPECT_EQ(text(&dialog, ids::kRevivePage), QStringLiteral("http://a.b/r/"));
    EXPECT_FALSE(child(&dialog, ids::kSelfRescuePage)->isEnabled());
    EXPECT_TRUE(child(&dialog, ids::kRevivePage)->isEnabled());
    EXPECT_FALSE(child(&dialog, ids::kSalaryPage)->isEnabled());
    EXPECT_TRUE(child(&dialog, ids::kAfterLoginCommand)->isEnabled());
    click(&dialog, ids::kSalary);
    EXPECT_TRUE(child(&dialog, ids::kSalaryPage)->isEnabled());
    // The second click also puts the flag back to 0. Left on, the save below would refuse "m" as a
    // salary page.
    click(&dialog, ids::kSalary);
    EXPECT_FALSE(child(&dialog, ids::kSalaryPage)->isEnabled());
    EXPECT_TRUE(edit(&dialog, ids::kLoginPage)->placeholderText().startsWith(QStringLiteral("例：http://")));
    EXPECT_TRUE(edit(&dialog, ids::kIcePage)->placeholderText().endsWith(QStringLiteral("/work/ice/icemain.asp")));
    EXPECT_EQ(edit(&dialog, ids::kAfterLoginCommand)->placeholderText(),
              QStringLiteral("例：“/使用$ 极品灵芝草|10” 或 “/用卡$ 福神卡”"));

    click(&dialog, ids::kSaveButton);
    // Written out again instead of copied from root, because the dialog works on root itself and a
    // copy taken after the save would hide a changed field.
    const CParameter expected{u"http://a.b/",
                              u"http://a.b/chat/jhlt.asp",
                              0,
                              1,
                              0,
                              1,
                              u"s",
                              u"http://a.b/r/",
                              u"m",
                              u"/cmd",
                              u"http://a.b/1/",
                              u"http://a.b/2/",
                              u"http://a.b/3/",
                              u"http://a.b/4/",
                              u"C:\\browser.exe"};
    EXPECT_EQ(root->parameter, expected);
    EXPECT_EQ(reload()->parameter, expected);
}

TEST_F(DialogTest, IdleSettingsBrowseAndCancel) {
    CParameterDlg dialog(nullptr, *root);
    showAndActivate(&dialog);
    // The chooser is not tied to this dialog, so the one returned here is put back below before
    // later tests can meet the replacement.
    const FileChooser previous = setFileChooser([](QWidget*) { return QStringLiteral("/opt/browser/run"); });
    // The button has no id of its own: its object name is the path field's id followed by
    // "browse".
    QTest::mouseClick(dialog.findChild<QWidget*>(QString::number(ids::kBrowserPath) + QStringLiteral("browse")),
                      Qt::LeftButton);
    setFileChooser([](QWidget*) { return QString(); });  // a cancelled chooser leaves the path alone
    QTest::mouseClick(dialog.findChild<QWidget*>(QString::number(ids::kBrowserPath) + QStringLiteral("browse")),
                      Qt::LeftButton);
    setFileChooser(previous);
    EXPECT_EQ(text(&dialog, ids::kBrowserPath), QStringLiteral("/opt/browser/run"));
    setText(&dialog, ids::kLoginPage, "http://x.y/");
    click(&dialog, ids::kCancelButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // Both the chosen browser path and the typed login page are dropped, and no file appears.
    EXPECT_EQ(root->parameter, CParameter{});
    EXPECT_FALSE(settingsFileExists());
    EXPECT_TRUE(recorder.messages.empty());
}

}  // namespace
}  // namespace tavrel::test
