/*
 * Edits one CNode through a single form that serves two kinds of step: refreshing a page, or
 * speaking to a target. The same content, interval and count edits are used for both, and
 * applyType() rewords their labels and hides what only speaking needs. The constructor copies the
 * node into node_ and from there into the controls; accept() checks the controls and rebuilds
 * node_ from them. Since a click on a type button changes node_ at once, callers should read
 * node() only after the dialog was accepted.
 */
#include "ui/dialogs/node_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/dialogs/dialog_ids.h"
#include "ui/dialogs/dialog_util.h"
#include "ui/dialogs/message_box.h"

namespace tavrel {

// Every value other than 1 counts as 刷新, the same reading the constructor and applyType() use. A
// stored type of 7 would therefore show as 刷新 and be saved back as 0.
QString CNodeDlg::typeText(std::int32_t type) { return type == 1 ? QStringLiteral("发言") : QStringLiteral("刷新"); }

// node_ is a private copy, so the caller's node stays unchanged until the caller takes the result.
// With any editMode other than 1 the passed node is ignored and a default CNode is used.
CNodeDlg::CNodeDlg(QWidget* parent, int editMode, const CNode& node)
    : QDialog(parent), node_(editMode == 1 ? node : CNode{}) {
    setObjectName(QString::number(ids::kNodeDialog));
    setWindowTitle(editMode == 1 ? QStringLiteral("编辑节点") : QStringLiteral("增加节点"));

    auto* grid = new QGridLayout;
    grid->addWidget(makeLabel(this, QStringLiteral("节点类型：")), 0, 0);
    auto* typeRow = new QHBoxLayout;
    refresh_ = makeRadio(this, ids::kNodeRefresh, QStringLiteral("刷新"));
    speak_ = makeRadio(this, ids::kNodeSpeak, QStringLiteral("发言"));
    auto* types = new QButtonGroup(this);
    // The button ids are the stored type values themselves, which lets the click handler below
    // assign the id straight to node_.type.
    types->addButton(refresh_, 0);
    types->addButton(speak_, 1);
    typeRow->addWidget(refresh_);
    typeRow->addWidget(speak_);
    typeRow->addStretch();
    grid->addLayout(typeRow, 0, 1);

    // Labels sized for the longest of their two texts, so switching the type does not move edits.
    contentLabel_ = makeLabel(this, QStringLiteral("发言内容："), ids::kNodeContentLabel);
    intervalLabel_ = makeLabel(this, QStringLiteral("发言间隔："), ids::kNodeIntervalLabel);
    countLabel_ = makeLabel(this, QStringLiteral("发言次数："), ids::kNodeCountLabel);
    targetLabel_ = makeLabel(this, QStringLiteral("发言对象："), ids::kNodeTargetLabel);
    content_ = makeEdit(this, ids::kNodeContent);
    interval_ = makeEdit(this, ids::kNodeInterval, QStringLiteral("单位:秒"));
    count_ = makeEdit(this, ids::kNodeCount);
    target_ = makeEdit(this, ids::kNodeTarget);
    bold_ = makeCheck(this, ids::kNodeBold, QStringLiteral("粗体"));
    // The sample address is the hint shown for the refresh type; its width sets the minimum for
    // the content edit, so the hint fits.
    const QString prompt = examplePage(QString(), QStringLiteral("/myhome/boy/baby.asp?act=1"));
    content_->setMinimumWidth(content_->fontMetrics().horizontalAdvance(prompt) + 24);
    QLabel* labels[] = {contentLabel_, intervalLabel_, countLabel_, targetLabel_};
    QLineEdit* edits[] = {content_, interval_, count_, target_};
    // Row 0 holds the type buttons, so pair k lands in row k + 1: the target (k = 3) goes to row
    // 4, and the bold box follows in row 5. The widths are fixed while the longer captions are
    // still set, before applyType() can shorten them.
    for (int k = 0; k < 4; ++k) {
        labels[k]->setMinimumWidth(labels[k]->sizeHint().width());
        grid->addWidget(labels[k], k + 1, 0);
        grid->addWidget(edits[k], k + 1, 1);
    }
    grid->addWidget(bold_, 5, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    addOkCancel(this, buttons);
    auto* top = new QVBoxLayout(this);
    top->addLayout(grid);
    top->addStretch();
    top->addLayout(buttons);

    // idClicked comes from user clicks, not from setChecked(). Selecting the initial button below
    // therefore does not run this, and the constructor has to call applyType() itself.
    connect(types, &QButtonGroup::idClicked, this, [this](int type) {
        node_.type = type;
        applyType();
    });

    (node_.type == 1 ? speak_ : refresh_)->setChecked(true);
    content_->setText(toQ(node_.content));
    interval_->setText(toQ(node_.interval));
    count_->setText(toQ(node_.count));
    target_->setText(toQ(node_.target));
    bold_->setChecked(node_.bold != 0);
    // Sized with the speak controls in place, so switching the type never resizes the dialog.
    const QSize full = sizeHint();
    // Must come after the size hint is taken: hidden controls no longer count towards it.
    applyType();
    setMinimumSize(full);
    resize(full);
}

// Works from node_.type, which must be up to date before the call. Hiding the target and bold
// controls does not clear them, so switching to 刷新 and back keeps what was entered.
void CNodeDlg::applyType() {
    const bool speak = node_.type == 1;
    contentLabel_->setText(speak ? QStringLiteral("发言内容：") : QStringLiteral("页面URL："));
    intervalLabel_->setText(speak ? QStringLiteral("发言间隔：") : QStringLiteral("刷新间隔："));
    countLabel_->setText(speak ? QStringLiteral("发言次数：") : QStringLiteral("刷新次数："));
    targetLabel_->setVisible(speak);
    target_->setVisible(speak);
    bold_->setVisible(speak);
    content_->setPlaceholderText(speak ? QString()
                                       : examplePage(QString(), QStringLiteral("/myhome/boy/baby.asp?act=1")));
}

// Each failed check reports one problem, puts the cursor in the edit concerned and returns without
// QDialog::accept(), so the dialog stays open with the input intact.
void CNodeDlg::accept() {
    const bool speak = speak_->isChecked();
    // Trimmed text is written back to the edits, so the checks below and the stored values see the
    // same string. The target is not in this list and is kept as typed.
    for (QLineEdit* edit : {content_, interval_, count_}) edit->setText(edit->text().trimmed());
    if (speak) {
        if (content_->text().isEmpty()) {
            inform(this, QStringLiteral("发言内容不能为空，请重新输入！"));
            focusAndSelect(content_);
            return;
        }
        if (target_->text().isEmpty()) {
            inform(this, QStringLiteral("发言对象不能为空，请重新输入！"));
            focusAndSelect(target_);
            return;
        }
    } else if (!isPageUrl(content_->text())) {
        inform(this, QStringLiteral("节点页面地址格式不正确，请重新输入！"));
        focusAndSelect(content_);
        return;
    }
    // The number is parsed only for this check; the node stores the text. An interval of "0" is
    // refused here, "1" passes.
    if (lenientInt(interval_->text()) <= 0) {
        inform(this, QStringLiteral("间隔不能小于1秒，请重新输入！"));
        focusAndSelect(interval_);
        return;
    }
    if (lenientInt(count_->text()) <= 0) {
        inform(this, QStringLiteral("次数不能少于1次，请重新输入！"));
        focusAndSelect(count_);
        return;
    }
    // Replaces the whole node, including the type. The target and bold values are stored for a
    // refresh step too, although their controls are hidden then. Designated initializers must
    // follow the declaration order of CNode.
    node_ = CNode{.content = fromQ(content_->text()),
                  .interval = fromQ(interval_->text()),
                  .count = fromQ(count_->text()),
                  .type = speak ? 1 : 0,
                  .target = fromQ(target_->text()),
                  .bold = bold_->isChecked() ? 1 : 0};
    QDialog::accept();
}

}  // namespace tavrel
