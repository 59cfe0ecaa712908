#pragma once
// CNodeDlg: adds or edits one step of a user task. On 确定 the checked values are in node().
#include <QDialog>

#include "settings/records.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace tavrel {

class CNodeDlg : public QDialog {
    Q_OBJECT
public:
    // editMode 0 starts from a new node (type 刷新, count "1"); 1 from `node`.
    CNodeDlg(QWidget* parent, int editMode, const CNode& node = CNode{});

    const CNode& node() const { return node_; }
    static QString typeText(std::int32_t type);

    void accept() override;

private:
    void applyType();

    CNode node_;
    QRadioButton* refresh_ = nullptr;  // 1058
    QRadioButton* speak_ = nullptr;  // 1059
    QLabel* contentLabel_ = nullptr;  // 1060
    QLabel* intervalLabel_ = nullptr;  // 1061
    QLabel* countLabel_ = nullptr;  // 1062
    QLabel* targetLabel_ = nullptr;  // 1063
    QLineEdit* content_ = nullptr;  // 1054
    QLineEdit* interval_ = nullptr;  // 1055
    QLineEdit* count_ = nullptr;  // 1056
    QLineEdit* target_ = nullptr;  // 1057
    QCheckBox* bold_ = nullptr;  // 1075
};

}  // namespace tavrel
