#pragma once
// CAccDlg: adds an account or edits one; stores into the root only on a successful 确定. The
// settings file is not written here (engine start, other dialogs and exit write it).
#include <QDialog>

#include "settings/records.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace tavrel {

class CCheckComboBox;

class CAccDlg : public QDialog {
    Q_OBJECT
public:
    // editIndex -1 adds an account; otherwise edits root.accounts[editIndex].
    CAccDlg(QWidget* parent, CTavrelData& root, int editIndex);

    // Index of the stored account after a successful 确定 (the appended one in add mode).
    int storedIndex() const { return storedIndex_; }

    void accept() override;

private:
    void showPasswordToggled();
    void openLayout(int kind);

    CTavrelData& root_;
    int editIndex_;
    int storedIndex_ = -1;

    // Working copies of the farm-layout settings, carried through unchanged unless edited.
    std::int32_t custom_[3] = {0, 0, 0};
    TextList layouts_[3];

    QLineEdit* name_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* room_ = nullptr;
    CCheckComboBox* tasks_ = nullptr;
    QCheckBox* showPassword_ = nullptr;
    QCheckBox* customBoxes_[3] = {};
    QPushButton* layoutButtons_[3] = {};
};

}  // namespace tavrel
