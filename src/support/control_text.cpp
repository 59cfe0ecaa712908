#include "support/control_text.h"

#include <algorithm>

namespace tavrel {

bool hasControlCharacter(std::u16string_view text) { return std::any_of(text.begin(), text.end(), isControlCharacter); }

std::u16string escapeControlCharacters(std::u16string_view text) {
    if (!hasControlCharacter(text)) return std::u16string(text);
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    std::u16string out;
    out.reserve(text.size() + 16);
    for (const char16_t c : text) {
        if (!isControlCharacter(c)) {
            out += c;
        } else if (c == u'\r') {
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
            out += u"\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
        }
    }
    return out;
}

}  // namespace tavrel
