#pragma once
// CParameterDlg (挂机设置): the game's page addresses, the after-login options and the browser
// path. 保存 checks every address, replaces root.parameter and writes the settings file.
#include <QDialog>

#include "settings/records.h"

class QCheckBox;
class QLineEdit;

namespace tavrel {

class CParameterDlg : public QDialog {
    Q_OBJECT
public:
    CParameterDlg(QWidget* parent, CTavrelData& root);

    void save();  // 保存

private:
    void applyEnabling();
    void browse();

    CTavrelData& root_;
    QLineEdit* loginPage_ = nullptr;
    QLineEdit* chatRoomPage_ = nullptr;
    QLineEdit* workPages_[4] = {};
    QCheckBox* optionBoxes_[4] = {};
    QLineEdit* optionEdits_[4] = {};
    QLineEdit* browserPath_ = nullptr;
};

}  // namespace tavrel
