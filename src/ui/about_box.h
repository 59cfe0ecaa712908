#pragma once
// The About box (dialog 100).
class QWidget;

namespace tavrel {

// The system-menu item that opens it (text resource 101).
inline constexpr const char16_t* kAboutMenuText = u"&关于 Sorvane江湖Tavrel...";

void showAboutBox(QWidget* parent);

}  // namespace tavrel
