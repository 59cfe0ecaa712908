#pragma once
// The engine's host on the main window: the account list, the buttons and the message boxes
// follow the engine's row store. Engine threads only wake the window; the window takes the
// store's feed on its own thread a few times a second (and when asked), applies the latest value
// of each cell and shows the messages. Nothing here makes an engine thread wait.
#include <QObject>
#include <deque>
#include <string>

#include "engine/engine_host.h"

class QTimer;

namespace tavrel {

class CTavrelDlg;

class WindowHost final : public QObject, public EngineHost {
public:
    // How long the window lets changes gather before it shows them.
    static constexpr int kDrainMilliseconds = 200;

    // Created on the user-interface thread; every member below runs there.
    explicit WindowHost(CTavrelDlg& window);
    ~WindowHost() override;

    void attachRows(RowStore* rows) override;
    int rowCount() const override;

    // Shows every change that waits in the feed now.
    void drain();

    // When the window goes away: the feed is no longer read or kept.
    void detach();

private:
    void apply(std::vector<RowChange>& batch);

    CTavrelDlg& window_;
    QTimer* drainTimer_;
    RowStore* rows_ = nullptr;
    bool attached_ = true;
    std::deque<std::u16string> messages_;  // waiting for the box before them to close
    bool showing_ = false;
};

}  // namespace tavrel
