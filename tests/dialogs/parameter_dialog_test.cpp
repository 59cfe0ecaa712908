#include <QApplication>
#include <QTest>
#include <functional>

#include "dialog_fixture.h"
#include "ui/dialogs/parameter_dialog.h"

namespace tavrel::test {
namespace {

const QString kHost = QStringLiteral("http://jh.example.com");

// A dialog filled with values that pass every check, all options on.
void fillValid(QWidget* d) {
    setText(d, 1007, kHost + "/");
    setText(d, 1017, kHost + "/chat/jhlt.asp");
    setText(d, 1021, kHost + "/work/ice/icemain.asp");
    setText(d, 1023, kHost + "/work/mine/minemain.asp");
    setText(d, 1025, kHost + "/work/famu/famumain.asp");
    setText(d, 1027, kHost + "/work/tie/tiemain.asp");
    for (int id : {1009, 1010, 1011, 1012}) setChecked(d, id, true);
    setText(d, 1013, kHost + "/yamen/closeok.asp");
    setText(d, 1014, kHost + "/yamen/fuhuook.asp");
    setText(d, 1015, kHost + "/jhmp/moneyok.asp");
    setText(d, 1016, "/用卡$ 福神卡");
    setText(d, 1020, "/usr/bin/firefox");
}

struct ParameterCase {
    const char* label;
    std::function<void(QWidget*)> change;
    QString message;  // empty: saved
    int focusId;
};

TEST_F(DialogTest, IdleSettingsValidationTable) {
    auto set = [](int id, QString value) { return [id, value](QWidget* d) { setText(d, id, value); }; };
    auto both = [](std::function<void(QWidget*)> a, std::function<void(QWidget*)> b) {
        return [a, b](QWidget* d) { a(d); b(d); };
    };
    auto uncheck = [](int id) { return [id](QWidget* d) { setChecked(d, id, false); }; };
    const ParameterCase cases[] = {
        {"all valid", [](QWidget*) {}, "", 0},
        {"no path slash", set(1007, kHost), "登陆页面地址格式不正确，请重新输入！", 1007},
        {"capital scheme", set(1007, "HTTP://jh.example.com/"), "登陆页面地址格式不正确，请重新输入！", 1007},
        {"other scheme", set(1007, "https://jh.example.com/"), "登陆页面地址格式不正确，请重新输入！", 1007},
        {"host without dot", set(1007, "http://localhost/"), "登陆页面地址格式不正确，请重新输入！", 1007},
        {"surrounding spaces removed", set(1007, "  " + kHost + "/  "), "", 0},
        {"login checked before browser", both(set(1007, ""), set(1020, "")), "登陆页面地址格式不正确，请重新输入！", 1007},
        {"chat room", set(1017, "jh.example.com/chat/"), "聊天室页面地址格式不正确，请重新输入！", 1017},
        {"ice", set(1021, "http://jh.example.com"), "采冰页面地址格式不正确，请重新输入！", 1021},
        {"mine", set(1023, ""), "采矿页面地址格式不正确，请重新输入！", 1023},
        {"wood", set(1025, "http://a/b/"), "伐木页面地址格式不正确，请重新输入！", 1025},
        {"iron", set(1027, "ftp://jh.example.com/x/"), "炼铁页面地址格式不正确，请重新输入！", 1027},
        {"self rescue", set(1013, "closeok.asp"), "掉线自救页面地址格式不正确，请重新输入！", 1013},
        {"revive", set(1014, ""), "复活页面地址格式不正确，请重新输入！", 1014},
        {"salary", set(1015, "http://jh.example.com"), "领取工资页面地址格式不正确，请重新输入！", 1015},
        {"salary off: not checked", both(uncheck(1011), set(1015, "nonsense")), "", 0},
        {"command of spaces", set(1016, "   "), "上线后执行命令不能为空，请重新输入！", 1016},
        {"command off: empty allowed", both(uncheck(1012), set(1016, "")), "", 0},
        {"browser path required", set(1020, ""), "请选择浏览器路径！", 1020},
    };
    for (const ParameterCase& c : cases) {
        SCOPED_TRACE(c.label);
        CTavrelData fresh;
        fresh.settingsFolder = root->settingsFolder;
        std::filesystem::remove(fresh.settingsFile());
        recorder.messages.clear();
        CParameterDlg dialog(nullptr, fresh);
        showAndActivate(&dialog);
        fillValid(&dialog);
        c.change(&dialog);
        click(&dialog, 1004);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(recorder.texts(), QStringList{c.message});
            EXPECT_EQ(dialog.result(), QDialog::Rejected);
            EXPECT_EQ(focused(&dialog), child(&dialog, c.focusId));
            EXPECT_EQ(edit(&dialog, c.focusId)->selectedText(), edit(&dialog, c.focusId)->text());
            EXPECT_EQ(fresh.parameter, CParameter());
            EXPECT_FALSE(settingsFileExists());
            continue;
        }
        EXPECT_EQ(recorder.texts(), QStringList{"保存成功！"});
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(fresh.parameter.loginPage, u(kHost + "/"));
        EXPECT_EQ(fresh.parameter.salaryPage, u(text(&dialog, 1015)));
        ASSERT_TRUE(settingsFileExists());
        EXPECT_EQ(reload()->parameter, fresh.parameter);
    }
}

TEST_F(DialogTest, IdleSettingsLoadEnableAndStoreEveryField) {
    root->parameter = CParameter(u"http://a.b/", u"http://a.b/chat/jhlt.asp", 0, 1, 0, 1, u"s", u"http://a.b/r/",
                                 u"m", u"/cmd", u"http://a.b/1/", u"http://a.b/2/", u"http://a.b/3/",
                                 u"http://a.b/4/", u"C:\\browser.exe");
    CParameterDlg dialog(nullptr, *root);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("挂机设置"));
    EXPECT_EQ(text(&dialog, 1014), QStringLiteral("http://a.b/r/"));
    EXPECT_FALSE(child(&dialog, 1013)->isEnabled());
    EXPECT_TRUE(child(&dialog, 1014)->isEnabled());
    EXPECT_FALSE(child(&dialog, 1015)->isEnabled());
    EXPECT_TRUE(child(&dialog, 1016)->isEnabled());
    click(&dialog, 1011);
    EXPECT_TRUE(child(&dialog, 1015)->isEnabled());
    click(&dialog, 1011);
    EXPECT_FALSE(child(&dialog, 1015)->isEnabled());
    EXPECT_TRUE(edit(&dialog, 1007)->placeholderText().startsWith(QStringLiteral("例：http://")));
    EXPECT_TRUE(edit(&dialog, 1021)->placeholderText().endsWith(QStringLiteral("/work/ice/icemain.asp")));
    EXPECT_EQ(edit(&dialog, 1016)->placeholderText(), QStringLiteral("例：“/使用$ 极品灵芝草|10” 或 “/用卡$ 福神卡”"));

    click(&dialog, 1004);
    const CParameter expected(u"http://a.b/", u"http://a.b/chat/jhlt.asp", 0, 1, 0, 1, u"s", u"http://a.b/r/", u"m",
                              u"/cmd", u"http://a.b/1/", u"http://a.b/2/", u"http://a.b/3/", u"http://a.b/4/",
                              u"C:\\browser.exe");
    EXPECT_EQ(root->parameter, expected);
    EXPECT_EQ(reload()->parameter, expected);
}

TEST_F(DialogTest, IdleSettingsBrowseAndCancel) {
    CParameterDlg dialog(nullptr, *root);
    showAndActivate(&dialog);
    const FileChooser previous = setFileChooser([](QWidget*) { return QStringLiteral("/opt/browser/run"); });
    QTest::mouseClick(dialog.findChild<QWidget*>(QStringLiteral("1020browse")), Qt::LeftButton);
    setFileChooser([](QWidget*) { return QString(); });  // a cancelled chooser leaves the path alone
    QTest::mouseClick(dialog.findChild<QWidget*>(QStringLiteral("1020browse")), Qt::LeftButton);
    setFileChooser(previous);
    EXPECT_EQ(text(&dialog, 1020), QStringLiteral("/opt/browser/run"));
    setText(&dialog, 1007, "http://x.y/");
    click(&dialog, 1019);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(root->parameter, CParameter());
    EXPECT_FALSE(settingsFileExists());
    EXPECT_TRUE(recorder.messages.empty());
}

}  // namespace
}  // namespace tavrel::test
