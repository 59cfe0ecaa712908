/*
 * Drives the task settings dialog, which edits a working copy of the task list beside an editor
 * for one task and its nodes. Clicking a row marks it and loads the editor; the add-or-modify
 * button then changes the marked task or, with no mark, appends a new one. Until saving, the root
 * sees none of this except the advancing nextTaskId. Saving stores the tasks, drops ids without a
 * task from the accounts, rebuilds their summaries and writes the settings file. A command that
 * opens the node dialog needs its answer queued beforehand.
 */
#include <QAction>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <functional>

#include "dialog_fixture.h"
#include "ui/dialogs/custom_dialog.h"
#include "ui/dialogs/dialog_list.h"
#include "ui/dialogs/node_dialog.h"

namespace tavrel::test {
namespace {

const std::u16string kPage = u"http://jh.example.com/myhome/boy/baby.asp?act=1";

class TaskDialogTest : public DialogTest {
protected:
    TaskDialogTest() {
        root->tasks.push_back(CTask{.name = u"照顾孩子",
                                    .roundInterval = u"60",
                                    .nodes = {CNode{.content = kPage, .interval = u"5", .count = u"1"}},
                                    .id = 7});
        root->tasks.push_back(
            CTask{.name = u"聊天",
                  .roundInterval = u"30",
                  .nodes = {CNode{
                      .content = u"你好", .interval = u"3", .count = u"2", .type = 1, .target = u"大家", .bold = 1}},
                  .id = 9});
        root->nextTaskId = 10;
        // alice uses ids 0 to 6 and both custom tasks. bob also refers to 12, which no task has,
        // so saving finds a stale id besides the deleted one.
        root->accounts.push_back(
            CAcc{.name = u"alice", .password = u"pw", .room = u"江湖客栈", .taskIds = {0, 1, 2, 3, 4, 5, 6, 7, 9}});
        root->accounts.push_back(CAcc{.name = u"bob", .password = u"pw", .taskIds = {7, 12}});
    }

    static DialogList* list(QWidget* d, int id) { return child<DialogList>(d, id); }

    // Aims at column 0, because column 1 holds the task id and is hidden in the task list.
    static void pressRow(DialogList* l, int row) {
        QTest::mouseClick(l->viewport(), Qt::LeftButton, Qt::NoModifier,
                          l->visualRect(l->model()->index(row, 0)).center());
    }
    static void pressEmptyArea(DialogList* l) {
        // Three pixels above the bottom edge, which is empty as long as the rows do not fill the
        // list.
        QTest::mouseClick(l->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, l->viewport()->height() - 3));
    }
    static void trigger(QWidget* d, int command) {
        // Actions carry their command number as object name, so a command can be run without
        // opening a menu.
        auto* action = d->findChild<QAction*>(QString::number(command));
        ASSERT_NE(action, nullptr) << command;
        action->trigger();
    }
    // Answers the node dialog that the command opens.
    static void withNodeDialog(std::function<void(CNodeDlg*)> answer) {
        // Must be called before the command is triggered: the zero timer fires in the event loop
        // of the modal node dialog. The answer is captured by value because the parameter is gone
        // by then.
        QTimer::singleShot(0, [answer] {
            auto* dialog = qobject_cast<CNodeDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            answer(dialog);
        });
    }
    static void addRefreshNode(QWidget* d, const QString& interval) {
        // Sets content and interval alone and leaves type and count as the node dialog opens with
        // them.
        withNodeDialog([interval](CNodeDlg* n) {
            setText(n, ids::kNodeContent, QString::fromStdU16String(kPage));
            setText(n, ids::kNodeInterval, interval);
            click(n, ids::kOkButton);
        });
        trigger(d, ids::kCmdAddNode);
        // The closed node dialog hands the activation back asynchronously.
        showAndActivate(d);
    }
};

TEST_F(TaskDialogTest, OpensWithTheTaskListAndAnEmptyEditor) {
    CCustomDlg dialog(nullptr, *root);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("任务设置"));
    DialogList* tasks = list(&dialog, ids::kTaskList);
    ASSERT_EQ(tasks->rowCount(), 2);
    EXPECT_EQ(tasks->cellText(1, 0), QStringLiteral("聊天"));
    // The hidden second column holds the task's id as text.
    EXPECT_EQ(tasks->cellText(1, 1), QStringLiteral("9"));
    EXPECT_TRUE(tasks->isColumnHidden(1));
    EXPECT_EQ(tasks->horizontalHeaderItem(0)->text(), QStringLiteral("任务列表"));
    EXPECT_EQ(edit(&dialog, ids::kTaskName)->placeholderText(), QStringLiteral("例:照顾孩子"));
    EXPECT_EQ(edit(&dialog, ids::kTaskInterval)->placeholderText(), QStringLiteral("单位:秒"));
    EXPECT_EQ(list(&dialog, ids::kNodeList)->rowCount(), 0);
    QStringList headers;
    for (int c = 0; c < 5; ++c) headers << list(&dialog, ids::kNodeList)->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers, (QStringList{"节点类型", "节点内容", "间隔", "次数", "对象"}));
}

TEST_F(TaskDialogTest, ClickingLoadsTheTaskAndAnEmptyAreaClearsTheEditor) {
    CCustomDlg dialog(nullptr, *root);
    showAndActivate(&dialog);
    DialogList* tasks = list(&dialog, ids::kTaskList);
    DialogList* nodes = list(&dialog, ids::kNodeList);
    pressRow(tasks, 1);
    EXPECT_EQ(text(&dialog, ids::kTaskName), QStringLiteral("聊天"));
    EXPECT_EQ(text(&dialog, ids::kTaskInterval), QStringLiteral("30"));
    ASSERT_EQ(nodes->rowCount(), 1);
    QStringList cells;
    for (int c = 0; c < 5; ++c) cells << nodes->cellText(0, c);
    EXPECT_EQ(cells, (QStringList{"发言", "你好", "3", "2", "大家"}));
    pressRow(tasks, 0);
    EXPECT_EQ(nodes->cellText(0, 0), QStringLiteral("刷新"));
    // The first task's node has neither a type nor a target set, and is listed as a refresh node.
    EXPECT_EQ(nodes->cellText(0, 4), QString()) << "refresh nodes show no target";
    EXPECT_EQ(tasks->markedRow(), 0);

    // This is the way back from modifying to adding: the mark goes, and so do the working nodes,
    // so a new task does not start with those of the last one.
    pressEmptyArea(tasks);
    EXPECT_EQ(tasks->markedRow(), -1);
    EXPECT_EQ(text(&dialog, ids::kTaskName), QString());
    EXPECT_EQ(text(&dialog, ids::kTaskInterval), QString());
    EXPECT_EQ(nodes->rowCount(), 0);
    EXPECT_TRUE(dialog.workingNodes().empty());
}

// A row with markedRow -1 presses the button with no task marked and so tries to add; another
// number marks that task first and tries to modify it.
struct TaskCase {
    const char* label;
    int markedRow;  // -1: none
    QString name, interval;
    bool withNode;
    QString message;
    int focusId;  // 0: no focus change expected
};

TEST_F(TaskDialogTest, AddOrModifyValidationTable) {
    // Names are trimmed before the duplicate check, and the interval is trimmed too: " 5 " is
    // stored as "5". Text that is no number, such as "x5", gets the same message as an interval
    // below 1. A modified task may keep its own name but not take another's.
    const TaskCase cases[] = {
        {"empty name", -1, "", "5", true, "任务名称不能为空，再重新输入！", ids::kTaskName},
        {"name of spaces", -1, "   ", "5", true, "任务名称不能为空，再重新输入！", ids::kTaskName},
        {"interval 0", -1, "挖宝", "0", true, "每轮执行间隔不能小于1秒，再重新输入！", ids::kTaskInterval},
        {"interval not a number", -1, "挖宝", "x5", true, "每轮执行间隔不能小于1秒，再重新输入！", ids::kTaskInterval},
        {"no nodes", -1, "挖宝", "5", false, "任务节点列表为空，请先增加任务节点！", 0},
        {"duplicate after trimming", -1, " 聊天 ", "5", true, "任务名称已存在，请重新输入！", ids::kTaskName},
        {"modify to another task's name", 0, "聊天", "5", true, "任务名称已存在，请重新输入！", ids::kTaskName},
        {"add", -1, " 挖宝 ", " 5 ", true, "增加成功！", 0},
        {"modify keeping its own name", 1, "聊天", "45", true, "修改成功！", 0},
    };
    for (const TaskCase& c : cases) {
        SCOPED_TRACE(c.label);
        recorder.messages.clear();
        // Read again for each row, because the adding row moves the counter in the root from 10 to
        // 11 without any saving.
        const std::int32_t nextId = root->nextTaskId;
        CCustomDlg dialog(nullptr, *root);
        showAndActivate(&dialog);
        DialogList* tasks = list(&dialog, ids::kTaskList);
        if (c.markedRow >= 0) pressRow(tasks, c.markedRow);
        // A marked task brings its own nodes, so one has to be added just for the rows that start
        // with an empty editor.
        if (!c.withNode)
            trigger(&dialog, ids::kCmdClearNodes);
        else if (c.markedRow < 0)
            addRefreshNode(&dialog, "5");
        // The setup may have raised messages of its own, such as the question before clearing
        // nodes, and the comparison below expects exactly one.
        recorder.messages.clear();
        setText(&dialog, ids::kTaskName, c.name);
        setText(&dialog, ids::kTaskInterval, c.interval);
        click(&dialog, ids::kAddOrModifyTask);
        EXPECT_EQ(recorder.texts(), QStringList{c.message});
        if (c.focusId != 0) {
            EXPECT_EQ(focused(&dialog), child(&dialog, c.focusId));
        }
        if (c.message == "增加成功！") {
            ASSERT_EQ(dialog.workingTasks().size(), 3u);
            const CTask& added = dialog.workingTasks()[2];
            EXPECT_EQ(added.name, u"挖宝");
            EXPECT_EQ(added.roundInterval, u"5");
            EXPECT_EQ(added.id, nextId);
            EXPECT_EQ(added.nodes.size(), 1u);
            EXPECT_EQ(root->nextTaskId, nextId + 1);
            EXPECT_EQ(tasks->cellText(2, 1), QString::number(nextId));
            // The new row is marked at once, so pressing the button again modifies it.
            EXPECT_EQ(tasks->markedRow(), 2);
        } else if (c.message == "修改成功！") {
            const CTask& changed = dialog.workingTasks()[1];
            EXPECT_EQ(changed.roundInterval, u"45");
            EXPECT_EQ(changed.id, 9);
            EXPECT_EQ(root->nextTaskId, nextId);
        } else {
            // After a refusal the working list must still equal the root's.
            EXPECT_EQ(dialog.workingTasks(), root->tasks);
            EXPECT_EQ(root->nextTaskId, nextId);
        }
        EXPECT_EQ(root->tasks.size(), 2u) << "nothing reaches the root before 保存";
    }
}

TEST_F(TaskDialogTest, AddingTwiceModifiesTheNewRowAndIdsAreNeverReused) {
    CCustomDlg dialog(nullptr, *root);
    showAndActivate(&dialog);
    addRefreshNode(&dialog, "5");
    setText(&dialog, ids::kTaskName, "挖宝");
    setText(&dialog, ids::kTaskInterval, "5");
    click(&dialog, ids::kAddOrModifyTask);
    // The row added above is still marked, so this press changes its interval to 8 and takes no
    // new id.
    setText(&dialog, ids::kTaskInterval, "8");
    click(&dialog, ids::kAddOrModifyTask);
    EXPECT_EQ(recorder.texts(), (QStringList{"增加成功！", "修改成功！"}));
    ASSERT_EQ(dialog.workingTasks().size(), 3u);
    EXPECT_EQ(dialog.workingTasks()[2].roundInterval, u"8");
    // After clicking an empty area the button adds again, with the next id.
    pressEmptyArea(list(&dialog, ids::kTaskList));
    // The click on the empty area also cleared the node list, and a task without nodes would be
    // refused.
    addRefreshNode(&dialog, "5");
    setText(&dialog, ids::kTaskName, "挖宝2");
    setText(&dialog, ids::kTaskInterval, "5");
    click(&dialog, ids::kAddOrModifyTask);
    ASSERT_EQ(dialog.workingTasks().size(), 4u);
    EXPECT_EQ(dialog.workingTasks()[2].id, 10);
    EXPECT_EQ(dialog.workingTasks()[3].id, 11);
    click(&dialog, ids::kCancelButton);
    EXPECT_EQ(root->tasks.size(), 2u);
    // The counter is advanced in the root at each add, 10 and 11 here, and cancel does not turn it
    // back. An id still held by some account therefore cannot come to mean a newer task.
    EXPECT_EQ(root->nextTaskId, 12) << "ids taken stay used after cancel";
    EXPECT_FALSE(settingsFileExists());
}

TEST_F(TaskDialogTest, NodeCommands) {
    CCustomDlg dialog(nullptr, *root);
    showAndActivate(&dialog);
    DialogList* nodes = list(&dialog, ids::kNodeList);
    // No node is marked yet, so both commands just show a message. No node dialog opens, which is
    // why no answer is queued.
    trigger(&dialog, ids::kCmdEditNode);
    trigger(&dialog, ids::kCmdDeleteNode);
    EXPECT_EQ(recorder.texts(), (QStringList{"请先在列表中选中1个任务节点，再进行编辑操作！",
                                             "请先在列表中选中1个任务节点，再进行删除操作！"}));
    addRefreshNode(&dialog, "5");
    addRefreshNode(&dialog, "6");
    ASSERT_EQ(nodes->rowCount(), 2);
    EXPECT_EQ(nodes->markedRow(), 1);
    // Adding marked the second node; marking the first shows that editing follows the mark and not
    // the latest addition.
    pressRow(nodes, 0);
    withNodeDialog([](CNodeDlg* n) {
        EXPECT_EQ(n->windowTitle(), QStringLiteral("编辑节点"));
        EXPECT_EQ(text(n, ids::kNodeInterval), QStringLiteral("5"));
        click(n, ids::kNodeSpeak);
        setText(n, ids::kNodeContent, "你好");
        setText(n, ids::kNodeTarget, "小明");
        click(n, ids::kOkButton);
    });
    trigger(&dialog, ids::kCmdEditNode);
    QStringList cells;
    for (int c = 0; c < 5; ++c) cells << nodes->cellText(0, c);
    // Interval 5 and count 1 were not touched in the dialog and must survive the change of type,
    // content and target.
    EXPECT_EQ(cells, (QStringList{"发言", "你好", "5", "1", "小明"}));
    EXPECT_EQ(dialog.workingNodes()[0],
              (CNode{.content = u"你好", .interval = u"5", .count = u"1", .type = 1, .target = u"小明"}));

    recorder.messages.clear();
    // Queues one refusal. It answers the first question, so the node stays; the second question
    // finds no queued answer and the deletion goes through.
    recorder.answers = {false};
    trigger(&dialog, ids::kCmdDeleteNode);
    EXPECT_EQ(recorder.texts(), QStringList{"确认要删除该任务节点？"});
    EXPECT_EQ(nodes->rowCount(), 2);
    trigger(&dialog, ids::kCmdDeleteNode);
    ASSERT_EQ(nodes->rowCount(), 1);
    EXPECT_EQ(dialog.workingNodes().size(), 1u);
    // Interval 6 belongs to the second node, so the marked first one was removed.
    EXPECT_EQ(dialog.workingNodes()[0].interval, u"6");
    EXPECT_EQ(nodes->markedRow(), -1);

    recorder.messages.clear();
    recorder.answers = {false};
    trigger(&dialog, ids::kCmdClearNodes);
    EXPECT_EQ(nodes->rowCount(), 1);
    trigger(&dialog, ids::kCmdClearNodes);
    EXPECT_EQ(recorder.texts(), (QStringList{"确认要清空节点列表？", "确认要清空节点列表？"}));
    EXPECT_EQ(nodes->rowCount(), 0);
    EXPECT_TRUE(dialog.workingNodes().empty());
}

TEST_F(TaskDialogTest, DeleteAndClearTasks) {
    CCustomDlg dialog(nullptr, *root);
    showAndActivate(&dialog);
    DialogList* tasks = list(&dialog, ids::kTaskList);
    click(&dialog, ids::kDeleteTask);
    EXPECT_EQ(recorder.last(), QStringLiteral("请先在列表中选中1个任务，再进行删除操作！"));
    pressRow(tasks, 0);
    recorder.answers = {false};
    click(&dialog, ids::kDeleteTask);
    EXPECT_EQ(recorder.last(), QStringLiteral("确认要删除该任务？"));
    EXPECT_EQ(tasks->rowCount(), 2);
    click(&dialog, ids::kDeleteTask);
    ASSERT_EQ(tasks->rowCount(), 1);
    // The mark must go, or the next press of the add-or-modify button would write the editor's
    // contents, still those of the deleted task, over 聊天, which has moved up to row 0.
    EXPECT_EQ(tasks->markedRow(), -1) << "no other task inherits the mark";
    EXPECT_EQ(text(&dialog, ids::kTaskName), QStringLiteral("照顾孩子")) << "the editor keeps its contents";
    ASSERT_EQ(dialog.workingTasks().size(), 1u);
    EXPECT_EQ(dialog.workingTasks()[0].id, 9);
    recorder.answers = {false};
    click(&dialog, ids::kClearTasks);
    EXPECT_EQ(recorder.last(), QStringLiteral("确认要清空任务列表？"));
    EXPECT_EQ(tasks->rowCount(), 1);
    click(&dialog, ids::kClearTasks);
    EXPECT_EQ(tasks->rowCount(), 0);
    EXPECT_TRUE(dialog.workingTasks().empty());
}

TEST_F(TaskDialogTest, SavePrunesDeletedIdsRebuildsSummariesAndWritesTheFile) {
    CCustomDlg dialog(nullptr, *root);
    showAndActivate(&dialog);
    pressRow(list(&dialog, ids::kTaskList), 0);  // 照顾孩子, id 7
    click(&dialog, ids::kDeleteTask);
    // Drops the question asked before the deletion, so that the message about saving is the sole
    // one left to compare.
    recorder.messages.clear();
    click(&dialog, ids::kSaveButton);
    EXPECT_EQ(recorder.texts(), QStringList{"保存成功！"});
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(root->tasks.size(), 1u);
    EXPECT_EQ(root->tasks[0].name, u"聊天");
    // Just 7 is gone. The built-in ids 0 to 6 have no entry in the root's task list and must still
    // be kept.
    EXPECT_EQ(root->accounts[0].taskIds, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 9}));
    EXPECT_EQ(root->accounts[1].taskIds, std::vector<int>{}) << "7 deleted, 12 never existed";
    EXPECT_EQ(root->accounts[0].summary, buildSummary(root->accounts[0], root->tasks));
    EXPECT_EQ(root->accounts[0].summary.find(u"照顾孩子"), std::u16string::npos);
    EXPECT_NE(root->accounts[0].summary.find(u"聊天"), std::u16string::npos);
    // With no tasks left, the summary ends after the room label and has no task line.
    EXPECT_EQ(root->accounts[1].summary, u"账号姓名：bob\r\n挂机房间：");
    ASSERT_TRUE(settingsFileExists());
    // Reads the file back, so the checks below cover what was written and not just what is in
    // memory.
    const auto saved = reload();
    EXPECT_EQ(saved->tasks, root->tasks);
    EXPECT_EQ(saved->nextTaskId, 10);
    ASSERT_EQ(saved->accounts.size(), 2u);
    EXPECT_EQ(saved->accounts[0].taskIds, root->accounts[0].taskIds);
}

TEST_F(TaskDialogTest, CancelChangesNothing) {
    CCustomDlg dialog(nullptr, *root);
    showAndActivate(&dialog);
    pressRow(list(&dialog, ids::kTaskList), 1);
    // Clears the working copy with no refusal queued, so that cancel has a real change to discard.
    click(&dialog, ids::kClearTasks);
    click(&dialog, ids::kCancelButton);
    EXPECT_EQ(root->tasks.size(), 2u);
    // The stale id 12 is still there: accounts are pruned when saving, not when the dialog opens
    // or is cancelled.
    EXPECT_EQ(root->accounts[1].taskIds, (std::vector<int>{7, 12}));
    EXPECT_FALSE(settingsFileExists());
}

}  // namespace
}  // namespace tavrel::test
