/*
 * Builds the main window from two constant tables, fills the account list from root_.accounts, and
 * moves the window to and from the tray. List row i stands for account i, and the tooltips and
 * account commands index the engine and the accounts by that row, so both sequences must change
 * together. The engine is attached later through setEngine; until then its pointer is null and the
 * tooltip callbacks return empty text.
 */
#include "ui/tavrel_dlg.h"

#include "engine/engine.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <ctime>

#include "browser/browser_opener.h"
#include "settings/records.h"
#include "ui/about_box.h"
#include "ui/app_icon.h"
#include "ui/dialog_launcher.h"
#include "ui/my_list_ctrl.h"
#include "ui/tray_icon.h"
#include "ui/ui_ids.h"
#include "ui/window_host.h"

namespace tavrel {
namespace {

// Columns of the account list: header, alignment and width in pixels. Column 0 stays empty and
// invisible.
struct AccountColumn {
    const char16_t* header;
    int width;
};
// insertColumn appends in this order, so an entry's position is its column index; reordering the
// table means changing the ids::kColumn constants too.
constexpr AccountColumn kAccountColumns[] = {
    {u"", 0}, {u"状态", 39}, {u"账号", 106}, {u"操作时间", 75}, {u"操作日志", 256},
};

constexpr int kMargin = 4;
constexpr int kListHeight = 248;
constexpr int kButtonGap = 5;
constexpr int kButtonMinWidth = 66;
constexpr int kButtonHeight = 24;

struct ButtonEntry {
    int id;
    const char16_t* text;
    // A button with false here is still created, registered in buttons_ and given its slot in the
    // layout; it is only invisible.
    bool shown;
};
// Left to right: 1014 and 1017 at the left edge, the hidden 1015 and 1016 in the gap, 1005 and
// 1006 at the right edge.
constexpr ButtonEntry kButtons[] = {
    {ids::kIdleSettings, u"挂机设置", true},  {ids::kTaskSettings, u"任务设置", true},
    {ids::kFarmSettings, u"花猪设置", false}, {ids::kProxySettings, u"代理设置", false},
    {ids::kLoginAll, u"全部登陆", true},      {ids::kLogoutAll, u"全部退出", true},
};

QString q(const char16_t* text) { return QString::fromUtf16(text); }

}  // namespace

// defaultLauncher_ is declared before launcher_ and so is initialised first, which lets launcher_
// take its pointer here. Only a reference to root is kept, so root must outlive the window.
CTavrelDlg::CTavrelDlg(CTavrelData& root, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      root_(root),
      defaultLauncher_(std::make_unique<DialogLauncher>()),
      launcher_(defaultLauncher_.get()),
      browser_(std::make_unique<BrowserOpener>()) {
    setObjectName(QString::number(ids::kMainDialog));
    setWindowIcon(applicationIcon());
    title_ = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    setWindowTitle(title_);
    buildControls();
    // The list keeps a pointer to the vector itself, so accounts may be added or erased later
    // without calling this again.
    accountList_->setAccounts(&root_.accounts);
    refreshAccountList();
    button(ids::kLogoutAll)->setEnabled(false);
    host_ = new WindowHost(*this);
    tray_ = new TrayIcon(*this, this);
    connect(tray_, &TrayIcon::restoreRequested, this, &CTavrelDlg::restoreFromTray);
    // Stands in for the system-menu item where the window manager offers no way to add one.
    auto* about = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(about, &QShortcut::activated, this, [this] { runCommand(ids::kCmdAbout); });
    // The filter goes only onto child widgets that exist at this moment, so this has to follow the
    // creation of the list and the buttons.
    filterKeysOf(this);
}

CTavrelDlg::~CTavrelDlg() {
    // The host is detached first, so engine calls stop reaching the window before its parts are
    // torn down.
    detachHost();
    // A hand-over under way is cancelled; the browsers it opened end, their profiles removed.
    browser_.reset();
}

void CTavrelDlg::buildControls() {
    accountList_ = new CMyListCtrl(ids::kAccountList, this);
    for (const AccountColumn& column : kAccountColumns)
        accountList_->insertColumn(q(column.header), Qt::AlignHCenter, column.width);
    accountList_->horizontalHeader()->setStretchLastSection(true);
    connect(accountList_, &CMyListCtrl::rowDoubleClicked, this, &CTavrelDlg::openInBrowser);

    // The table's widths add up to 0 + 39 + 106 + 75 + 256 = 476 pixels.
    int columnsWidth = 0;
    for (const AccountColumn& column : kAccountColumns) columnsWidth += column.width;
    // Room for every column beside a vertical scroll bar, so nothing is cut off.
    const int listWidth = columnsWidth + 2 * accountList_->frameWidth() +
                          style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, accountList_->verticalScrollBar());
    accountList_->setGeometry(kMargin, kMargin, listWidth, kListHeight);
    accountList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // All buttons share one width: the widest size hint, but at least 66 pixels. It is known only
    // after the loop, so placing them takes a second pass.
    int buttonWidth = kButtonMinWidth;
    for (const ButtonEntry& entry : kButtons) {
        auto* b = new QPushButton(q(entry.text), this);
        b->setObjectName(QString::number(entry.id));
        b->setAutoDefault(false);
        b->setDefault(false);
        b->setVisible(entry.shown);
        buttonWidth = std::max(buttonWidth, b->sizeHint().width());
        buttons_[entry.id] = b;
        connect(b, &QPushButton::clicked, this, [this, id = entry.id] { onButton(id); });
    }
    const int windowWidth = listWidth + 2 * kMargin;
    const int buttonTop = kMargin + kListHeight + 6;
    const int step = buttonWidth + kButtonGap;
    // Entries pair with kButtons by index. The first three count from the left margin, the last
    // three back from the right one. With a window 500 wide and buttons of 66, step is 71 and the
    // positions are 4, 75, 146, 288, 359 and 430; the last button ends at 496, one margin before
    // the edge.
    const int left[] = {kMargin,
                        kMargin + step,
                        kMargin + 2 * step,
                        windowWidth - kMargin - 3 * step + kButtonGap,
                        windowWidth - kMargin - 2 * step + kButtonGap,
                        windowWidth - kMargin - step + kButtonGap};
    for (std::size_t i = 0; i < std::size(kButtons); ++i) {
        buttons_[kButtons[i].id]->setGeometry(left[i], buttonTop, buttonWidth, kButtonHeight);
    }
    setFixedSize(windowWidth, buttonTop + kButtonHeight + 7);
}

// Both callbacks read engine_ when a tooltip is needed, not now, so a later call with another
// engine or null takes effect in them as well. The presence line appears only while the engine
// runs.
void CTavrelDlg::setEngine(EngineControl* engine) {
    engine_ = engine;
    accountList_->setLastResults(
        [this](std::size_t row) { return engine_ ? engine_->accountLastResult(row) : Text(); });
    accountList_->setPresenceLines([this](std::size_t row) {
        if (!engine_ || !engine_->running()) return Text();
        return presenceLine(engine_->accountPresence(row), std::time(nullptr));
    });
}

void CTavrelDlg::setDialogLauncher(DialogLauncher* launcher) {
    // Null brings back the built-in launcher, so launcher_ is never null. The caller keeps
    // ownership of a launcher it passes in.
    launcher_ = launcher ? launcher : defaultLauncher_.get();
}

EngineHost& CTavrelDlg::host() { return *host_; }

void CTavrelDlg::drainHost() {
    if (host_) host_->drain();
}

void CTavrelDlg::detachHost() {
    if (host_) host_->detach();
}

QAbstractButton* CTavrelDlg::button(int id) const {
    auto it = buttons_.find(id);
    return it == buttons_.end() ? nullptr : it->second;
}

// Inserting at the current item count appends, so the rows come out in account order.
void CTavrelDlg::refreshAccountList() {
    accountList_->deleteAllItems();
    for (const CAcc& account : root_.accounts) {
        const int row = accountList_->insertItem(accountList_->itemCount(), QString());
        accountList_->setItemText(row, ids::kColumnState, QStringLiteral("离线"));
        accountList_->setItemText(row, ids::kColumnName, QString::fromStdU16String(account.name));
    }
}

// The account must already be in root_.accounts, otherwise the call does nothing. Missing rows are
// appended until index exists: with 2 rows and index 2, one row is added and then filled.
void CTavrelDlg::accountStored(int index) {
    if (index < 0 || index >= static_cast<int>(root_.accounts.size())) return;
    while (accountList_->itemCount() <= index) accountList_->insertItem(accountList_->itemCount(), QString());
    accountList_->setItemText(index, ids::kColumnState, QStringLiteral("离线"));
    accountList_->setItemText(index, ids::kColumnName,
                              QString::fromStdU16String(root_.accounts[static_cast<std::size_t>(index)].name));
    accountList_->selectItem(index);
    accountList_->setFocus();
}

void CTavrelDlg::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Restoring the window raises the same event type, so isMinimized() picks out the minimising
    // case.
    if (event->type() != QEvent::WindowStateChange || !isMinimized()) return;
    // Without a notification area the window stays minimised on the task bar.
    if (!TrayIcon::available()) return;
    tray_->add();
    // Hiding waits for the next pass of the event loop, so the window is not hidden inside its own
    // state change. The state is tested again because the window may have been restored in
    // between.
    QTimer::singleShot(0, this, [this] {
        if (isMinimized()) hide();
    });
}

void CTavrelDlg::restoreFromTray() {
    tray_->remove();
    // This ends both the hidden and the minimised state; raising and activating then bring the
    // window in front of others.
    showNormal();
    raise();
    activateWindow();
}

bool CTavrelDlg::trayIconShown() const { return tray_->visible(); }

}  // namespace tavrel
