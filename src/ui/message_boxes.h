#pragma once
// Message boxes of the main window: caption "提示", OK for information, Yes/No for confirmations.
// Tests install a hook that records the text and answers without a modal loop.
#include <QString>
#include <functional>

class QWidget;

namespace tavrel {

enum class MessageStyle { Information, Confirmation };

// Returns true for OK / Yes.
using MessageBoxHook = std::function<bool(QWidget* parent, MessageStyle style, const QString& text)>;

// Installs a hook (an empty one restores the real boxes); returns the previous hook.
MessageBoxHook setMessageBoxHook(MessageBoxHook hook);

// User-interface thread only.
void showPrompt(QWidget* parent, const QString& text);
bool askYesNo(QWidget* parent, const QString& text);

}  // namespace tavrel
