#pragma once
// Fast scans over UTF-16 text (sixteen units at a time with AVX2, eight with SSE2, where the
// processor has them). Internal to the text layer.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tavrel::pattern_detail {

// First position >= i where s[pos] == c, or n.
std::ptrdiff_t findUnit(const char16_t* s, std::ptrdiff_t i, std::ptrdiff_t n, char16_t c);

// First position >= i where the prefix occurs, or n. Bit k of `anyAt` set: any unit passes at
// prefix[k] (never the first or the last unit; k < 64).
std::ptrdiff_t findPrefix(const char16_t* s, std::ptrdiff_t i, std::ptrdiff_t n, const std::u16string& prefix,
                          std::uint64_t anyAt = 0);

}  // namespace tavrel::pattern_detail
