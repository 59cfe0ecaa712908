#pragma once
// Synchronous hand-over to the thread that owns a Qt object: runs f there and returns when it has
// run. On the owner's thread f runs directly, so a call from the user-interface thread never waits
// for itself; modal loops keep serving the calls of other threads.
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <utility>

namespace tavrel {

template <typename F>
void runOnOwnerThread(QObject* owner, F&& f) {
    if (QThread::currentThread() == owner->thread()) {
        f();
        return;
    }
    QMetaObject::invokeMethod(owner, std::forward<F>(f), Qt::BlockingQueuedConnection);
}

}  // namespace tavrel
