// Input: one byte n, then n bytes of pattern, then the input text. Bytes map to code units (high
// bytes to Chinese characters and edge units). The engine must never crash, must stay within its
// budget, and on small cases must agree with the plain model of the dialect.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pattern_reference.h"
#include "text/pattern.h"
#include "text/pattern_match.h"
#include "text/pattern_program.h"

namespace {

std::u16string units(const std::uint8_t* p, std::size_t n) {
    static const char16_t high[] = {u'江', u'湖', u'〖', u'〗', 0x00FF, 0xD800, 0xFFFF, 0x0100};
    std::u16string s;
    s.reserve(n);
    for (std::size_t i = 0; i < n; ++i) s += p[i] < 0x80 ? static_cast<char16_t>(p[i]) : high[p[i] & 7];
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t plen = std::min<std::size_t>(data[0], size - 1);
    const std::u16string pattern = units(data + 1, plen);
    const std::u16string input = units(data + 1 + plen, size - 1 - plen);

    tavrel::pattern_detail::Program prog;
    const bool ok = tavrel::pattern_detail::compilePattern(pattern, prog) == tavrel::PatternOk;
    const tavrel::Pattern pub(pattern);
    if (pub.ok() != ok) __builtin_trap();
    if (!ok) return 0;

    std::vector<std::ptrdiff_t> slots;
    bool outOfBudget = false;
    const bool found = tavrel::pattern_detail::runMatch(prog, input, 0, slots, &outOfBudget);
    if (found) {
        for (std::size_t g = 0; g < slots.size(); g += 2) {
            const std::ptrdiff_t s = slots[g], e = slots[g + 1];
            if (s < -1 || e < -1 || s > static_cast<std::ptrdiff_t>(input.size()) ||
                e > static_cast<std::ptrdiff_t>(input.size()))
                __builtin_trap();
        }
    }
    // The public search from a later position, as callers use it.
    std::vector<tavrel::MatchGroup> groups;
    pub.match(input, groups, input.size() / 2);

    if (pattern.size() > 40 || input.size() > 40 || outOfBudget) return 0;
    const tavrel::testing::ReferencePattern model(pattern);
    if (!model.ok()) __builtin_trap();
    std::vector<std::ptrdiff_t> modelSlots;
    const auto r = model.match(input, 0, modelSlots, 300'000);
    if (r == tavrel::testing::ReferencePattern::Result::TooMuchWork) return 0;
    if (found != (r == tavrel::testing::ReferencePattern::Result::Match)) __builtin_trap();
    if (found && slots != modelSlots) __builtin_trap();
    return 0;
}
