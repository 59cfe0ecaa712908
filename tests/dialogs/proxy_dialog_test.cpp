/*
 * Tests the two proxy windows: CProxyDlg, which takes one address and can try it out, and
 * CProxySettingDlg, which holds the list, the count per address and the run choices. The first
 * part feeds CProxyDlg directly with rows and a tester. The second works the list window through
 * its menu commands and answers the CProxyDlg each add or edit opens from a queued timer. List
 * changes reach the CTavrelData only on Save, while the run choices go to a file of their own, so
 * the tests compare widgets, object and both files.
 */
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "common/loopback_server.h"
#include "dialog_fixture.h"
#include "ui/dialogs/dialog_list.h"
#include "settings/run_choices.h"
#include "ui/dialogs/proxy_dialog.h"

namespace tavrel::test {
namespace {

// Shared by Save and the Test button, which refuse a malformed address with the same text.
const QString kFormatMessage = QStringLiteral("代理IP格式错误，请重新输入！\r\n例：127.0.0.1:8080");

// rows is the list as it stands before the entry. markedRow is the row being edited, or -1 when a
// new proxy is added, and stored is what proxyText() must return after acceptance.
struct ProxyCase {
    const char* label;
    int editMode;
    QStringList rows;
    int markedRow;
    QString typed;
    QString message;  // empty: accepted
    QString stored;
};

TEST_F(DialogTest, ProxyEntryValidationTable) {
    const QStringList five = {"1.1.1.1:80", "2.2.2.2:80", "3.3.3.3:80", "4.4.4.4:80", "5.5.5.5:80"};
    const ProxyCase cases[] = {
        {"plain", 0, {}, -1, "10.0.0.1:3128", "", "10.0.0.1:3128"},
        {"trimmed", 0, {}, -1, "  10.0.0.1:3128 ", "", "10.0.0.1:3128"},
        {"no port", 0, {}, -1, "10.0.0.1", kFormatMessage, ""},
        {"three numbers", 0, {}, -1, "10.0.1:80", kFormatMessage, ""},
        {"words", 0, {}, -1, "localhost:80", kFormatMessage, ""},
        {"letters for dots", 0, {}, -1, "10x0y0z1:80", "", "10x0y0z1:80"},
        {"found inside other text", 0, {}, -1, "proxy 10.0.0.1:80 fast", "", "proxy 10.0.0.1:80 fast"},
        {"duplicate after trimming", 0, {"10.0.0.1:80"}, -1, " 10.0.0.1:80 ", "该代理已经存在，请重新输入！", ""},
        {"sixth proxy", 0, five, -1, "6.6.6.6:80", "代理数量最多允许设置5个，增加失败！", ""},
        {"sixth proxy refused before the format check", 0, five, -1, "junk", "代理数量最多允许设置5个，增加失败！", ""},
        {"edit with five rows", 1, five, 2, "7.7.7.7:80", "", "7.7.7.7:80"},
        {"edit keeps its own text", 1, five, 2, "3.3.3.3:80", "", "3.3.3.3:80"},
        {"edit to another row's text", 1, five, 2, "4.4.4.4:80", "该代理已经存在，请重新输入！", ""},
    };
    for (const ProxyCase& c : cases) {
        SCOPED_TRACE(c.label);
        recorder.messages.clear();
        // No tester is needed, because these rows never press the Test button.
        CProxyDlg dialog(nullptr, c.editMode, c.rows, c.markedRow, nullptr);
        showAndActivate(&dialog);
        EXPECT_EQ(dialog.windowTitle(), c.editMode == 1 ? QStringLiteral("编辑代理") : QStringLiteral("增加代理"));
        if (c.editMode == 1) {
            // Guarded by the mode because add rows carry a markedRow of -1, which would index
            // outside the list.
            EXPECT_EQ(text(&dialog, ids::kProxyAddress), c.rows[c.markedRow]);
        }
        setText(&dialog, ids::kProxyAddress, c.typed);
        click(&dialog, ids::kSaveButton);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(recorder.texts(), QStringList{c.message});
            EXPECT_EQ(dialog.result(), QDialog::Rejected);
            // The limit message is not about the typed text, so focus and selection are checked
            // only for the other refusals.
            if (!c.message.startsWith(QStringLiteral("代理数量"))) {
                EXPECT_EQ(focused(&dialog), child(&dialog, ids::kProxyAddress));
                EXPECT_EQ(edit(&dialog, ids::kProxyAddress)->selectedText(), c.typed.trimmed());
            }
            continue;
        }
        EXPECT_TRUE(recorder.messages.empty());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.proxyText(), c.stored);
    }
}

TEST_F(DialogTest, ProxyTestShowsTheStatusInItsColour) {
    // Atomic so that the count holds if the tester runs on another thread. Both variables are
    // captured by reference and declared before the dialog, so they outlive it.
    std::atomic<int> calls{0};
    std::u16string tested;
    ProxyTester tester = [&](std::u16string_view proxy) {
        ++calls;
        tested = std::u16string(proxy);
        return ProxyTestResult{u"连接成功 耗时：100ms 速度：非常快", 0x006400, 100};
    };
    CProxyDlg dialog(nullptr, 0, {}, -1, tester);
    showAndActivate(&dialog);
    auto* status = child<QLabel>(&dialog, ids::kProxyStatus);
    EXPECT_EQ(status->text(), QString());
    EXPECT_TRUE(edit(&dialog, ids::kProxyAddress)->placeholderText().startsWith(QStringLiteral("例:")));

    setText(&dialog, ids::kProxyAddress, "nothing");
    click(&dialog, ids::kProxyTestButton);
    EXPECT_EQ(recorder.texts(), QStringList{kFormatMessage});
    // A malformed address is stopped before the tester is called.
    EXPECT_EQ(calls.load(), 0);

    setText(&dialog, ids::kProxyAddress, " 10.0.0.1:3128 ");
    click(&dialog, ids::kProxyTestButton);
    // The click returns while the test is still pending. The result arrives through the event
    // loop, which QTRY_COMPARE keeps running while it waits.
    EXPECT_EQ(status->text(), QStringLiteral("连接中..."));
    EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor(25, 25, 112));
    QTRY_COMPARE(status->text(), QStringLiteral("连接成功 耗时：100ms 速度：非常快"));
    // The tester's colour is 0xRRGGBB: 0x006400 has 0x64 = 100 in the green byte, hence (0, 100,
    // 0).
    EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor(0, 100, 0));
    EXPECT_EQ(calls.load(), 1);
    // Read only now, after the label shows the result, because tested is a plain string with no
    // locking. Save would have trimmed these spaces.
    EXPECT_EQ(tested, u" 10.0.0.1:3128 ") << "the test takes the text as typed";

    tester = [](std::u16string_view) { return ProxyTestResult{u"连接超时！", 0xEE0000, 0}; };
    CProxyDlg failing(nullptr, 0, {}, -1, tester);
    setText(&failing, ids::kProxyAddress, "10.0.0.1:3128");
    click(&failing, ids::kProxyTestButton);
    auto* failStatus = child<QLabel>(&failing, ids::kProxyStatus);
    QTRY_COMPARE(failStatus->text(), QStringLiteral("连接超时！"));
    // 0xEE0000 has 0xEE = 238 in the red byte.
    EXPECT_EQ(failStatus->palette().color(QPalette::WindowText), QColor(238, 0, 0));
    click(&failing, ids::kCancelButton);
    EXPECT_EQ(failing.result(), QDialog::Rejected);
}

// The window's own test (as the program hands it in) on a port where nothing listens: the status
// names the refusal, not a time-out.
TEST_F(DialogTest, ProxyTestOfAClosedPortSaysItWasRefused) {
    // Both the page and the proxy sit on loopback ports, so the test needs no outside network.
    const std::string site = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";
    // Fits the two-argument proxyTest to the dialog's one-argument tester. site is captured by
    // value, so the function does not depend on the local string.
    CProxyDlg dialog(nullptr, 0, {}, -1, [site](std::u16string_view proxy) { return proxyTest(proxy, site); });
    showAndActivate(&dialog);
    setText(&dialog, ids::kProxyAddress, QStringLiteral("127.0.0.1:%1").arg(closedPort()));
    click(&dialog, ids::kProxyTestButton);
    auto* status = child<QLabel>(&dialog, ids::kProxyStatus);
    // A real connection attempt runs here, so the wait is longer than the five seconds
    // QTRY_COMPARE allows by default.
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("连接被拒绝！"), 20000);
    EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor(238, 0, 0));
}

// Adds helpers for the list window: finding its list, running a menu command by id, answering the
// entry dialog and reading the rows.
class ProxyListTest : public DialogTest {
protected:
    static DialogList* list(QWidget* d) { return child<DialogList>(d, ids::kProxyList); }
    // Actions carry their command id as object name, so a command can run without opening the
    // menu. A failed ASSERT_NE leaves only this helper, and the calling test goes on.
    static void trigger(QWidget* d, int command) {
        auto* action = d->findChild<QAction*>(QString::number(command));
        ASSERT_NE(action, nullptr) << command;
        action->trigger();
    }
    // Has to be called before the command that opens the dialog, since that command does not
    // return until the dialog closes. The timer fires inside the dialog's own event loop and finds
    // it as the active modal widget. The answer must close the dialog, or the command never
    // returns.
    static void withProxyDialog(std::function<void(CProxyDlg*)> answer) {
        QTimer::singleShot(0, [answer] {
            auto* dialog = qobject_cast<CProxyDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            answer(dialog);
        });
    }
    static QStringList rows(QWidget* d) {
        QStringList texts;
        for (int r = 0; r < list(d)->rowCount(); ++r) texts << list(d)->cellText(r, 0);
        return texts;
    }
};

struct ProxySaveCase {
    const char* label;
    bool useProxy;
    QString perIp;
    TextList proxies;
    QString message;  // empty: saved
};

TEST_F(ProxyListTest, SaveValidationTable) {
    // With the proxy on, the count is checked first and the list second, so "0" with no proxies
    // gives the count message. With it off neither is checked, and even a count of "x" is stored.
    const ProxySaveCase cases[] = {
        {"on with count and list", true, " 3 ", {u"1.1.1.1:80"}, ""},
        {"count 0", true, "0", {u"1.1.1.1:80"}, "江湖允许挂号的数量不能少于1个，再重新输入！"},
        {"count empty", true, "", {u"1.1.1.1:80"}, "江湖允许挂号的数量不能少于1个，再重新输入！"},
        {"empty list", true, "2", {}, "请先增加代理！"},
        {"count checked before list", true, "0", {}, "江湖允许挂号的数量不能少于1个，再重新输入！"},
        {"off: empty count and list saved", false, "", {}, ""},
        {"off: rows stored", false, "x", {u"1.1.1.1:80", u"2.2.2.2:80"}, ""},
    };
    for (const ProxySaveCase& c : cases) {
        SCOPED_TRACE(c.label);
        CTavrelData fresh;
        fresh.settingsFolder = root->settingsFolder;
        fresh.proxySetting =
            CProxySetting{.useProxy = c.useProxy ? 1 : 0, .accountsPerIp = u(c.perIp), .proxies = c.proxies};
        // Rows share one folder, so the file saved by the first row would otherwise fail the
        // "count 0" row, which expects none.
        std::filesystem::remove(fresh.settingsFile());
        recorder.messages.clear();
        CProxySettingDlg dialog(nullptr, fresh, nullptr);
        showAndActivate(&dialog);
        // Copied after the dialog is built, so the comparison below shows what Save did and
        // nothing the constructor may have done.
        const CProxySetting before = fresh.proxySetting;
        click(&dialog, ids::kSaveButton);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(recorder.texts(), QStringList{c.message});
            EXPECT_EQ(dialog.result(), QDialog::Rejected);
            EXPECT_EQ(fresh.proxySetting, before);
            EXPECT_FALSE(settingsFileExists());
            continue;
        }
        EXPECT_EQ(recorder.texts(), QStringList{"保存成功！"});
        // Only the count is trimmed here: " 3 " is stored as "3", while the proxies must come back
        // exactly as given.
        const CProxySetting expected{c.useProxy ? 1 : 0, u(c.perIp.trimmed()), c.proxies};
        EXPECT_EQ(fresh.proxySetting, expected);
        ASSERT_TRUE(settingsFileExists());
        EXPECT_EQ(reload()->proxySetting, expected);
    }
}

TEST_F(ProxyListTest, ShowsAtMostFiveAndSavesThoseOnly) {
    root->proxySetting =
        CProxySetting{.useProxy = 1,
                      .accountsPerIp = u"2",
                      .proxies = {u"1.1.1.1:1", u"2.2.2.2:2", u"3.3.3.3:3", u"4.4.4.4:4", u"5.5.5.5:5", u"6.6.6.6:6"}};
    CProxySettingDlg dialog(nullptr, *root, nullptr);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("代理设置"));
    EXPECT_EQ(list(&dialog)->rowCount(), 5);
    EXPECT_EQ(list(&dialog)->horizontalHeaderItem(0)->text(), QStringLiteral("代理IP端口"));
    click(&dialog, ids::kSaveButton);
    // Save stores the rows of the list, so the sixth proxy, which was never shown, is gone from
    // the settings afterwards.
    EXPECT_EQ(root->proxySetting.proxies.size(), 5u);
}

TEST_F(ProxyListTest, UseProxyEnablesTheListAndCount) {
    CProxySettingDlg dialog(nullptr, *root, nullptr);
    // The fixture's settings start with the proxy off, so the window opens with the list and the
    // count disabled.
    EXPECT_FALSE(list(&dialog)->isEnabled());
    EXPECT_FALSE(child(&dialog, ids::kAccountsPerIp)->isEnabled());
    click(&dialog, ids::kUseProxy);
    EXPECT_TRUE(list(&dialog)->isEnabled());
    EXPECT_TRUE(child(&dialog, ids::kAccountsPerIp)->isEnabled());
}

TEST_F(ProxyListTest, ListCommands) {
    root->proxySetting = CProxySetting{.useProxy = 1, .accountsPerIp = u"2", .proxies = {u"1.1.1.1:1", u"2.2.2.2:2"}};
    CProxySettingDlg dialog(nullptr, *root, nullptr);
    showAndActivate(&dialog);
    // No row is marked when the window opens, so both commands end in a message and no entry
    // dialog needs an answer.
    trigger(&dialog, ids::kCmdEditProxy);
    trigger(&dialog, ids::kCmdDeleteProxy);
    EXPECT_EQ(recorder.texts(), (QStringList{"请先在列表中选中1条代理信息，再进行编辑操作！",
                                             "请先在列表中选中1条代理信息，再进行删除操作！"}));
    withProxyDialog([](CProxyDlg* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("增加代理"));
        setText(d, ids::kProxyAddress, " 3.3.3.3:3 ");
        click(d, ids::kSaveButton);
    });
    trigger(&dialog, ids::kCmdAddProxy);
    EXPECT_EQ(rows(&dialog), (QStringList{"1.1.1.1:1", "2.2.2.2:2", "3.3.3.3:3"}));
    // A new proxy goes to the end of the list and becomes the marked row, here index 2 after two
    // existing rows.
    EXPECT_EQ(list(&dialog)->markedRow(), 2);

    list(&dialog)->markRow(0);
    withProxyDialog([](CProxyDlg* d) {
        EXPECT_EQ(text(d, ids::kProxyAddress), QStringLiteral("1.1.1.1:1"));
        setText(d, ids::kProxyAddress, "9.9.9.9:9");
        click(d, ids::kSaveButton);
    });
    trigger(&dialog, ids::kCmdEditProxy);
    // An edit replaces the text in place, so the row keeps its position.
    EXPECT_EQ(rows(&dialog), (QStringList{"9.9.9.9:9", "2.2.2.2:2", "3.3.3.3:3"}));

    withProxyDialog([](CProxyDlg* d) { click(d, ids::kCancelButton); });
    trigger(&dialog, ids::kCmdAddProxy);
    EXPECT_EQ(list(&dialog)->rowCount(), 3);

    recorder.messages.clear();
    list(&dialog)->markRow(1);
    // Queues one "no" for the next confirmation.
    recorder.answers = {false};
    trigger(&dialog, ids::kCmdDeleteProxy);
    EXPECT_EQ(recorder.texts(), QStringList{"确认要删除该代理信息？"});
    EXPECT_EQ(list(&dialog)->rowCount(), 3);
    // The queued answer is used up, so this confirmation gets the recorder's default, which lets
    // the delete go ahead.
    trigger(&dialog, ids::kCmdDeleteProxy);
    EXPECT_EQ(rows(&dialog), (QStringList{"9.9.9.9:9", "3.3.3.3:3"}));
    EXPECT_EQ(root->proxySetting.proxies.size(), 2u) << "only the list changes before 保存";

    recorder.answers = {false};
    trigger(&dialog, ids::kCmdClearList);
    EXPECT_EQ(recorder.last(), QStringLiteral("确认要清空列表？"));
    EXPECT_EQ(list(&dialog)->rowCount(), 2);
    // Saving with the proxy on and an empty list is refused, so the option goes off before the
    // list is cleared.
    setChecked(&dialog, ids::kUseProxy, false);
    trigger(&dialog, ids::kCmdClearList);
    EXPECT_EQ(list(&dialog)->rowCount(), 0);
    click(&dialog, ids::kSaveButton);
    // The count of "2" survives although the proxy is off and the list is empty.
    EXPECT_EQ(root->proxySetting, CProxySetting{.accountsPerIp = u"2"});
}

TEST_F(ProxyListTest, CancelChangesNothing) {
    root->proxySetting = CProxySetting{.useProxy = 1, .accountsPerIp = u"2", .proxies = {u"1.1.1.1:1"}};
    CProxySettingDlg dialog(nullptr, *root, nullptr);
    // The confirmation gets the default yes, so the list really is empty when Cancel is pressed.
    trigger(&dialog, ids::kCmdClearList);
    click(&dialog, ids::kUseProxy);
    click(&dialog, ids::kCancelButton);
    EXPECT_EQ(root->proxySetting, (CProxySetting{.useProxy = 1, .accountsPerIp = u"2", .proxies = {u"1.1.1.1:1"}}));
    EXPECT_FALSE(settingsFileExists());
}

TEST_F(ProxyListTest, RunnerChoicesLoadFromAndSaveToTheirOwnFile) {
    const std::filesystem::path file = root->settingsFolder / "TavrelChoices.txt";
    const auto fileText = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // dialog reads it. later_key stands for a key the dialog has no box for.
    std::ofstream(file) << "failover=1\nlater_key=x\n";
    {
        CProxySettingDlg dialog(nullptr, *root, nullptr);
        showAndActivate(&dialog);
        EXPECT_EQ(text(&dialog, ids::kWalksPerAddress), QStringLiteral("按线路分开轮询"));
        EXPECT_EQ(text(&dialog, ids::kFailover), QStringLiteral("线路中断时改用备用线路"));
        EXPECT_FALSE(child(&dialog, ids::kWalksPerAddress)->toolTip().isEmpty());
        EXPECT_TRUE(child(&dialog, ids::kFailover)->toolTip().contains(QStringLiteral("默认不选")));
        EXPECT_FALSE(isChecked(&dialog, ids::kWalksPerAddress));
        EXPECT_TRUE(isChecked(&dialog, ids::kFailover));
        // Below the proxy rows and their options.
        EXPECT_GT(child(&dialog, ids::kWalksPerAddress)->y(), child(&dialog, ids::kUseProxy)->y());
        // Both boxes are flipped so that a Cancel that wrote anything would change the file.
        setChecked(&dialog, ids::kWalksPerAddress, true);
        setChecked(&dialog, ids::kFailover, false);
        click(&dialog, ids::kCancelButton);
    }
    EXPECT_EQ(fileText(), "failover=1\nlater_key=x\n") << "取消 writes nothing";
    {
        CProxySettingDlg dialog(nullptr, *root, nullptr);
        setChecked(&dialog, ids::kWalksPerAddress, true);
        setChecked(&dialog, ids::kFailover, false);
        click(&dialog, ids::kSaveButton);
        EXPECT_EQ(recorder.texts(), QStringList{"保存成功！"});
    }
    RunChoices read;
    std::string error;
    ASSERT_TRUE(readRunChoices(root->settingsFolder, read, error)) << error;
    // failover is left at its default of off, matching the box cleared before the save.
    EXPECT_EQ(read, RunChoices{.walksPerAddress = true});
    // Saving replaces the known keys and must carry the unknown line over.
    EXPECT_NE(fileText().find("later_key=x\n"), std::string::npos) << fileText();
    {
        CProxySettingDlg dialog(nullptr, *root, nullptr);
        EXPECT_TRUE(isChecked(&dialog, ids::kWalksPerAddress));
        EXPECT_FALSE(isChecked(&dialog, ids::kFailover));
    }

    // A file broken by hand: shown as off and left alone by a save that does not change a box;
    // a change is refused rather than written over what the file held.
    std::ofstream(file, std::ios::trunc) << "failover=1\nfailover\n";
    recorder.messages.clear();
    {
        CProxySettingDlg dialog(nullptr, *root, nullptr);
        EXPECT_FALSE(isChecked(&dialog, ids::kFailover));
        click(&dialog, ids::kSaveButton);
        EXPECT_EQ(recorder.texts(), QStringList{"保存成功！"});
    }
    // Removes the file written by the save just above, so that the last check can tell whether the
    // refused save wrote a new one.
    std::filesystem::remove(root->settingsFile());
    recorder.messages.clear();
    {
        CProxySettingDlg dialog(nullptr, *root, nullptr);
        showAndActivate(&dialog);
        setChecked(&dialog, ids::kFailover, true);
        click(&dialog, ids::kSaveButton);
        // Stops here if there is no message, because the next lines look at the last one.
        ASSERT_EQ(recorder.messages.size(), 1u);
        EXPECT_TRUE(recorder.last().startsWith(QStringLiteral("保存运行选项失败："))) << recorder.last().toStdString();
        // The message gives the file, the line number and the reason; the 2 is the bare "failover"
        // line.
        EXPECT_TRUE(recorder.last().contains(QStringLiteral("TavrelChoices.txt:2: not key=value")));
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    // Holds for both saves above: the one with no box changed and the refused one.
    EXPECT_EQ(fileText(), "failover=1\nfailover\n");
    // The refusal comes before the main settings are written, so a failed save does not leave one
    // file updated without the other.
    EXPECT_FALSE(settingsFileExists());
}

TEST_F(ProxyListTest, RightClickShowsTheProxyMenu) {
    CProxySettingDlg dialog(nullptr, *root, nullptr);
    showAndActivate(&dialog);
    auto* menu = dialog.findChild<QMenu*>(QString::number(ids::kProxyMenu));
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    for (QAction* a : menu->actions()) texts << a->text();
    EXPECT_EQ(texts, (QStringList{"增加代理", "编辑代理", "删除代理", "清空列表"}));
    // The list starts disabled, and a disabled widget does not act on a context menu event.
    click(&dialog, ids::kUseProxy);
    // The event needs the same point twice, in viewport and in screen coordinates.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            list(&dialog)->viewport()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(list(&dialog)->viewport(), &event);
    // Reached while the menu is still open, so showing it must not block the event handler.
    EXPECT_TRUE(menu->isVisible());
    // Closes the popup so that it is not left open when the dialog is destroyed.
    menu->hide();
}

}  // namespace
}  // namespace tavrel::test
