/*
 * Edits the CParameter record inside the shared settings: site pages, work pages, four optional
 * actions and the browser path. The constructor builds four group boxes, fills them from the
 * record and then sizes the edits to their contents. Ticking an option enables its edit, and
 * browse() fills in the path from a file chooser. save() trims, checks everything, and only then
 * replaces the record, writes the settings and closes. The option and work controls live in arrays
 * whose index order has to agree between building, loading and saving.
 */
#include "ui/dialogs/parameter_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/dialogs/dialog_ids.h"
#include "ui/dialogs/dialog_util.h"
#include "ui/dialogs/message_box.h"

namespace tavrel {
namespace {

QString example(const QString& path) { return examplePage(QStringLiteral("例："), path); }

// Gives a group three columns with all spare width going to the last. Edits in the plain groups
// span columns 1 and 2; the option rows use column 0 for the box, 1 for a caption and 2 for the
// edit.
QGridLayout* groupGrid(QGroupBox* group) {
    auto* grid = new QGridLayout(group);
    grid->setColumnStretch(2, 1);
    return grid;
}

}  // namespace

CParameterDlg::CParameterDlg(QWidget* parent, CTavrelData& root) : QDialog(parent), root_(root) {
    setObjectName(QString::number(ids::kIdleSettingsDialog));
    setWindowTitle(QStringLiteral("挂机设置"));
    // Refers to the live settings; the constructor only reads through it.
    const CParameter& p = root_.parameter;

    auto* info = new QGroupBox(QStringLiteral("江湖信息"), this);
    auto* infoGrid = groupGrid(info);
    loginPage_ = makeEdit(info, ids::kLoginPage, example(QStringLiteral("/")));
    chatRoomPage_ = makeEdit(info, ids::kChatRoomPage, example(QStringLiteral("/chat/jhlt.asp")));
    infoGrid->addWidget(makeLabel(info, QStringLiteral("登陆页面：")), 0, 0);
    infoGrid->addWidget(loginPage_, 0, 1, 1, 2);
    infoGrid->addWidget(makeLabel(info, QStringLiteral("聊天室页面：")), 1, 0);
    infoGrid->addWidget(chatRoomPage_, 1, 1, 1, 2);

    auto* work = new QGroupBox(QStringLiteral("工作设置"), this);
    auto* workGrid = groupGrid(work);
    // Index k ties together the id, label, sample path and workPages_[k]. The order is ice, mine,
    // wood, iron: k = 2 pairs kWoodPage with /work/famu/famumain.asp. The load loop below and
    // save() rely on this order, so a change here must be made there too.
    static const int workIds[4] = {ids::kIcePage, ids::kMinePage, ids::kWoodPage, ids::kIronPage};
    static const char16_t* const workLabels[4] = {u"无限魔窑：", u"钓鱼页面：", u"出海页面：", u"挖宝页面："};
    static const char16_t* const workPaths[4] = {u"/work/ice/icemain.asp", u"/work/mine/minemain.asp",
                                                 u"/work/famu/famumain.asp", u"/work/tie/tiemain.asp"};
    for (int k = 0; k < 4; ++k) {
        workPages_[k] = makeEdit(work, workIds[k], example(toQ(workPaths[k])));
        workGrid->addWidget(makeLabel(work, toQ(workLabels[k])), k, 0);
        workGrid->addWidget(workPages_[k], k, 1, 1, 2);
    }

    auto* options = new QGroupBox(QStringLiteral("附加选项"), this);
    auto* optionGrid = groupGrid(options);
    // The same index scheme for the options: self-rescue, revive, salary, after login. The first
    // three edits hold pages, while entry 3 holds a command, which is why save() checks it
    // differently.
    static const int boxIds[4] = {ids::kSelfRescue, ids::kRevive, ids::kSalary, ids::kAfterLogin};
    static const int editIds[4] = {ids::kSelfRescuePage, ids::kRevivePage, ids::kSalaryPage, ids::kAfterLoginCommand};
    static const char16_t* const boxTexts[4] = {u"掉线自救", u"用户复活", u"领取工资", u"上线后执行"};
    static const char16_t* const editLabels[4] = {u"页面：", u"页面：", u"页面：", u"命令："};
    const QString prompts[4] = {
        example(QStringLiteral("/yamen/closeok.asp")), example(QStringLiteral("/yamen/fuhuook.asp")),
        example(QStringLiteral("/jhmp/moneyok.asp")), QStringLiteral("例：“/使用$ 极品灵芝草|10” 或 “/用卡$ 福神卡”")};
    for (int k = 0; k < 4; ++k) {
        optionBoxes_[k] = makeCheck(options, boxIds[k], toQ(boxTexts[k]));
        optionEdits_[k] = makeEdit(options, editIds[k], prompts[k]);
        optionGrid->addWidget(optionBoxes_[k], k, 0);
        optionGrid->addWidget(makeLabel(options, toQ(editLabels[k])), k, 1);
        optionGrid->addWidget(optionEdits_[k], k, 2);
        // clicked is not emitted by setChecked(), so the constructor calls applyEnabling() once
        // after loading the flags.
        connect(optionBoxes_[k], &QCheckBox::clicked, this, &CParameterDlg::applyEnabling);
    }

    auto* browser = new QGroupBox(QStringLiteral("浏览器设置"), this);
    auto* browserGrid = groupGrid(browser);
    browserPath_ = makeEdit(browser, ids::kBrowserPath);
    auto* browseButton = new QToolButton(browser);
    // The suffix keeps this name distinct from that of the path edit, which belongs to the same
    // id.
    browseButton->setObjectName(QString::number(ids::kBrowserPath) + QStringLiteral("browse"));
    browseButton->setText(QStringLiteral("…"));
    browseButton->setToolTip(QStringLiteral("浏览"));
    connect(browseButton, &QToolButton::clicked, this, &CParameterDlg::browse);
    auto* pathRow = new QHBoxLayout;
    pathRow->setSpacing(2);
    pathRow->addWidget(browserPath_);
    pathRow->addWidget(browseButton);
    browserGrid->addWidget(makeLabel(browser, QStringLiteral("浏览器路径：")), 0, 0);
    browserGrid->addLayout(pathRow, 0, 1, 1, 2);

    // The first column of every group as wide as the widest label, so the edits line up.
    int labelWidth = 0;
    for (QGroupBox* group : {info, work, options, browser}) {
        // The cast holds because groupGrid() gave each of these boxes a QGridLayout. In the
        // options group column 0 contains the check boxes, so their width counts as well.
        auto* grid = static_cast<QGridLayout*>(group->layout());
        for (int row = 0; row < grid->rowCount(); ++row)
            if (QLayoutItem* item = grid->itemAtPosition(row, 0); item != nullptr && item->widget() != nullptr)
                labelWidth = std::max(labelWidth, item->widget()->sizeHint().width());
    }
    for (QGroupBox* group : {info, work, options, browser})
        static_cast<QGridLayout*>(group->layout())->setColumnMinimumWidth(0, labelWidth);

    QPushButton* saveButton = makeButton(this, ids::kSaveButton, QStringLiteral("保存"));
    // Enter triggers the default button, so it goes through save() and its checks rather than
    // straight to accept().
    saveButton->setDefault(true);
    QPushButton* cancel = makeButton(this, ids::kCancelButton, QStringLiteral("取消"));
    connect(saveButton, &QPushButton::clicked, this, &CParameterDlg::save);
    connect(cancel, &QPushButton::clicked, this, &CParameterDlg::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(saveButton);
    buttons->addWidget(cancel);

    auto* top = new QVBoxLayout(this);
    for (QGroupBox* group : {info, work, options, browser}) top->addWidget(group);
    top->addLayout(buttons);

    loginPage_->setText(toQ(p.loginPage));
    chatRoomPage_->setText(toQ(p.chatRoomPage));
    // Pointers in the order of workPages_, so one loop can fill all four edits.
    const Text* works[4] = {&p.icePage, &p.minePage, &p.woodPage, &p.ironPage};
    for (int k = 0; k < 4; ++k) workPages_[k]->setText(toQ(*works[k]));
    const std::int32_t flags[4] = {p.selfRescueEnabled, p.reviveEnabled, p.salaryEnabled, p.afterLoginCommandEnabled};
    const Text* optionTexts[4] = {&p.selfRescuePage, &p.revivePage, &p.salaryPage, &p.afterLoginCommand};
    for (int k = 0; k < 4; ++k) {
        // Any non-zero flag ticks the box; save() writes it back as 1.
        optionBoxes_[k]->setChecked(flags[k] != 0);
        optionEdits_[k]->setText(toQ(*optionTexts[k]));
    }
    browserPath_->setText(toQ(p.browserPath));
    applyEnabling();

    // Wide enough for the longest prompt or address, so neither is cut.
    int editWidth = 0;
    // The search is recursive and so reaches the edits inside the group boxes. It has to run after
    // the texts are set, because both the hint and the current text are measured.
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        editWidth = std::max({editWidth, edit->fontMetrics().horizontalAdvance(edit->placeholderText()),
                              edit->fontMetrics().horizontalAdvance(edit->text())});
    // The cap stops a very long address from stretching the dialog: a widest text of 500 pixels
    // gives 516, one of 600 gives 560 and scrolls within its edit.
    editWidth = std::min(editWidth + 16, 560);
    for (QLineEdit* edit : findChildren<QLineEdit*>()) edit->setMinimumWidth(editWidth);
    resize(sizeHint());
}

// Disabling an edit leaves its text in place, so an option that is switched off keeps its page or
// command, and save() stores it.
void CParameterDlg::applyEnabling() {
    for (int k = 0; k < 4; ++k) optionEdits_[k]->setEnabled(optionBoxes_[k]->isChecked());
}

void CParameterDlg::browse() {
    const QString path = chooseFile(this);
    // Cancelling the chooser yields an empty string, which must not wipe the path already entered.
    if (!path.isEmpty()) browserPath_->setText(path);
}

void CParameterDlg::save() {
    // Writing the trimmed text back means the checks and the stored record use the same strings,
    // and the user sees what is saved. browserPath_ is not in the list and is stored as it stands.
    for (QLineEdit* edit : {loginPage_, chatRoomPage_, workPages_[0], workPages_[1], workPages_[2], workPages_[3],
                            optionEdits_[0], optionEdits_[1], optionEdits_[2], optionEdits_[3]})
        edit->setText(edit->text().trimmed());

    // One row per rule, so a new field needs only a new line in the table below.
    struct Check {
        QLineEdit* edit;
        bool applies;
        bool pageUrl;  // else: must not be empty
        const char16_t* message;
    };
    // The order decides which message appears, since the loop stops at the first failure. If both
    // the login page and the chat room page are malformed, only the login message is shown; the
    // other follows on the next attempt.
    const Check checks[] = {
        {loginPage_, true, true, u"登陆页面地址格式不正确，请重新输入！"},
        {chatRoomPage_, true, true, u"聊天室页面地址格式不正确，请重新输入！"},
        {workPages_[0], true, true, u"采冰页面地址格式不正确，请重新输入！"},
        {workPages_[1], true, true, u"采矿页面地址格式不正确，请重新输入！"},
        {workPages_[2], true, true, u"伐木页面地址格式不正确，请重新输入！"},
        {workPages_[3], true, true, u"炼铁页面地址格式不正确，请重新输入！"},
        {optionEdits_[0], optionBoxes_[0]->isChecked(), true, u"掉线自救页面地址格式不正确，请重新输入！"},
        {optionEdits_[1], optionBoxes_[1]->isChecked(), true, u"复活页面地址格式不正确，请重新输入！"},
        {optionEdits_[2], optionBoxes_[2]->isChecked(), true, u"领取工资页面地址格式不正确，请重新输入！"},
        {optionEdits_[3], optionBoxes_[3]->isChecked(), false, u"上线后执行命令不能为空，请重新输入！"},
        {browserPath_, true, false, u"请选择浏览器路径！"},
    };
    for (const Check& check : checks) {
        // An option that is off is not checked at all: with 上线后执行 unticked an empty command is
        // accepted, with it ticked the same empty command is refused.
        if (!check.applies) continue;
        const QString text = check.edit->text();
        // Page fields must satisfy isPageUrl(); the command and the browser path only have to be
        // non-empty.
        if (check.pageUrl ? isPageUrl(text) : !text.isEmpty()) continue;
        inform(this, toQ(check.message));
        focusAndSelect(check.edit);
        // Returns before root_ is touched, so a failed check leaves the settings as they were and
        // the dialog open.
        return;
    }

    auto flag = [](const QCheckBox* box) { return static_cast<std::int32_t>(box->isChecked() ? 1 : 0); };
    // The whole record is replaced, not merged. A member of CParameter that is not named here
    // would fall back to its default on each save, so a new setting has to be added to this list,
    // in declaration order.
    root_.parameter = CParameter{.loginPage = fromQ(loginPage_->text()),
                                 .chatRoomPage = fromQ(chatRoomPage_->text()),
                                 .selfRescueEnabled = flag(optionBoxes_[0]),
                                 .reviveEnabled = flag(optionBoxes_[1]),
                                 .salaryEnabled = flag(optionBoxes_[2]),
                                 .afterLoginCommandEnabled = flag(optionBoxes_[3]),
                                 .selfRescuePage = fromQ(optionEdits_[0]->text()),
                                 .revivePage = fromQ(optionEdits_[1]->text()),
                                 .salaryPage = fromQ(optionEdits_[2]->text()),
                                 .afterLoginCommand = fromQ(optionEdits_[3]->text()),
                                 .icePage = fromQ(workPages_[0]->text()),
                                 .minePage = fromQ(workPages_[1]->text()),
                                 .woodPage = fromQ(workPages_[2]->text()),
                                 .ironPage = fromQ(workPages_[3]->text()),
                                 .browserPath = fromQ(browserPath_->text())};
    // Must follow the assignment, as the call takes no arguments and works on root_ itself.
    root_.saveSettings();
    inform(this, QStringLiteral("保存成功！"));
    // Closes the dialog with the accepted result once the message has been answered.
    accept();
}

}  // namespace tavrel
