// Fast scans for where a match can start: one code unit, or a literal prefix.
#include "text/pattern_scan.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrel::pattern_detail {

std::ptrdiff_t findUnit(const char16_t* s, std::ptrdiff_t i, std::ptrdiff_t n, char16_t c) {
#if defined(__SSE2__)
    const __m128i needle = _mm_set1_epi16(static_cast<short>(c));
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(v, needle));
        if (mask) return i + (__builtin_ctz(static_cast<unsigned>(mask)) >> 1);
    }
#endif
    for (; i < n; ++i)
        if (s[i] == c) return i;
    return n;
}

// First position >= i where the prefix occurs, or n. Screens 8 positions at a time on the first
// and last unit of the prefix.
std::ptrdiff_t findPrefix(const char16_t* s, std::ptrdiff_t i, std::ptrdiff_t n, const std::u16string& prefix) {
    const auto m = static_cast<std::ptrdiff_t>(prefix.size());
    if (m > n - i) return n;
    const std::ptrdiff_t lastStart = n - m;
    if (m == 1) {
        const std::ptrdiff_t at = findUnit(s, i, n, prefix[0]);
        return at;
    }
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi16(static_cast<short>(prefix[0]));
    const __m128i last = _mm_set1_epi16(static_cast<short>(prefix[static_cast<std::size_t>(m - 1)]));
    for (; i + 8 <= lastStart + 1; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + m - 1));
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(a, first), _mm_cmpeq_epi16(b, last))));
        while (mask) {
            const std::ptrdiff_t at = i + (__builtin_ctz(mask) >> 1);
            if (std::memcmp(s + at + 1, prefix.data() + 1, static_cast<std::size_t>(m - 2) * 2) == 0) return at;
            mask &= mask - 1;
            mask &= mask - 1;  // two mask bits per code unit
        }
    }
#endif
    for (; i <= lastStart; ++i)
        if (s[i] == prefix[0] && std::memcmp(s + i + 1, prefix.data() + 1, static_cast<std::size_t>(m - 1) * 2) == 0)
            return i;
    return n;
}

}  // namespace tavrel::pattern_detail
