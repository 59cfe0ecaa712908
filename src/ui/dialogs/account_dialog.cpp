/*
 * Collects the name, password, room and tasks of one account and stores them into root_.accounts
 * once the checks in accept() pass. The constructor settles whether an account is added or edited,
 * builds the controls and, when editing, fills them from the stored record. The ticked tasks live
 * in a list shared through CCheckComboBox, not in the dialog, so the constructor loads that list
 * and accept() reads it back. Until accept() reaches its storing branch, root_ keeps its old
 * contents.
 */
#include "ui/dialogs/account_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "settings/account_name.h"
#include "support/control_text.h"
#include "ui/dialogs/check_combo_box.h"
#include "ui/dialogs/dialog_ids.h"
#include "ui/dialogs/dialog_util.h"
#include "ui/dialogs/layout_dialog.h"
#include "ui/dialogs/message_box.h"

namespace tavrel {
namespace {

// Masks the password with the black circle whatever the platform style would use.
class CircleMaskStyle : public QProxyStyle {
public:
    // Answers just the password-character hint itself and passes the rest to the base style, so
    // the field otherwise looks like its neighbours.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter) return 0x25CF;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

}  // namespace

// An editIndex outside root.accounts, such as 5 with three accounts, is treated like -1: the
// dialog then adds instead of editing.
CAccDlg::CAccDlg(QWidget* parent, CTavrelData& root, int editIndex)
    : QDialog(parent), root_(root), editIndex_(editIndex) {
    const bool editing = editIndex_ >= 0 && static_cast<std::size_t>(editIndex_) < root_.accounts.size();
    if (!editing) editIndex_ = -1;
    setObjectName(QString::number(ids::kAccountDialog));
    setWindowTitle(editing ? QStringLiteral("编辑账号") : QStringLiteral("增加账号"));

    auto* grid = new QGridLayout;
    grid->setColumnMinimumWidth(1, 180);
    name_ = makeEdit(this, ids::kAccountName);
    password_ = makeEdit(this, ids::kAccountPassword);
    auto* maskStyle = new CircleMaskStyle;
    // QWidget::setStyle() does not take ownership, so the edit field becomes the parent and
    // deletes the style with itself.
    maskStyle->setParent(password_);
    password_->setStyle(maskStyle);
    password_->setEchoMode(QLineEdit::Password);
    showPassword_ = makeCheck(this, ids::kShowPassword, QStringLiteral("显示密码"));
    room_ = makeEdit(this, ids::kAccountRoom, QStringLiteral("江湖客栈"));
    tasks_ = new CCheckComboBox(this);
    tasks_->setObjectName(QString::number(ids::kAccountTasks));

    grid->addWidget(makeLabel(this, QStringLiteral("账号：")), 0, 0);
    grid->addWidget(name_, 0, 1);
    grid->addWidget(makeLabel(this, QStringLiteral("密码：")), 1, 0);
    grid->addWidget(password_, 1, 1);
    grid->addWidget(showPassword_, 1, 2);
    grid->addWidget(makeLabel(this, QStringLiteral("挂机房间：")), 2, 0);
    grid->addWidget(room_, 2, 1);
    grid->addWidget(makeLabel(this, QStringLiteral("任务：")), 3, 0);
    grid->addWidget(tasks_, 3, 1);

    // The farm-layout controls exist but stay hidden; their values pass through unchanged.
    static const int boxIds[3] = {ids::kCustomGarden, ids::kCustomPigFarm, ids::kCustomHerbFarm};
    // The id, text, custom_ and layouts_ arrays share one index: 0 garden, 1 pig farm, 2 herb
    // farm. Reordering one means reordering all of them, and the mapping to the account fields
    // too.
    static const int buttonIds[3] = {ids::kGardenLayoutButton, ids::kPigFarmLayoutButton, ids::kHerbFarmLayoutButton};
    static const char16_t* const boxTexts[3] = {u"自定义花园布局", u"自定义猪场布局", u"自定义药场布局"};
    for (int k = 0; k < 3; ++k) {
        customBoxes_[k] = makeCheck(this, boxIds[k], toQ(boxTexts[k]));
        layoutButtons_[k] = makeButton(this, buttonIds[k], QStringLiteral("设置"));
        customBoxes_[k]->hide();
        layoutButtons_[k]->hide();
        connect(customBoxes_[k], &QCheckBox::toggled, layoutButtons_[k], &QWidget::setEnabled);
        connect(layoutButtons_[k], &QPushButton::clicked, this, [this, k] { openLayout(k); });
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    addOkCancel(this, buttons);

    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addLayout(buttons);
    // Ties the window to the layout's size hint, so the user cannot resize it.
    top->setSizeConstraint(QLayout::SetFixedSize);

    connect(showPassword_, &QCheckBox::clicked, this, &CAccDlg::showPasswordToggled);

    // An entry's value is the task id that goes into the account: a built-in task uses its index
    // in kBuiltinTaskLabels, a user task its own id.
    for (std::size_t k = 0; k < kBuiltinTaskLabels.size(); ++k)
        tasks_->addEntry(toQ(kBuiltinTaskLabels[k]), static_cast<int>(k));
    for (const CTask& task : root_.tasks) tasks_->addEntry(toQ(task.name), task.id);

    // Stays empty when adding, and is still handed to setCheckedIds() below; otherwise ticks left
    // in the shared list by an earlier dialog would show up in the new account.
    std::vector<int> taskIds;
    if (editing) {
        const CAcc& account = root_.accounts[static_cast<std::size_t>(editIndex_)];
        name_->setText(toQ(account.name));
        password_->setText(toQ(account.password));
        room_->setText(toQ(account.room));
        taskIds = account.taskIds;
        custom_[0] = account.customGarden;
        custom_[1] = account.customPigFarm;
        custom_[2] = account.customHerbFarm;
        layouts_[0] = account.gardenLayout;
        layouts_[1] = account.pigFarmLayout;
        layouts_[2] = account.herbFarmLayout;
    }
    // The buttons are set explicitly because toggled fires only on a change: setChecked(false) on
    // an unticked box emits nothing and would leave its button enabled.
    for (int k = 0; k < 3; ++k) {
        customBoxes_[k]->setChecked(custom_[k] != 0);
        layoutButtons_[k]->setEnabled(custom_[k] != 0);
    }
    CCheckComboBox::setCheckedIds(std::move(taskIds));
}

// Changes just how the text is displayed, not the text, and returns the focus to the field so
// typing can go on.
void CAccDlg::showPasswordToggled() {
    password_->setEchoMode(showPassword_->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
    password_->setFocus(Qt::OtherFocusReason);
}

void CAccDlg::openLayout(int kind) {
    CFPYLayoutDlg dialog(this, kind, layouts_[kind]);
    dialog.exec();
}

// Runs the checks in order; the first failure shows a message, moves the focus to the field
// concerned and returns without QDialog::accept(), which keeps the dialog open. The name is stored
// trimmed, while password and room are stored as typed.
void CAccDlg::accept() {
    // The name rules of the bulk import too (settings/account_name.h).
    const Text storedName = trimmedName(fromQ(name_->text()));
    const QString password = password_->text();
    const QString room = room_->text();
    if (storedName.empty()) {
        inform(this, QStringLiteral("账号不能为空，请重新输入！"));
        name_->setFocus(Qt::OtherFocusReason);
        return;
    }
    // A line break or NUL would forge or cut lines of the operation log, an ESC act on the
    // runner's terminal, a bidi override reorder what is shown around it, a soft hyphen or a
    // Hangul filler make two names look alike.
    if (hasControlCharacter(storedName)) {
        inform(this, QStringLiteral("账号不能包含控制字符（换行、制表符等），请重新输入！"));
        focusAndSelect(name_);
        return;
    }
    if (password.isEmpty()) {
        inform(this, QStringLiteral("密码不能为空，请重新输入！"));
        password_->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (hasControlCharacter(fromQ(password))) {
        inform(this, QStringLiteral("密码不能包含控制字符（换行、制表符等），请重新输入！"));
        focusAndSelect(password_);
        return;
    }
    if (hasControlCharacter(fromQ(room))) {
        inform(this, QStringLiteral("挂机房间不能包含控制字符（换行、制表符等），请重新输入！"));
        focusAndSelect(room_);
        return;
    }
    // Looks for another account with the same trimmed name. When editing, the account's own entry
    // is skipped so it can keep its name; when adding, editIndex_ is -1 and matches no index, so
    // the whole list is compared.
    for (std::size_t i = 0; i < root_.accounts.size(); ++i) {
        if (static_cast<int>(i) == editIndex_) continue;
        if (root_.accounts[i].name == storedName) {
            inform(this, QStringLiteral("该账号已经存在，请重新输入！"));
            focusAndSelect(name_);
            return;
        }
    }
    // Copies the shared list, which is in ticking order, and sorts the copy: ticking 9 and then 2
    // stores {2, 9}. The shared list itself keeps its order.
    std::vector<int> taskIds = CCheckComboBox::checkedIds();
    std::sort(taskIds.begin(), taskIds.end());
    for (int k = 0; k < 3; ++k) custom_[k] = customBoxes_[k]->isChecked() ? 1 : 0;

    if (editIndex_ >= 0) {
        // Edits the record in place, so its position in the list and any field not assigned here
        // survive.
        CAcc& account = root_.accounts[static_cast<std::size_t>(editIndex_)];
        account.name = storedName;
        account.password = fromQ(password);
        account.room = fromQ(room);
        account.taskIds = std::move(taskIds);
        account.customGarden = custom_[0];
        account.gardenLayout = layouts_[0];
        account.customPigFarm = custom_[1];
        account.pigFarmLayout = layouts_[1];
        account.customHerbFarm = custom_[2];
        account.herbFarmLayout = layouts_[2];
        // The summary is derived from the record and the task list, so it is rebuilt after the
        // fields are set.
        account.summary = buildSummary(account, root_.tasks);
        storedIndex_ = editIndex_;
    } else {
        CAcc account{.name = storedName,
                     .password = fromQ(password),
                     .room = fromQ(room),
                     .taskIds = std::move(taskIds),
                     .customGarden = custom_[0],
                     .gardenLayout = layouts_[0],
                     .customPigFarm = custom_[1],
                     .pigFarmLayout = layouts_[1],
                     .customHerbFarm = custom_[2],
                     .herbFarmLayout = layouts_[2]};
        account.summary = buildSummary(account, root_.tasks);
        root_.accounts.push_back(account);
        // Taken after push_back: with two accounts before, the size is now 3 and the stored index
        // 2.
        storedIndex_ = static_cast<int>(root_.accounts.size()) - 1;
    }
    // Reached only after storing, so an Accepted result means storedIndex_ is valid.
    QDialog::accept();
}

}  // namespace tavrel
