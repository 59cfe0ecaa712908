/*
 * Edits the proxy list, the accounts-per-address number and two runner choices, all held in the
 * widgets until saved. The constructor fills them from root_.proxySetting and the settings folder,
 * and the context menu's commands change only the visible list. Adding and editing go through
 * CProxyDlg, which receives a copy of the rows to check for duplicates. Saving validates, writes
 * the runner choices, then replaces the proxy setting in root_ and has it saved, so cancelling
 * discards everything.
 */
#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>

#include "ui/dialogs/dialog_list.h"
#include "ui/dialogs/dialog_ids.h"
#include "ui/dialogs/dialog_util.h"
#include "ui/dialogs/message_box.h"
#include "ui/dialogs/proxy_dialog.h"

namespace tavrel {

CProxySettingDlg::CProxySettingDlg(QWidget* parent, CTavrelData& root, ProxyTester tester)
    : QDialog(parent), root_(root), tester_(std::move(tester)) {
    setObjectName(QString::number(ids::kProxySettingsDialog));
    setWindowTitle(QStringLiteral("代理设置"));

    list_ = new DialogList(this, ids::kProxyList, {QStringLiteral("代理IP端口")}, {278}, true);
    list_->setMinimumWidth(278 + 2 * list_->frameWidth() + 20);
    list_->setToolTip(QStringLiteral("右键单击管理代理"));
    menu_ = new QMenu(QStringLiteral("代理管理"), this);
    menu_->setObjectName(QString::number(ids::kProxyMenu));
    // commands and handlers run in parallel: entry k of one belongs to entry k of the other, so a
    // new command needs a line in both at the same position and a higher loop bound.
    const std::pair<int, const char16_t*> commands[] = {{ids::kCmdAddProxy, u"增加代理"},
                                                        {ids::kCmdEditProxy, u"编辑代理"},
                                                        {ids::kCmdDeleteProxy, u"删除代理"},
                                                        {ids::kCmdClearList, u"清空列表"}};
    void (CProxySettingDlg::*handlers[])() = {&CProxySettingDlg::addProxy, &CProxySettingDlg::editProxy,
                                              &CProxySettingDlg::deleteProxy, &CProxySettingDlg::clearProxies};
    for (int k = 0; k < 4; ++k) {
        QAction* action = menu_->addAction(toQ(commands[k].second));
        action->setObjectName(QString::number(commands[k].first));
        connect(action, &QAction::triggered, this, handlers[k]);
    }
    list_->setContextMenu(menu_);

    useProxy_ = makeCheck(this, ids::kUseProxy, QStringLiteral("使用代理"));
    accountsPerIp_ = makeEdit(this, ids::kAccountsPerIp);
    walksPerAddress_ = makeCheck(this, ids::kWalksPerAddress, QStringLiteral("按线路分开轮询"));
    walksPerAddress_->setToolTip(
        QStringLiteral("每条线路（直连、每个代理）的账号各走各的，线路之间同时进行：\n"
                       "一条慢线路不再拖住其他线路的账号。线路内的顺序和间隔不变。"));
    failover_ = makeCheck(this, ids::kFailover, QStringLiteral("线路中断时改用备用线路"));
    failover_->setToolTip(
        QStringLiteral("代理长时间中断时，它的账号改由没有分组使用的备用代理重新登陆。\n"
                       "游戏会看到账号换了地址，所以默认不选。"));
    QPushButton* saveButton = makeButton(this, ids::kSaveButton, QStringLiteral("保存"));
    saveButton->setDefault(true);
    QPushButton* cancel = makeButton(this, ids::kCancelButton, QStringLiteral("取消"));

    auto* options = new QHBoxLayout;
    options->addWidget(useProxy_);
    options->addSpacing(12);
    options->addWidget(makeLabel(this, QStringLiteral("江湖允许的挂号数量：")));
    options->addWidget(accountsPerIp_, 1);
    auto* choices = new QHBoxLayout;
    choices->addWidget(walksPerAddress_);
    choices->addSpacing(12);
    choices->addWidget(failover_);
    choices->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(saveButton);
    buttons->addWidget(cancel);
    auto* top = new QVBoxLayout(this);
    top->addWidget(list_, 1);
    top->addLayout(options);
    top->addLayout(choices);
    top->addLayout(buttons);

    // clicked fires for the user's clicks but not for setChecked(), which is why the constructor
    // calls applyEnabling() itself after filling in the values.
    connect(useProxy_, &QCheckBox::clicked, this, &CProxySettingDlg::applyEnabling);
    connect(saveButton, &QPushButton::clicked, this, &CProxySettingDlg::save);
    connect(cancel, &QPushButton::clicked, this, &CProxySettingDlg::reject);

    const CProxySetting& setting = root_.proxySetting;
    useProxy_->setChecked(setting.useProxy != 0);
    accountsPerIp_->setText(toQ(setting.accountsPerIp));
    // Shows at most five proxies, the same limit CProxyDlg applies when adding.
    for (std::size_t k = 0; k < setting.proxies.size() && k < 5; ++k) list_->appendRow({toQ(setting.proxies[k])});
    // A file that cannot be read shows both off; the engine's start says what is wrong with it.
    if (std::string error; !readRunChoices(root_.settingsFolder, choices_, error)) choices_ = RunChoices{};
    walksPerAddress_->setChecked(choices_.walksPerAddress);
    failover_->setChecked(choices_.failover);
    applyEnabling();
    resize(sizeHint().width(), 260);
}

// Collects column 0 from top to bottom, so a row's index here equals its index in the list.
// CProxyDlg relies on this to skip the marked row, and save() keeps this order.
QStringList CProxySettingDlg::rows() const {
    QStringList texts;
    for (int row = 0; row < list_->rowCount(); ++row) texts << list_->cellText(row, 0);
    return texts;
}

// With the proxy switched off, the list and the number are greyed out but keep their contents, so
// switching it on again brings them back unchanged.
void CProxySettingDlg::applyEnabling() {
    const bool on = useProxy_->isChecked();
    list_->setEnabled(on);
    accountsPerIp_->setEnabled(on);
}

// Passes mode 0 and no mark; the new row is appended at the end and marked, ready for an edit or
// delete.
void CProxySettingDlg::addProxy() {
    CProxyDlg dialog(this, 0, rows(), -1, tester_);
    if (dialog.exec() != QDialog::Accepted) return;
    list_->markRow(list_->appendRow({dialog.proxyText()}));
}

void CProxySettingDlg::editProxy() {
    const int marked = list_->markedRow();
    if (marked < 0) {
        inform(this, QStringLiteral("请先在列表中选中1条代理信息，再进行编辑操作！"));
        return;
    }
    // The marked index stays valid across exec(), because the dialog is modal and the user cannot
    // change the list beneath it.
    CProxyDlg dialog(this, 1, rows(), marked, tester_);
    if (dialog.exec() != QDialog::Accepted) return;
    list_->setRowTexts(marked, {dialog.proxyText()});
    list_->markRow(marked);
}

// Needs a marked row and a confirmation. The mark is cleared afterwards, so a second delete has to
// start from a new choice instead of hitting the row that moved up.
void CProxySettingDlg::deleteProxy() {
    const int marked = list_->markedRow();
    if (marked < 0) {
        inform(this, QStringLiteral("请先在列表中选中1条代理信息，再进行删除操作！"));
        return;
    }
    if (!confirm(this, QStringLiteral("确认要删除该代理信息？"))) return;
    list_->removeRow(marked);
    list_->clearMark();
}

// Empties only the visible list; the stored proxies stay until save() runs. With the proxy in use,
// save() then refuses until a proxy has been added.
void CProxySettingDlg::clearProxies() {
    if (!confirm(this, QStringLiteral("确认要清空列表？"))) return;
    list_->setRowCount(0);
}

// Checks come first, then the runner choices, then the proxy setting. Each early return leaves the
// dialog open and root_ untouched.
void CProxySettingDlg::save() {
    const QString perIp = accountsPerIp_->text().trimmed();
    accountsPerIp_->setText(perIp);
    // The number and the list are checked only while the proxy is in use. When it is off, an empty
    // list or a number of 0 is accepted and stored as it stands.
    if (useProxy_->isChecked()) {
        if (lenientInt(perIp) <= 0) {
            inform(this, QStringLiteral("江湖允许挂号的数量不能少于1个，再重新输入！"));
            focusAndSelect(accountsPerIp_);
            return;
        }
        if (list_->rowCount() == 0) {
            inform(this, QStringLiteral("请先增加代理！"));
            return;
        }
    }
    // First, so that nothing is saved when the choices cannot be.
    const RunChoices chosen{.walksPerAddress = walksPerAddress_->isChecked(), .failover = failover_->isChecked()};
    // The comparison comes first, so unchanged choices never touch their file and cannot fail
    // here. A failed write shows the error and ends the save.
    if (std::string error; chosen != choices_ && !writeRunChoices(root_.settingsFolder, chosen, error)) {
        inform(this, QStringLiteral("保存运行选项失败：") + QString::fromStdString(error));
        return;
    }
    // Records what is now stored, so a later comparison is made against the new state and not the
    // one read at opening.
    choices_ = chosen;
    TextList proxies;
    for (const QString& row : rows()) proxies.push_back(fromQ(row));
    // The whole record is replaced at once, with the proxies in list order and the number kept as
    // the trimmed text, not converted to an integer.
    root_.proxySetting = CProxySetting{
        .useProxy = useProxy_->isChecked() ? 1 : 0, .accountsPerIp = fromQ(perIp), .proxies = std::move(proxies)};
    root_.saveSettings();
    inform(this, QStringLiteral("保存成功！"));
    accept();
}

}  // namespace tavrel
