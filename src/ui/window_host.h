#pragma once
// The engine's host on the main window: cell texts and row colours of the account list, the
// buttons, message boxes and the three engine timers. Every call is safe from any thread.
#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "engine/engine_host.h"

class QTimer;

namespace tavrel {

class CTavrelDlg;

class WindowHost final : public QObject, public EngineHost {
public:
    // Created on the user-interface thread, which then owns the timers.
    explicit WindowHost(CTavrelDlg& window);
    ~WindowHost() override;

    void setCellText(int row, int column, const std::u16string& text) override;
    void setRowColor(int row, std::uint32_t rgb) override;
    void enableControl(int id, bool enabled) override;
    void showMessage(const std::u16string& text) override;
    void armTimer(int id, std::int64_t realMilliseconds) override;
    void killTimer(int id) override;
    void setTimerHandler(std::function<void(int timerId)> handler) override;
    int rowCount() const override;

    // True while the timer is armed (killTimer clears it at once, from any thread).
    bool timerArmed(int id) const;

    // User-interface thread, when the window goes away: serves the calls already under way, then
    // turns every later call into a no-op and stops the timers.
    void detach();

private:
    struct TimerSlot {
        QTimer* timer = nullptr;
        bool armed = false;
        std::int64_t period = 0;
        std::uint64_t generation = 0;  // bumped by every arm
        std::uint64_t applied = 0;  // generation the QTimer runs with
    };

    bool enter();
    void leave();
    void syncTimer(int id);
    void tick(int id);

    CTavrelDlg& window_;
    mutable std::mutex mutex_;
    bool attached_ = true;
    int inFlight_ = 0;
    std::map<int, TimerSlot> timers_;
    std::function<void(int)> handler_;
};

}  // namespace tavrel
