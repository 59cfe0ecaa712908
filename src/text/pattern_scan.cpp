// Fast scans for where a match can start: one code unit, or a literal prefix.
#include "text/pattern_scan.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TAVREL_SCAN_AVX2 1
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrel::pattern_detail {
namespace {

// Whether the prefix is at s[0..m) given that its first and last units already are.
bool restMatches(const char16_t* s, const std::u16string& prefix, std::uint64_t anyAt) {
    const std::size_t m = prefix.size();
    if (anyAt == 0) return std::memcmp(s + 1, prefix.data() + 1, (m - 2) * 2) == 0;
    for (std::size_t k = 1; k + 1 < m; ++k)
        if (s[k] != prefix[k] && !(k < 64 && ((anyAt >> k) & 1))) return false;
    return true;
}

#ifdef TAVREL_SCAN_AVX2
bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

// Sixteen units a time; returns where it stopped (fewer than 16 left) or a hit below that.
[[gnu::target("avx2")]] std::ptrdiff_t findUnitAvx2(const char16_t* s, std::ptrdiff_t i, std::ptrdiff_t n, char16_t c,
                                                    bool& hit) {
    const __m256i needle = _mm256_set1_epi16(static_cast<short>(c));
    for (; i + 16 <= n; i += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v, needle)));
        if (mask) {
            hit = true;
            return i + (__builtin_ctz(mask) >> 1);
        }
    }
    return i;
}

// Lanes of positions s[i..i+16) where the first and the last unit of the prefix are in place.
[[gnu::target("avx2")]] inline __m256i screen(const char16_t* s, std::ptrdiff_t i, std::ptrdiff_t m, __m256i first,
                                              __m256i last) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + m - 1));
    return _mm256_and_si256(_mm256_cmpeq_epi16(a, first), _mm256_cmpeq_epi16(b, last));
}

// The candidates of one screened block of 16 positions from i, in order; true at a match.
[[gnu::target("avx2")]] inline bool confirm(const char16_t* s, std::ptrdiff_t i, __m256i lanes,
                                            const std::u16string& prefix, std::uint64_t anyAt, std::ptrdiff_t& at) {
    auto mask = static_cast<unsigned>(_mm256_movemask_epi8(lanes));
    while (mask) {
        at = i + (__builtin_ctz(mask) >> 1);
        if (restMatches(s + at, prefix, anyAt)) return true;
        mask &= mask - 1;
        mask &= mask - 1;  // two mask bits per code unit
    }
    return false;
}

// Screens 32 positions a round (then 16) on the first and last unit of the prefix.
[[gnu::target("avx2")]] std::ptrdiff_t findPrefixAvx2(const char16_t* s, std::ptrdiff_t i, std::ptrdiff_t lastStart,
                                                      const std::u16string& prefix, std::uint64_t anyAt, bool& hit) {
    const auto m = static_cast<std::ptrdiff_t>(prefix.size());
    const __m256i first = _mm256_set1_epi16(static_cast<short>(prefix[0]));
    const __m256i last = _mm256_set1_epi16(static_cast<short>(prefix[static_cast<std::size_t>(m - 1)]));
    std::ptrdiff_t at = 0;
    for (; i + 32 <= lastStart + 1; i += 32) {
        const __m256i low = screen(s, i, m, first, last);
        const __m256i high = screen(s, i + 16, m, first, last);
        const __m256i any = _mm256_or_si256(low, high);
        if (_mm256_testz_si256(any, any)) continue;
        if (confirm(s, i, low, prefix, anyAt, at) || confirm(s, i + 16, high, prefix, anyAt, at)) {
            hit = true;
            return at;
        }
    }
    for (; i + 16 <= lastStart + 1; i += 16) {
        if (confirm(s, i, screen(s, i, m, first, last), prefix, anyAt, at)) {
            hit = true;
            return at;
        }
    }
    return i;
}
#endif

}  // namespace

std::ptrdiff_t findUnit(const char16_t* s, std::ptrdiff_t i, std::ptrdiff_t n, char16_t c) {
#ifdef TAVREL_SCAN_AVX2
    if (haveAvx2()) {
        bool hit = false;
        i = findUnitAvx2(s, i, n, c, hit);
        if (hit) return i;
    }
#endif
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

// Screens on the first and last unit of the prefix, then compares the rest.
std::ptrdiff_t findPrefix(const char16_t* s, std::ptrdiff_t i, std::ptrdiff_t n, const std::u16string& prefix,
                          std::uint64_t anyAt) {
    const auto m = static_cast<std::ptrdiff_t>(prefix.size());
    if (m > n - i) return n;
    const std::ptrdiff_t lastStart = n - m;
    if (m == 1) return findUnit(s, i, n, prefix[0]);
#ifdef TAVREL_SCAN_AVX2
    if (haveAvx2()) {
        bool hit = false;
        i = findPrefixAvx2(s, i, lastStart, prefix, anyAt, hit);
        if (hit) return i;
    }
#endif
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
            if (restMatches(s + at, prefix, anyAt)) return at;
            mask &= mask - 1;
            mask &= mask - 1;  // two mask bits per code unit
        }
    }
#endif
    for (; i <= lastStart; ++i)
        if (s[i] == prefix[0] && s[i + m - 1] == prefix[static_cast<std::size_t>(m - 1)] &&
            restMatches(s + i, prefix, anyAt))
            return i;
    return n;
}

}  // namespace tavrel::pattern_detail
