#include "ui/window_host.h"

#include <QAbstractButton>
#include <algorithm>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <limits>
#include <string>

#include "support/threads.h"
#include "ui/dialogs/message_box.h"
#include "ui/gui_thread.h"
#include "ui/my_list_ctrl.h"
#include "ui/tavrel_dlg.h"
#include "ui/ui_ids.h"

namespace tavrel {

WindowHost::WindowHost(CTavrelDlg& window) : QObject(&window), window_(window) {
    for (int id : {ids::kCoinTimer, ids::kSalaryTimer, ids::kPassTimer}) {
        auto* timer = new QTimer(this);
        timer->setObjectName(QString::number(id));
        timer->setTimerType(Qt::CoarseTimer);
        connect(timer, &QTimer::timeout, this, [this, id] { tick(id); });
        timers_[id].timer = timer;
    }
}

WindowHost::~WindowHost() = default;

// Calls from workers pass this gate, so that the window can stop them before it goes away.
bool WindowHost::enter() {
    std::lock_guard lock(mutex_);
    if (!attached_) return false;
    ++inFlight_;
    return true;
}

void WindowHost::leave() {
    std::lock_guard lock(mutex_);
    --inFlight_;
}

void WindowHost::setCellText(int row, int column, const std::u16string& text) {
    if (!enter()) return;
    window_.accountList().setItemText(row, column, QString::fromStdU16String(text));
    leave();
}

void WindowHost::setRowColor(int row, std::uint32_t rgb) {
    if (!enter()) return;
    window_.accountList().setRowColor(row, rgb);
    leave();
}

void WindowHost::enableControl(int id, bool enabled) {
    if (!enter()) return;
    runOnOwnerThread(this, [&] {
        if (QAbstractButton* button = window_.button(id)) button->setEnabled(enabled);
    });
    leave();
}

void WindowHost::showMessage(const std::u16string& text) {
    if (!enter()) return;
    runOnOwnerThread(this, [&] { inform(&window_, QString::fromStdU16String(text)); });
    leave();
}

int WindowHost::rowCount() const { return window_.accountList().itemCount(); }

void WindowHost::setTimerHandler(std::function<void(int timerId)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

// Arming and killing change the slot at once under the lock; the QTimer, which belongs to the
// user-interface thread, follows the slot there. A tick of a killed timer starts nothing.
void WindowHost::armTimer(int id, std::int64_t realMilliseconds) {
    {
        std::lock_guard lock(mutex_);
        auto slot = timers_.find(id);
        if (slot == timers_.end() || !attached_) return;
        slot->second.armed = true;
        slot->second.period = realMilliseconds;
        ++slot->second.generation;
    }
    QMetaObject::invokeMethod(
        this, [this, id] { syncTimer(id); }, Qt::AutoConnection);
}

void WindowHost::killTimer(int id) {
    {
        std::lock_guard lock(mutex_);
        auto slot = timers_.find(id);
        if (slot == timers_.end()) return;
        slot->second.armed = false;
    }
    QMetaObject::invokeMethod(
        this, [this, id] { syncTimer(id); }, Qt::AutoConnection);
}

bool WindowHost::timerArmed(int id) const {
    std::lock_guard lock(mutex_);
    auto slot = timers_.find(id);
    return slot != timers_.end() && slot->second.armed;
}

void WindowHost::syncTimer(int id) {
    QTimer* timer = nullptr;
    bool start = false;
    int period = 0;
    {
        std::lock_guard lock(mutex_);
        TimerSlot& slot = timers_.at(id);
        timer = slot.timer;
        if (slot.armed && slot.applied != slot.generation) {
            slot.applied = slot.generation;
            start = true;
            const std::int64_t clamped = std::clamp<std::int64_t>(slot.period, 1, std::numeric_limits<int>::max());
            period = static_cast<int>(clamped);
        } else if (!slot.armed) {
            slot.applied = slot.generation;
        }
    }
    if (start) {
        timer->start(period);
    } else if (!timerArmed(id)) {
        timer->stop();
    }
}

void WindowHost::tick(int id) {
    std::function<void(int)> handler;
    {
        std::lock_guard lock(mutex_);
        if (!attached_ || !timers_.at(id).armed || !handler_) return;
        handler = handler_;
    }
    // Engine work never runs on the user-interface thread: every tick gets a thread of its own.
    startThread("timer " + std::to_string(id), ThreadPriority::Normal, [handler, id] { handler(id); });
}

void WindowHost::detach() {
    {
        std::lock_guard lock(mutex_);
        attached_ = false;
        for (auto& [id, slot] : timers_) slot.armed = false;
    }
    for (auto& [id, slot] : timers_) slot.timer->stop();
    // Calls already past the gate wait for this thread; serve them before returning.
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (inFlight_ == 0) break;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::yieldCurrentThread();
    }
}

}  // namespace tavrel
