#pragma once
// A host that records what the engine does to the window, in order. Timers are only recorded:
// tests tick them by hand through fireTimer, so nothing depends on wall-clock luck.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine_host.h"

namespace tavrel::test {

struct HostEvent {
    enum Kind { Cell, Color, Enable, Message, Arm, Kill } kind;
    int a = 0;  // row, control id or timer id
    int b = 0;  // column, enabled flag
    std::int64_t value = 0;  // colour or period
    std::u16string text;
};

class RecordingHost final : public EngineHost {
public:
    explicit RecordingHost(int rows) : rows_(rows) {}

    void setCellText(int row, int column, const std::u16string& text) override {
        add({HostEvent::Cell, row, column, 0, text});
    }
    void setRowColor(int row, std::uint32_t rgb) override { add({HostEvent::Color, row, 0, rgb, {}}); }
    void enableControl(int id, bool enabled) override { add({HostEvent::Enable, id, enabled ? 1 : 0, 0, {}}); }
    void showMessage(const std::u16string& text) override { add({HostEvent::Message, 0, 0, 0, text}); }
    void armTimer(int id, std::int64_t ms) override {
        std::lock_guard lock(mutex_);
        armed_[id] = ms;
        events_.push_back({HostEvent::Arm, id, 0, ms, {}});
        changed_.notify_all();
    }
    void killTimer(int id) override {
        std::lock_guard lock(mutex_);
        armed_.erase(id);
        events_.push_back({HostEvent::Kill, id, 0, 0, {}});
        changed_.notify_all();
    }
    void setTimerHandler(std::function<void(int)> handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    int rowCount() const override { return rows_; }
    void setRows(int rows) { rows_ = rows; }

    // A tick as the window would deliver it.
    void fireTimer(int id) {
        std::function<void(int)> handler;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
        }
        if (handler) handler(id);
    }

    std::vector<HostEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    bool armed(int id) const {
        std::lock_guard lock(mutex_);
        return armed_.count(id) != 0;
    }
    std::int64_t armedPeriod(int id) const {
        std::lock_guard lock(mutex_);
        const auto it = armed_.find(id);
        return it == armed_.end() ? -1 : it->second;
    }
    // Latest text of a cell (empty when never set).
    std::u16string cell(int row, int column) const {
        std::lock_guard lock(mutex_);
        for (auto it = events_.rbegin(); it != events_.rend(); ++it)
            if (it->kind == HostEvent::Cell && it->a == row && it->b == column) return it->text;
        return {};
    }
    // Latest colour of a row (-1 when never set).
    std::int64_t color(int row) const {
        std::lock_guard lock(mutex_);
        for (auto it = events_.rbegin(); it != events_.rend(); ++it)
            if (it->kind == HostEvent::Color && it->a == row) return it->value;
        return -1;
    }
    // Texts written to one cell, in order.
    std::vector<std::u16string> cellHistory(int row, int column) const {
        std::lock_guard lock(mutex_);
        std::vector<std::u16string> out;
        for (const auto& e : events_)
            if (e.kind == HostEvent::Cell && e.a == row && e.b == column) out.push_back(e.text);
        return out;
    }
    std::vector<std::u16string> messages() const {
        std::lock_guard lock(mutex_);
        std::vector<std::u16string> out;
        for (const auto& e : events_)
            if (e.kind == HostEvent::Message) out.push_back(e.text);
        return out;
    }
    // Control enable/disable events as (id, enabled) in order.
    std::vector<std::pair<int, bool>> controlChanges() const {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<int, bool>> out;
        for (const auto& e : events_)
            if (e.kind == HostEvent::Enable) out.emplace_back(e.a, e.b != 0);
        return out;
    }
    // Waits (real time) until pred holds over the events.
    template <typename Pred>
    bool waitFor(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return pred(events_); });
    }

    // Runs on the engine's thread before each cell, colour, control or message event is
    // recorded; a test throws from it to end that thread the way an out-of-memory would.
    void setBeforeEvent(std::function<void(const HostEvent&)> hook) {
        std::lock_guard lock(mutex_);
        beforeEvent_ = std::move(hook);
    }

private:
    void add(HostEvent e) {
        std::function<void(const HostEvent&)> hook;
        {
            std::lock_guard lock(mutex_);
            hook = beforeEvent_;
        }
        if (hook) hook(e);
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(e));
        changed_.notify_all();
    }

    int rows_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void(const HostEvent&)> beforeEvent_;
    std::vector<HostEvent> events_;
    std::map<int, std::int64_t> armed_;
    std::function<void(int)> handler_;
};

}  // namespace tavrel::test
