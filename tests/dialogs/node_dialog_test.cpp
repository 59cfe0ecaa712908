/*
 * Drives CNodeDlg through its widgets and checks the CNode it hands back, the messages it raises
 * and the field it focuses after a refusal. A table covers accepted and refused input, one test
 * covers the switch between refresh and speak nodes, and one loads an existing node and reads it
 * back unchanged. Messages collect in the fixture's recorder, so the table loop empties it before
 * each row.
 */
#include <functional>

#include "dialog_fixture.h"
#include "ui/dialogs/node_dialog.h"

namespace tavrel::test {
namespace {

// When message is empty, expected is compared and focusId plays no part; otherwise focusId names
// the field that must hold the focus and expected is left unused.
struct NodeCase {
    const char* label;
    bool speak;
    QString content, interval, count, target;
    QString message;  // empty: accepted
    int focusId;
    CNode expected{};
};

TEST_F(DialogTest, NodeValidationTable) {
    const QString page = QStringLiteral("http://jh.example.com/myhome/boy/baby.asp?act=1");
    // Content and numbers are stored trimmed, so " 5 " becomes "5", but a target of two spaces
    // passes and is stored as it stands. "3s" and "2次" meet the minimum of 1 and keep their text,
    // while "abc" is refused with the same message as "0".
    const NodeCase cases[] = {
        {"refresh ok", false, " " + page + " ", " 5 ", " 2 ", "", "", 0, CNode{u(page), u"5", u"2", 0, u"", 0}},
        {"refresh without path slash", false, "http://jh.example.com", "5", "1", "",
         "节点页面地址格式不正确，请重新输入！", ids::kNodeContent},
        {"refresh empty", false, "", "5", "1", "", "节点页面地址格式不正确，请重新输入！", ids::kNodeContent},
        {"speak without content", true, "  ", "5", "1", "大家", "发言内容不能为空，请重新输入！", ids::kNodeContent},
        {"speak without target", true, "你好", "5", "1", "", "发言对象不能为空，请重新输入！", ids::kNodeTarget},
        {"target of spaces accepted as typed", true, "你好", "5", "1", "  ", "", 0,
         CNode{u"你好", u"5", u"1", 1, u"  ", 1}},
        {"interval 0", false, page, "0", "1", "", "间隔不能小于1秒，请重新输入！", ids::kNodeInterval},
        {"interval not a number", true, "你好", "abc", "1", "x", "间隔不能小于1秒，请重新输入！", ids::kNodeInterval},
        {"count 0", false, page, "3", "0", "", "次数不能少于1次，请重新输入！", ids::kNodeCount},
        {"numbers kept as typed", false, page, "3s", "2次", "", "", 0, CNode{u(page), u"3s", u"2次", 0, u"", 0}},
    };
    for (const NodeCase& c : cases) {
        SCOPED_TRACE(c.label);
        recorder.messages.clear();
        CNodeDlg dialog(nullptr, 0);
        // Qt gives keyboard focus only within the active window, and refused rows compare the
        // focus.
        showAndActivate(&dialog);
        if (c.speak) click(&dialog, ids::kNodeSpeak);
        // Bold is hidden for a refresh node, so it is ticked only after the switch to speak. It is
        // the final 1 in the node expected from the accepted speak row.
        if (c.speak) setChecked(&dialog, ids::kNodeBold, true);
        setText(&dialog, ids::kNodeContent, c.content);
        setText(&dialog, ids::kNodeInterval, c.interval);
        setText(&dialog, ids::kNodeCount, c.count);
        setText(&dialog, ids::kNodeTarget, c.target);
        click(&dialog, ids::kOkButton);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(recorder.texts(), QStringList{c.message});
            // A QDialog that was never closed also reports Rejected, so this shows only that OK
            // did not accept the input.
            EXPECT_EQ(dialog.result(), QDialog::Rejected);
            EXPECT_EQ(focused(&dialog), child(&dialog, c.focusId));
            continue;
        }
        EXPECT_TRUE(recorder.messages.empty());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.node(), c.expected);
    }
}

TEST_F(DialogTest, NodeTypeSwitchesLabelsVisibilityAndPrompt) {
    CNodeDlg dialog(nullptr, 0);
    // isVisible() is false for the children of a window that is not shown, so the checks after the
    // switch to speak depend on this call.
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("增加节点"));
    EXPECT_TRUE(isChecked(&dialog, ids::kNodeRefresh));
    EXPECT_EQ(text(&dialog, ids::kNodeCount), QStringLiteral("1"));
    auto labels = [&] {
        return QStringList{text(&dialog, ids::kNodeContentLabel), text(&dialog, ids::kNodeIntervalLabel),
                           text(&dialog, ids::kNodeCountLabel)};
    };
    EXPECT_EQ(labels(), (QStringList{"页面URL：", "刷新间隔：", "刷新次数："}));
    for (int id : {ids::kNodeTargetLabel, ids::kNodeTarget, ids::kNodeBold})
        EXPECT_FALSE(child(&dialog, id)->isVisible()) << id;
    EXPECT_EQ(edit(&dialog, ids::kNodeContent)->placeholderText(), "http://jh.example.com/myhome/boy/baby.asp?act=1");
    EXPECT_EQ(edit(&dialog, ids::kNodeInterval)->placeholderText(), QStringLiteral("单位:秒"));
    click(&dialog, ids::kNodeSpeak);
    EXPECT_EQ(labels(), (QStringList{"发言内容：", "发言间隔：", "发言次数："}));
    EXPECT_EQ(text(&dialog, ids::kNodeTargetLabel), QStringLiteral("发言对象："));
    for (int id : {ids::kNodeTargetLabel, ids::kNodeTarget, ids::kNodeBold})
        EXPECT_TRUE(child(&dialog, id)->isVisible()) << id;
    EXPECT_TRUE(edit(&dialog, ids::kNodeContent)->placeholderText().isEmpty());
    click(&dialog, ids::kNodeRefresh);
    EXPECT_EQ(labels(), (QStringList{"页面URL：", "刷新间隔：", "刷新次数："}));
    EXPECT_FALSE(child(&dialog, ids::kNodeTarget)->isVisible());
}

TEST_F(DialogTest, NodeEditModeShowsTheNode) {
    const CNode node{u"你好", u"7", u"3", 1, u"小明", 1};
    // The 1 selects edit mode. The node's own type 1 must bring up the speak fields without a
    // click, and OK with nothing touched must return an equal node.
    CNodeDlg dialog(nullptr, 1, node);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("编辑节点"));
    EXPECT_TRUE(isChecked(&dialog, ids::kNodeSpeak));
    EXPECT_TRUE(isChecked(&dialog, ids::kNodeBold));
    EXPECT_EQ(text(&dialog, ids::kNodeTarget), QStringLiteral("小明"));
    EXPECT_TRUE(child(&dialog, ids::kNodeTarget)->isVisible());
    click(&dialog, ids::kOkButton);
    EXPECT_EQ(dialog.node(), node);
}

}  // namespace
}  // namespace tavrel::test
