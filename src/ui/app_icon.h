#pragma once
// The application icon (resource 128): window, tray and About box.
#include <QIcon>
#include <QPixmap>

namespace tavrel {

QIcon applicationIcon();
QPixmap applicationIconPixmap(int size);

}  // namespace tavrel
