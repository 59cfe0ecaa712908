#pragma once
// Every message box of the program, the main window's and the dialogs', and the dialogs' file
// chooser go through here, so tests can answer them without a modal loop. The boxes carry the
// caption "提示": OK for information, Yes / No for questions.
#include <QString>
#include <functional>

class QWidget;

namespace tavrel {

enum class MessageKind { Information, Question };

// Answers a box in place of the real one; returns true for OK / Yes.
using MessageHandler = std::function<bool(QWidget* parent, MessageKind kind, const QString& text)>;
// Installs a handler (an empty one restores the real message boxes); returns the previous one.
MessageHandler setMessageHandler(MessageHandler handler);

// User-interface thread only.
void inform(QWidget* parent, const QString& text);  // OK button
bool confirm(QWidget* parent, const QString& text);  // Yes / No; true for Yes

// Returns the chosen file's full path, or an empty string when the user cancels.
using FileChooser = std::function<QString(QWidget* parent)>;
FileChooser setFileChooser(FileChooser chooser);
QString chooseFile(QWidget* parent);

}  // namespace tavrel
