/*
 * Lets the user edit tasks and their nodes on copies and writes them to the root on save(). Data
 * moves in two stages: node commands change workingNodes_, addOrModifyTask() copies the editor's
 * contents into workingTasks_, and save() copies that into root_.tasks. Row i of each list stands
 * for element i of its vector, so each insertion or removal is made on both sides. The marked task
 * row decides whether the editor's contents change an existing task or become a new one.
 */
#include "ui/dialogs/custom_dialog.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/dialogs/dialog_list.h"
#include "ui/dialogs/dialog_ids.h"
#include "ui/dialogs/dialog_util.h"
#include "ui/dialogs/message_box.h"
#include "ui/dialogs/node_dialog.h"

namespace tavrel {

CCustomDlg::CCustomDlg(QWidget* parent, CTavrelData& root) : QDialog(parent), root_(root), workingTasks_(root.tasks) {
    setObjectName(QString::number(ids::kTaskSettingsDialog));
    setWindowTitle(QStringLiteral("任务设置"));

    // The id column has width 0: the id is in the row but takes up no room.
    taskList_ =
        new DialogList(this, ids::kTaskList, {QStringLiteral("任务列表"), QStringLiteral("任务ID")}, {99, 0}, false);
    // The width is the 99 pixel column, the frame on both sides and 24 pixels to spare.
    taskList_->setFixedWidth(99 + 2 * taskList_->frameWidth() + 24);
    name_ = makeEdit(this, ids::kTaskName, QStringLiteral("例:照顾孩子"));
    interval_ = makeEdit(this, ids::kTaskInterval, QStringLiteral("单位:秒"));
    nodeList_ = new DialogList(this, ids::kNodeList,
                               {QStringLiteral("节点类型"), QStringLiteral("节点内容"), QStringLiteral("间隔"),
                                QStringLiteral("次数"), QStringLiteral("对象")},
                               {60, 186, 35, 35, 76}, true);
    // Wide enough for the five columns, 60 + 186 + 35 + 35 + 76 = 392 pixels, plus both frames and
    // 20 pixels to spare.
    nodeList_->setMinimumWidth(60 + 186 + 35 + 35 + 76 + 2 * nodeList_->frameWidth() + 20);
    nodeList_->setToolTip(QStringLiteral("右键单击管理节点"));

    nodeMenu_ = new QMenu(QStringLiteral("节点管理"), this);
    nodeMenu_->setObjectName(QString::number(ids::kNodeMenu));
    const std::pair<int, const char16_t*> commands[] = {{ids::kCmdAddNode, u"增加节点"},
                                                        {ids::kCmdEditNode, u"编辑节点"},
                                                        {ids::kCmdDeleteNode, u"删除节点"},
                                                        {ids::kCmdClearNodes, u"清空列表"}};
    // Runs parallel to commands: entry k there triggers handler k here. A new menu command needs
    // an entry at the same place in both arrays and a higher loop limit.
    void (CCustomDlg::*handlers[])() = {&CCustomDlg::addNode, &CCustomDlg::editNode, &CCustomDlg::deleteNode,
                                        &CCustomDlg::clearNodes};
    for (int k = 0; k < 4; ++k) {
        QAction* action = nodeMenu_->addAction(toQ(commands[k].second));
        action->setObjectName(QString::number(commands[k].first));
        connect(action, &QAction::triggered, this, handlers[k]);
    }
    nodeList_->setContextMenu(nodeMenu_);

    auto* editor = new QGridLayout;
    editor->addWidget(makeLabel(this, QStringLiteral("任务名称：")), 0, 0);
    editor->addWidget(name_, 0, 1);
    editor->addWidget(makeLabel(this, QStringLiteral("每轮执行间隔：")), 1, 0);
    editor->addWidget(interval_, 1, 1);

    QPushButton* addButton = makeButton(this, ids::kAddOrModifyTask, QStringLiteral("增加/修改任务"));
    QPushButton* deleteButton = makeButton(this, ids::kDeleteTask, QStringLiteral("删除任务"));
    QPushButton* clearButton = makeButton(this, ids::kClearTasks, QStringLiteral("清空任务"));
    QPushButton* saveButton = makeButton(this, ids::kSaveButton, QStringLiteral("保存"));
    QPushButton* cancel = makeButton(this, ids::kCancelButton, QStringLiteral("取消"));
    connect(addButton, &QPushButton::clicked, this, &CCustomDlg::addOrModifyTask);
    connect(deleteButton, &QPushButton::clicked, this, &CCustomDlg::deleteTask);
    connect(clearButton, &QPushButton::clicked, this, &CCustomDlg::clearTasks);
    connect(saveButton, &QPushButton::clicked, this, &CCustomDlg::save);
    connect(cancel, &QPushButton::clicked, this, &CCustomDlg::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(addButton);
    buttons->addWidget(deleteButton);
    buttons->addWidget(clearButton);
    buttons->addStretch();
    buttons->addWidget(saveButton);
    buttons->addWidget(cancel);

    auto* right = new QVBoxLayout;
    right->addLayout(editor);
    right->addWidget(nodeList_, 1);
    right->addLayout(buttons);
    auto* top = new QHBoxLayout(this);
    top->addWidget(taskList_);
    top->addLayout(right, 1);

    // Choosing a task loads it into the editor; pressing the empty area empties the editor, ready
    // for a new task.
    connect(taskList_, &DialogList::rowChosen, this, &CCustomDlg::loadTask);
    connect(taskList_, &DialogList::emptyAreaPressed, this, &CCustomDlg::clearEditor);

    // Rows are appended in vector order, which sets up the match between row and index that the
    // other methods rely on.
    for (const CTask& task : workingTasks_) taskList_->appendRow({toQ(task.name), QString::number(task.id)});
    resize(sizeHint().width(), 300);
}

// The target cell is filled for type 1 only. For other types it stays blank in the list, though
// the node keeps whatever target it holds.
QStringList CCustomDlg::nodeCells(const CNode& node) {
    return {CNodeDlg::typeText(node.type), toQ(node.content), toQ(node.interval), toQ(node.count),
            node.type == 1 ? toQ(node.target) : QString()};
}

void CCustomDlg::fillNodeList() {
    nodeList_->setRowCount(0);
    for (const CNode& node : workingNodes_) nodeList_->appendRow(nodeCells(node));
}

// Copies the task into the editor. Node changes made afterwards affect the copy in workingNodes_
// and reach the task only through addOrModifyTask(); choosing another row before that discards
// them.
void CCustomDlg::loadTask(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= workingTasks_.size()) return;
    const CTask& task = workingTasks_[static_cast<std::size_t>(row)];
    workingNodes_ = task.nodes;
    name_->setText(toQ(task.name));
    interval_->setText(toQ(task.roundInterval));
    fillNodeList();
}

// Empties the editor and the working nodes; workingTasks_ is not touched.
void CCustomDlg::clearEditor() {
    name_->clear();
    interval_->clear();
    workingNodes_.clear();
    nodeList_->setRowCount(0);
}

// Validates the editor's contents, then overwrites the marked task or appends a new one if no row
// is marked. A failed check returns before workingTasks_ changes.
void CCustomDlg::addOrModifyTask() {
    const QString name = name_->text().trimmed();
    const QString interval = interval_->text().trimmed();
    // The trimmed texts are written back, so the fields show exactly what is compared and stored.
    name_->setText(name);
    interval_->setText(interval);
    if (name.isEmpty()) {
        inform(this, QStringLiteral("任务名称不能为空，再重新输入！"));
        focusAndSelect(name_);
        return;
    }
    // The number is used just for this check; the task stores the interval as text.
    if (lenientInt(interval) <= 0) {
        inform(this, QStringLiteral("每轮执行间隔不能小于1秒，再重新输入！"));
        focusAndSelect(interval_);
        return;
    }
    if (workingNodes_.empty()) {
        inform(this, QStringLiteral("任务节点列表为空，请先增加任务节点！"));
        return;
    }
    const int marked = taskList_->markedRow();
    // The marked row is skipped so a task can be saved under its own name. With no mark the row is
    // negative and matches none, so all names are compared.
    for (int row = 0; row < taskList_->rowCount(); ++row) {
        if (row != marked && taskList_->cellText(row, 0) == name) {
            inform(this, QStringLiteral("任务名称已存在，请重新输入！"));
            focusAndSelect(name_);
            return;
        }
    }
    int row = marked;
    if (marked < 0) {
        // The id is taken from the root at once, not on save. Cancelling the dialog therefore
        // leaves a gap: if 12 was handed out and dropped, the next task gets 13.
        const int id = root_.nextTaskId++;
        row = taskList_->appendRow({name, QString::number(id)});
        workingTasks_.push_back(
            CTask{.name = fromQ(name), .roundInterval = fromQ(interval), .nodes = workingNodes_, .id = id});
        inform(this, QStringLiteral("增加成功！"));
    } else {
        // The id stays the same when a task is changed, so accounts that refer to it still find it
        // after a rename.
        CTask& task = workingTasks_[static_cast<std::size_t>(marked)];
        taskList_->setRowTexts(marked, {name, QString::number(task.id)});
        task.name = fromQ(name);
        task.roundInterval = fromQ(interval);
        task.nodes = workingNodes_;
        inform(this, QStringLiteral("修改成功！"));
    }
    // The new row becomes the marked one, so the editor and the mark agree.
    taskList_->markRow(row);
}

// Removes the marked task from list and vector at the same index. Accounts keep the id until
// save() drops it, and the editor keeps its contents, so they can be added again as a new task
// with a new id.
void CCustomDlg::deleteTask() {
    const int marked = taskList_->markedRow();
    if (marked < 0) {
        inform(this, QStringLiteral("请先在列表中选中1个任务，再进行删除操作！"));
        return;
    }
    if (!confirm(this, QStringLiteral("确认要删除该任务？"))) return;
    taskList_->removeRow(marked);
    workingTasks_.erase(workingTasks_.begin() + marked);
    // No neighbour inherits the mark: a later 增加/修改任务 must not overwrite another task.
    taskList_->clearMark();
}

// Empties the working tasks but leaves name, interval and nodes in the editor. The root keeps its
// tasks until save().
void CCustomDlg::clearTasks() {
    if (!confirm(this, QStringLiteral("确认要清空任务列表？"))) return;
    taskList_->setRowCount(0);
    workingTasks_.clear();
}

void CCustomDlg::addNode() {
    CNodeDlg dialog(this, 0);
    // Leaving the node dialog any other way than by accepting it adds nothing.
    if (dialog.exec() != QDialog::Accepted) return;
    workingNodes_.push_back(dialog.node());
    // The node was appended to the vector just before, so the row returned here equals its index
    // there.
    nodeList_->markRow(nodeList_->appendRow(nodeCells(dialog.node())));
}

void CCustomDlg::editNode() {
    const int marked = nodeList_->markedRow();
    if (marked < 0) {
        inform(this, QStringLiteral("请先在列表中选中1个任务节点，再进行编辑操作！"));
        return;
    }
    // The dialog is given the current node to start from; the entry is replaced only after it is
    // accepted.
    CNodeDlg dialog(this, 1, workingNodes_[static_cast<std::size_t>(marked)]);
    if (dialog.exec() != QDialog::Accepted) return;
    workingNodes_[static_cast<std::size_t>(marked)] = dialog.node();
    nodeList_->setRowTexts(marked, nodeCells(dialog.node()));
    nodeList_->markRow(marked);
}

// Works on the editor's nodes, so the task itself loses the node only when addOrModifyTask() is
// run.
void CCustomDlg::deleteNode() {
    const int marked = nodeList_->markedRow();
    if (marked < 0) {
        inform(this, QStringLiteral("请先在列表中选中1个任务节点，再进行删除操作！"));
        return;
    }
    if (!confirm(this, QStringLiteral("确认要删除该任务节点？"))) return;
    nodeList_->removeRow(marked);
    workingNodes_.erase(workingNodes_.begin() + marked);
    nodeList_->clearMark();
}

// A task cannot be stored with the list left empty, because addOrModifyTask() refuses to take over
// zero nodes.
void CCustomDlg::clearNodes() {
    if (!confirm(this, QStringLiteral("确认要清空节点列表？"))) return;
    nodeList_->setRowCount(0);
    workingNodes_.clear();
}

// Stores workingTasks_ only: changes still in the editor that addOrModifyTask() has not taken over
// are not included.
void CCustomDlg::save() {
    // Must come first, since both the id filter and buildSummary() below read root_.tasks.
    root_.tasks = workingTasks_;
    for (CAcc& account : root_.accounts) {
        // Ids below 7 are kept without a lookup; higher ones must belong to a remaining task. If
        // only task 12 is left, an account with {2, 9, 12} ends up with {2, 12}.
        std::erase_if(account.taskIds, [this](int id) {
            return id >= 7 && std::none_of(root_.tasks.begin(), root_.tasks.end(),
                                           [id](const CTask& task) { return task.id == id; });
        });
        // Rebuilt for each account, even if no id was dropped, because a task may have been
        // renamed.
        account.summary = buildSummary(account, root_.tasks);
    }
    // Comes after the loop so that the file receives the filtered ids and new summaries along with
    // the tasks.
    root_.saveSettings();
    inform(this, QStringLiteral("保存成功！"));
    accept();
}

}  // namespace tavrel
