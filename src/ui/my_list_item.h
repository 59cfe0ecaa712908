#pragma once
// One entry of a list control's row colours.
#include <cstdint>

namespace tavrel {

struct CMyListItem {
    int row = 0;
    std::int64_t color = -1;  // 0xRRGGBB; -1: the row has no colour of its own
};

}  // namespace tavrel
