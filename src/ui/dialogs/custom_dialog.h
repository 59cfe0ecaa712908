#pragma once
// CCustomDlg (任务设置): edits a working copy of the user tasks and their nodes. 保存 replaces
// root.tasks, drops ids of deleted tasks from every account, rebuilds the summaries and writes
// the settings file.
#include <QDialog>
#include <vector>

#include "settings/records.h"

class QLineEdit;
class QMenu;

namespace tavrel {

class DialogList;

class CCustomDlg : public QDialog {
    Q_OBJECT
public:
    CCustomDlg(QWidget* parent, CTavrelData& root);

    const std::vector<CTask>& workingTasks() const { return workingTasks_; }
    const std::vector<CNode>& workingNodes() const { return workingNodes_; }

    // Buttons and node menu commands.
    void addOrModifyTask();  // 1053
    void deleteTask();  // 1054
    void clearTasks();  // 1055
    void addNode();  // 32831
    void editNode();  // 32832
    void deleteNode();  // 32833
    void clearNodes();  // 32834
    void save();  // 1004

private:
    void loadTask(int row);
    void clearEditor();
    void fillNodeList();
    static QStringList nodeCells(const CNode& node);

    CTavrelData& root_;
    std::vector<CTask> workingTasks_;
    std::vector<CNode> workingNodes_;
    DialogList* taskList_ = nullptr;  // 1049
    DialogList* nodeList_ = nullptr;  // 1052
    QLineEdit* name_ = nullptr;  // 1050
    QLineEdit* interval_ = nullptr;  // 1051
    QMenu* nodeMenu_ = nullptr;  // 148
};

}  // namespace tavrel
