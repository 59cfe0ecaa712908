#pragma once
// Fast scans over UTF-16 text (eight units at a time where SSE2 is there). Internal to the text layer.
#include <cstddef>
#include <string>

namespace tavrel::pattern_detail {

// First position >= i where s[pos] == c, or n.
std::ptrdiff_t findUnit(const char16_t* s, std::ptrdiff_t i, std::ptrdiff_t n, char16_t c);

// First position >= i where the prefix occurs, or n.
std::ptrdiff_t findPrefix(const char16_t* s, std::ptrdiff_t i, std::ptrdiff_t n, const std::u16string& prefix);

}  // namespace tavrel::pattern_detail
