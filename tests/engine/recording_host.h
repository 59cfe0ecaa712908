#pragma once
// A host that records what the engine shows, in order, with the arms and kills of the engine's
// timers (manual in tests: they tick by Engine::onTimer, so nothing depends on wall-clock luck).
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
    ~RecordingHost() override { attachRows(nullptr); }

    // The feed is taken on the writing thread, so events keep the order the engine wrote them in.
    void attachRows(RowStore* rows) override {
        std::lock_guard storeLock(storeMutex_);
        if (store_) store_->setListener(nullptr);
        store_ = rows;
        if (store_) store_->setListener([this] { drain(); });
    }
    int rowCount() const override { return rows_; }
    void setRows(int rows) { rows_ = rows; }

    // The engine's timer observer: arms (period in real milliseconds) and kills (-1) as events.
    void recordTimer(int id, std::int64_t ms) {
        std::lock_guard lock(mutex_);
        if (ms >= 0) {
            events_.push_back({HostEvent::Arm, id, 0, ms, {}});
        } else {
            events_.push_back({HostEvent::Kill, id, 0, 0, {}});
        }
        changed_.notify_all();
    }

    std::vector<HostEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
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
    void drain() {
        std::lock_guard storeLock(storeMutex_);
        if (!store_) return;
        for (RowChange& c : store_->take()) {
            switch (c.kind) {
            case RowChange::Kind::Cell: add({HostEvent::Cell, c.row, c.column, 0, std::move(c.text)}); break;
            case RowChange::Kind::Color: add({HostEvent::Color, c.row, 0, c.rgb, {}}); break;
            case RowChange::Kind::Enable: add({HostEvent::Enable, c.row, c.column, 0, {}}); break;
            case RowChange::Kind::Message: add({HostEvent::Message, 0, 0, 0, std::move(c.text)}); break;
            }
        }
    }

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
    std::recursive_mutex storeMutex_;  // taken before mutex_; a hook may write again
    RowStore* store_ = nullptr;
};

}  // namespace tavrel::test
