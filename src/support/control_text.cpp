/*
 * Finds characters that do not show as themselves and writes them as visible escapes. The work is
 * done on code points taken from UTF-16; UTF-8 text is converted, escaped and converted back. One
 * range table and one bit test decide for the checks and the escaping alike, so both agree on the
 * set.
 */
#include "support/control_text.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "support/utf.h"

namespace tavrel {
namespace {

// Both ends belong to the range. The search in isControlCharacter needs the ranges sorted and
// without overlap.
struct Range {
    char32_t first, last;
};

// Sorted; the noncharacters at the end of each plane and lone surrogates are checked apart.
constexpr std::array<Range, 30> kRanges{{
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
    {0x115F, 0x1160},   {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x200B, 0x200F},   {0x2028, 0x202E},
    {0x2060, 0x206F},   {0x3164, 0x3164},   {0xD800, 0xDFFF},   {0xFDD0, 0xFDEF},   {0xFE00, 0xFE0F},
    {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF}, {0x110000, 0xFFFFFFFF},
}};

constexpr char16_t kHex[] = u"0123456789abcdef";

// The code point at text[i] and how many code units it takes (a lone surrogate as itself).
char32_t codePointAt(std::u16string_view text, std::size_t i, std::size_t& units) {
    const char16_t c = text[i];
    units = 1;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        units = 2;
        // Each half of a pair carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is
        // U+1F600.
        return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
    }
    return c;
}

void appendEscape(std::u16string& out, char32_t c) {
    if (c == u'\r') {
        out += u"\\r";
    } else if (c == u'\n') {
        out += u"\\n";
    } else if (c == u'\t') {
        out += u"\\t";
    } else if (c < 0x80) {
        out += u"\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    } else {
        // The width is fixed, leading zeros included, so digits that follow in the text are not
        // taken for part of the escape.
        const int digits = c > 0xFFFF ? 8 : 4;
        out += c > 0xFFFF ? u"\\U" : u"\\u";
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
    }
}

}  // namespace

bool isControlCharacter(char32_t c) {
    // Dropping the lowest bit catches the last two code points of a plane in one test: 0x1FFFF &
    // 0xFFFE is 0xFFFE.
    if ((c & 0xFFFE) == 0xFFFE) return true;
    // Finds the first range that starts after c, so only the one before it can hold c. U+00AD
    // stops at 0x034F, and the range before ends at 0x00AD: found. U+0041 stops at 0x007F, and the
    // range before ends at 0x001F: not found.
    const auto* at = std::upper_bound(kRanges.begin(), kRanges.end(), c,
                                      [](char32_t value, const Range& range) { return value < range.first; });
    return at != kRanges.begin() && c <= (at - 1)->last;
}

std::optional<char32_t> firstControlCharacter(std::u16string_view text) {
    // Advancing by `units` steps over a whole pair, so its second half is not mistaken for a lone
    // surrogate.
    for (std::size_t i = 0, units = 0; i < text.size(); i += units) {
        const char32_t c = codePointAt(text, i, units);
        if (isControlCharacter(c)) return c;
    }
    return std::nullopt;
}

bool hasControlCharacter(std::u16string_view text) { return firstControlCharacter(text).has_value(); }

std::string codePointName(char32_t c) {
    std::string name = "U+";
    // At least four digits, more only when needed: U+E0041 takes five and U+10FFFE six.
    const int digits = c > 0xFFFF ? (c > 0xFFFFF ? 6 : 5) : 4;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) name += "0123456789ABCDEF"[(c >> shift) & 0xF];
    return name;
}

std::u16string escapeControlCharacters(std::u16string_view text) {
    if (!hasControlCharacter(text)) return std::u16string(text);
    std::u16string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0, units = 0; i < text.size(); i += units) {
        const char32_t c = codePointAt(text, i, units);
        if (isControlCharacter(c))
            appendEscape(out, c);
        else
            out.append(text.substr(i, units));
    }
    return out;
}

std::string visibleText(std::string_view utf8) { return toUtf8(escapeControlCharacters(fromUtf8(utf8))); }

// The limit counts bytes before escaping, so escapes and the dots can make the result longer than
// `most`. With a limit of 4, "abcé" (5 bytes) would be cut inside the é; the cut moves back to 3
// and gives "abc...".
std::string visibleExcerpt(std::string_view utf8, std::size_t most) {
    if (utf8.size() <= most) return visibleText(utf8);
    // Cut before a continuation byte, so that no character is split.
    std::size_t cut = most;
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
    return visibleText(utf8.substr(0, cut)) + "...";
}

}  // namespace tavrel
