#pragma once
// Every message box and file chooser of the dialogs goes through here, so tests can answer them
// without a modal loop.
#include <QString>
#include <functional>

class QWidget;

namespace tavrel {

enum class MessageKind { Information, Question };

// Shows text with the caption "提示"; returns true for OK / Yes.
using MessageHandler = std::function<bool(QWidget* parent, MessageKind kind, const QString& text)>;
// Installs a handler (an empty one restores the real message boxes); returns the previous one.
MessageHandler setMessageHandler(MessageHandler handler);

void inform(QWidget* parent, const QString& text);   // OK button
bool confirm(QWidget* parent, const QString& text);  // Yes / No; true for Yes

// Returns the chosen file's full path, or an empty string when the user cancels.
using FileChooser = std::function<QString(QWidget* parent)>;
FileChooser setFileChooser(FileChooser chooser);
QString chooseFile(QWidget* parent);

}  // namespace tavrel
