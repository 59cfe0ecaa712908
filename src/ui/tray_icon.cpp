/*
 * Shows a tray icon with a context menu and turns its clicks into work for others. Each menu
 * action that is not a separator carries its command number in its data and passes it to the
 * CommandTarget, while a double click only emits restoreRequested. The target is captured by
 * reference, so it must outlive the icon.
 */
#include "ui/tray_icon.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include "ui/app_icon.h"
#include "ui/menus.h"
#include "ui/ui_ids.h"

namespace tavrel {

TrayIcon::TrayIcon(CommandTarget& target, QObject* parent)
    : QObject(parent), menu_(buildMenu(ids::kTrayMenu, target)), icon_(new QSystemTrayIcon(this)) {
    icon_->setObjectName(QString::number(ids::kTrayIconId));
    icon_->setIcon(applicationIcon());
    icon_->setToolTip(QStringLiteral("江湖Tavrel"));
    icon_->setContextMenu(menu_.get());
    // Queued, so the menu has closed before a command opens a dialog or closes the window.
    for (QAction* action : menu_->actions()) {
        if (action->isSeparator()) continue;
        const int command = action->data().toInt();
        connect(
            action, &QAction::triggered, this,
            [&target, command] {
                // Asked when the queued call runs, since the command may have been disabled after
                // the click.
                if (target.commandEnabled(command)) target.runCommand(command);
            },
            Qt::QueuedConnection);
    }
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick) emit restoreRequested();
    });
}

TrayIcon::~TrayIcon() {
    // The icon refers to the menu: let it go first.
    delete icon_;
}

namespace {
std::optional<bool> availableOverride;
}

// An override of false counts as an answer too: only nullopt falls through to the desktop.
bool TrayIcon::available() { return availableOverride ? *availableOverride : QSystemTrayIcon::isSystemTrayAvailable(); }

void TrayIcon::overrideAvailable(std::optional<bool> available) { availableOverride = available; }

void TrayIcon::add() { icon_->show(); }
void TrayIcon::remove() { icon_->hide(); }
bool TrayIcon::visible() const { return icon_->isVisible(); }

}  // namespace tavrel
