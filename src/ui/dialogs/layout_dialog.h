#pragma once
// CFPYLayoutDlg: edits one custom farm layout of the account dialog's working copy: 25 position
// entries; 确定 stores exactly 25, 取消 leaves the layout alone.
#include <QDialog>
#include <array>

#include "settings/records.h"

class QLineEdit;

namespace tavrel {

class CFPYLayoutDlg : public QDialog {
    Q_OBJECT
public:
    // layoutKind: 0 garden, 1 pig farm, 2 herb farm. target is the caller's working copy.
    CFPYLayoutDlg(QWidget* parent, int layoutKind, TextList& target);

    // Edit id of layout entry k (0-24).
    static int editIdForEntry(int entry);

    void setAll();  // 全部设置为
    void accept() override;

private:
    TextList& target_;
    std::array<QLineEdit*, 25> positions_{};
    QLineEdit* allValue_ = nullptr;
};

}  // namespace tavrel
