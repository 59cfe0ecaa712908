/*
 * Shows information boxes, yes/no questions and the file chooser, each of which an installed
 * function can replace. inform() and confirm() both end in showBox(), which tries the handler
 * before it builds a real box; chooseFile() follows the same pattern with its own replacement. The
 * two replacements are held in function-local statics shared by the whole program.
 */
#include "ui/dialogs/message_box.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <utility>

namespace tavrel {
namespace {

// Built on first use, so installing a handler during static initialization elsewhere is still in
// order. The reference lets the setter replace the stored function.
MessageHandler& messageHandler() {
    static MessageHandler handler;
    return handler;
}

FileChooser& fileChooser() {
    static FileChooser chooser;
    return chooser;
}

bool showBox(QWidget* parent, MessageKind kind, const QString& text) {
    // An empty std::function tests false and falls through to the real box.
    if (const MessageHandler& handler = messageHandler()) return handler(parent, kind, text);
    QMessageBox box(kind == MessageKind::Question ? QMessageBox::Question : QMessageBox::Information,
                    QStringLiteral("提示"), text, QMessageBox::NoButton, parent);
    if (kind == MessageKind::Question) {
        // Button texts set here so the boxes read Chinese without a Qt translation installed.
        QPushButton* yes = box.addButton(QStringLiteral("是(&Y)"), QMessageBox::YesRole);
        box.addButton(QStringLiteral("否(&N)"), QMessageBox::NoRole);
        box.setDefaultButton(yes);
        box.exec();
        // Escape picks the lone NoRole button, so dismissing a question counts as No.
        return box.clickedButton() == yes;
    }
    QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
    return true;
}

}  // namespace

// Returning the old handler lets a caller put it back afterwards.
MessageHandler setMessageHandler(MessageHandler handler) { return std::exchange(messageHandler(), std::move(handler)); }

void inform(QWidget* parent, const QString& text) { showBox(parent, MessageKind::Information, text); }

bool confirm(QWidget* parent, const QString& text) { return showBox(parent, MessageKind::Question, text); }

FileChooser setFileChooser(FileChooser chooser) { return std::exchange(fileChooser(), std::move(chooser)); }

QString chooseFile(QWidget* parent) {
    if (fileChooser()) return fileChooser()(parent);
    return QFileDialog::getOpenFileName(parent);
}

}  // namespace tavrel
