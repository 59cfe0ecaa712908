/*
 * Shows information and yes/no boxes through one common path that a hook can take over. Both
 * public calls go to show(), which uses the installed hook if there is one and a real modal box
 * otherwise.
 */
#include "ui/message_boxes.h"

#include <QMessageBox>
#include <QPushButton>
#include <utility>

namespace tavrel {
namespace {

// The one shared hook, created empty on first use, so it is ready even if called during static
// initialisation.
MessageBoxHook& installedHook() {
    static MessageBoxHook hook;
    return hook;
}

bool realBox(QWidget* parent, MessageStyle style, const QString& text) {
    const bool confirmation = style == MessageStyle::Confirmation;
    QMessageBox box(confirmation ? QMessageBox::Question : QMessageBox::Information, QStringLiteral("提示"), text,
                    QMessageBox::NoButton, parent);
    if (confirmation) {
        QPushButton* yes = box.addButton(QStringLiteral("是(&Y)"), QMessageBox::YesRole);
        box.addButton(QStringLiteral("否(&N)"), QMessageBox::NoRole);
        box.setDefaultButton(yes);
        box.exec();
        // Only a click on the yes button counts as agreement; closing the box in another way gives
        // false.
        return box.clickedButton() == yes;
    }
    QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    // Escape and closing the window act like OK, as the box has no other answer.
    box.setEscapeButton(ok);
    box.exec();
    return true;
}

bool show(QWidget* parent, MessageStyle style, const QString& text) {
    const MessageBoxHook& hook = installedHook();
    return hook ? hook(parent, style, text) : realBox(parent, style, text);
}

}  // namespace

// Handing back the previous hook lets a caller put it back when done.
MessageBoxHook setMessageBoxHook(MessageBoxHook hook) { return std::exchange(installedHook(), std::move(hook)); }

void showPrompt(QWidget* parent, const QString& text) { show(parent, MessageStyle::Information, text); }

bool askYesNo(QWidget* parent, const QString& text) { return show(parent, MessageStyle::Confirmation, text); }

}  // namespace tavrel
