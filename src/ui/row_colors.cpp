/*
 * Finds colours by linear search on the row number; set overwrites a match, so a row position has
 * at most one entry.
 */
#include "ui/row_colors.h"

namespace tavrel {

void RowColors::set(int row, std::int64_t color) {
    for (CMyListItem& entry : entries_) {
        if (entry.row == row) {
            entry.color = color;
            return;
        }
    }
    entries_.push_back(CMyListItem{row, color});
}

std::optional<std::uint32_t> RowColors::colorOf(int row) const {
    for (const CMyListItem& entry : entries_) {
        if (entry.row == row) {
            // A negative colour reads like a missing entry; otherwise only the low 24 bits are
            // returned.
            if (entry.color < 0) return std::nullopt;
            return static_cast<std::uint32_t>(entry.color & 0xFFFFFF);
        }
    }
    return std::nullopt;
}

std::size_t RowColors::entryCount() const { return entries_.size(); }

}  // namespace tavrel
