#pragma once
// Widgets and their models live on the window's thread only: the engine reaches the window through
// its row store, never by a call. A call from another thread is a programming error that would
// race with painting, so it ends the program at once, in every build.
#include <QObject>
#include <QThread>
#include <QtGlobal>

namespace tavrel {

inline void requireOwnerThread(const QObject& owner, const char* what) {
    if (QThread::currentThread() != owner.thread()) qFatal("%s called off the window's thread", what);
}

}  // namespace tavrel
