#pragma once
// Row colours of a list control, on the window's thread. Entries are keyed by row position and
// never removed: a colour stays with its row position until it is set again.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ui/my_list_item.h"

namespace tavrel {

class RowColors {
public:
    // Replaces the entry of row, or appends one.
    void set(int row, std::int64_t color);
    // The row's colour, when it has an entry whose colour is not -1.
    std::optional<std::uint32_t> colorOf(int row) const;
    std::size_t entryCount() const;

private:
    std::vector<CMyListItem> entries_;
};

}  // namespace tavrel
