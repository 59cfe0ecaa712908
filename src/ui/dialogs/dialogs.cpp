/*
 * Runs one settings dialog per function as a local object: exec blocks until the dialog closes,
 * and its result code becomes the return value.
 */
#include "ui/dialogs/dialogs.h"

#include "ui/dialogs/account_dialog.h"
#include "ui/dialogs/custom_dialog.h"
#include "ui/dialogs/flower_pig_dialog.h"
#include "ui/dialogs/parameter_dialog.h"

namespace tavrel {

bool runAccountDialog(QWidget* parent, CTavrelData& root, int editIndex, int* storedIndex) {
    // The stored index has to be fetched before the dialog goes out of scope; after a cancel,
    // *storedIndex keeps its old value.
    CAccDlg dialog(parent, root, editIndex);
    if (dialog.exec() != QDialog::Accepted) return false;
    if (storedIndex != nullptr) *storedIndex = dialog.storedIndex();
    return true;
}

bool runIdleSettingsDialog(QWidget* parent, CTavrelData& root) {
    CParameterDlg dialog(parent, root);
    return dialog.exec() == QDialog::Accepted;
}

bool runFarmSettingsDialog(QWidget* parent, CTavrelData& root) {
    CFlowerPigDlg dialog(parent, root);
    return dialog.exec() == QDialog::Accepted;
}

bool runTaskSettingsDialog(QWidget* parent, CTavrelData& root) {
    CCustomDlg dialog(parent, root);
    return dialog.exec() == QDialog::Accepted;
}

bool runProxySettingsDialog(QWidget* parent, CTavrelData& root, ProxyTester tester) {
    // tester is already this function's own copy, so it is moved on rather than copied again.
    CProxySettingDlg dialog(parent, root, std::move(tester));
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace tavrel
