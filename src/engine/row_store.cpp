/*
 * Holds the latest cells, colours and control states in maps and, beside them, a queue of changes
 * for a reader. The setters pack their arguments into a RowChange and pass it to push(), which
 * updates map and queue under one mutex. A reader woken by the listener drains the queue with
 * take(); the getters look only at the maps.
 */
#include "engine/row_store.h"

namespace tavrel {
namespace {

// Row in the upper 32 bits, column in the lower: row 2, column 3 gives 0x200000003. The cast
// through 32 bits keeps a negative column from spreading its sign over the row.
std::uint64_t cellKey(int row, int column) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(row)) << 32) | static_cast<std::uint32_t>(column);
}

}  // namespace

void RowStore::setCellText(int row, int column, const std::u16string& text) {
    push({.kind = RowChange::Kind::Cell, .row = row, .column = column, .text = text});
}

void RowStore::setRowColor(int row, std::uint32_t rgb) {
    push({.kind = RowChange::Kind::Color, .row = row, .rgb = rgb});
}

void RowStore::enableControl(int id, bool enabled) {
    push({.kind = RowChange::Kind::Enable, .row = id, .column = enabled ? 1 : 0});
}

void RowStore::showMessage(const std::u16string& text) { push({.kind = RowChange::Kind::Message, .text = text}); }

void RowStore::push(RowChange change) {
    // A share of its own keeps the listener alive for the call below even if setListener()
    // replaces it meanwhile.
    std::shared_ptr<const Listener> wake;
    {
        std::lock_guard lock(mutex_);
        switch (change.kind) {
        case RowChange::Kind::Cell: cells_[cellKey(change.row, change.column)] = change.text; break;
        case RowChange::Kind::Color: colors_[change.row] = change.rgb; break;
        case RowChange::Kind::Enable: controls_[change.row] = change.column != 0; break;
        case RowChange::Kind::Message: break;
        }
        ++written_;
        if (!listener_) return;
        // Tested before the append, so three writes between two takes wake the reader once, at the
        // first.
        if (feed_.empty()) wake = listener_;
        feed_.push_back(std::move(change));
    }
    // Outside the lock: the listener may take the feed at once on this thread.
    if (wake) (*wake)();
}

std::vector<RowChange> RowStore::take() {
    std::vector<RowChange> out;
    std::lock_guard lock(mutex_);
    // Leaves the feed empty, so the next push wakes the reader again.
    out.swap(feed_);
    return out;
}

std::u16string RowStore::cell(int row, int column) const {
    std::lock_guard lock(mutex_);
    const auto it = cells_.find(cellKey(row, column));
    return it == cells_.end() ? std::u16string() : it->second;
}

std::optional<std::uint32_t> RowStore::rowColor(int row) const {
    std::lock_guard lock(mutex_);
    const auto it = colors_.find(row);
    return it == colors_.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
}

std::optional<bool> RowStore::controlEnabled(int id) const {
    std::lock_guard lock(mutex_);
    const auto it = controls_.find(id);
    return it == controls_.end() ? std::nullopt : std::optional<bool>(it->second);
}

void RowStore::forgetRow(int row, int columns) {
    std::lock_guard lock(mutex_);
    for (int column = 0; column < columns; ++column) cells_.erase(cellKey(row, column));
    colors_.erase(row);
}

std::size_t RowStore::valuesKept() const {
    std::lock_guard lock(mutex_);
    return cells_.size() + colors_.size();
}

std::uint64_t RowStore::written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

void RowStore::setListener(Listener listener) {
    std::lock_guard lock(mutex_);
    // An empty function becomes null, the form push() tests for.
    listener_ = listener ? std::make_shared<const Listener>(std::move(listener)) : nullptr;
    if (!listener_) feed_.clear();
}

}  // namespace tavrel
