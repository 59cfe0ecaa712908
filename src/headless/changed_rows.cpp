/*
 * Stamps each row with the number of the batch that last touched it and compares those stamps with
 * the point a client holds. With stamps {2, 0, 3}, since(2) returns row 2 alone. One mutex guards
 * version and stamps, so a reader never sees half a batch.
 */
#include "headless/changed_rows.h"

namespace tavrel {

void ChangedRows::mark(const std::vector<int>& rows) {
    if (rows.empty()) return;
    std::lock_guard lock(mutex_);
    ++version_;
    for (const int row : rows) {
        if (row < 0) continue;
        const auto r = static_cast<std::size_t>(row);
        // New slots in between get 0, which no since() call reports.
        if (r >= marked_.size()) marked_.resize(r + 1, 0);
        marked_[r] = version_;
    }
}

std::uint64_t ChangedRows::version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

std::vector<int> ChangedRows::since(std::uint64_t since) const {
    std::vector<int> rows;
    std::lock_guard lock(mutex_);
    if (since >= version_) return rows;
    for (std::size_t r = 0; r < marked_.size(); ++r)
        if (marked_[r] > since) rows.push_back(static_cast<int>(r));
    return rows;
}

}  // namespace tavrel
