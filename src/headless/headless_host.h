#pragma once
// The runner's host: every change of the account list and every message becomes one UTF-8 line
// on the output, tab-separated:
//   cell<TAB>row<TAB>col<TAB>text
//   color<TAB>row<TAB>#rrggbb
//   message<TAB>text
//   status<TAB>address:port     (the status endpoint listens)
// Tabs, carriage returns and line feeds inside a text are written as spaces.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine_host.h"
#include "headless/host_timers.h"

namespace tavrel {

class HeadlessHost final : public EngineHost {
public:
    // The latest 操作时间 and 操作日志 of a row and its colour, for the status endpoint.
    struct RowView {
        std::u16string time, log;
        std::int64_t color = -1;  // -1: never set
    };

    HeadlessHost(std::FILE* out, int rows)
        : out_(out), rows_(rows), views_(static_cast<std::size_t>(rows > 0 ? rows : 0)) {}

    void setCellText(int row, int column, const std::u16string& text) override;
    void setRowColor(int row, std::uint32_t rgb) override;
    void enableControl(int id, bool enabled) override;
    void showMessage(const std::u16string& text) override;
    void armTimer(int id, std::int64_t realMilliseconds) override { timers_.arm(id, realMilliseconds); }
    void killTimer(int id) override { timers_.kill(id); }
    void setTimerHandler(std::function<void(int timerId)> handler) override { timers_.setHandler(std::move(handler)); }
    int rowCount() const override { return rows_; }

    // Row numbers written on the output: row r is written as rows[r] (a shard shows the places in
    // the whole list); empty: as it is.
    void setRowNumbers(std::vector<std::size_t> rows) { rowNumbers_ = std::move(rows); }

    // Row r's view (a copy; empty for a row that does not exist).
    RowView rowView(int row) const;

    int messagesShown() const { return messages_.load(); }
    bool timerArmed(int id) const { return timers_.armed(id); }
    void killAllTimers() { timers_.killAll(); }

private:
    void writeLine(const std::string& line);

    std::string rowText(int row) const;

    std::FILE* out_;
    std::vector<std::size_t> rowNumbers_;
    int rows_;
    std::mutex outMutex_;
    mutable std::mutex viewsMutex_;
    std::vector<RowView> views_;
    std::atomic<int> messages_{0};
    HostTimers timers_;
};

}  // namespace tavrel
