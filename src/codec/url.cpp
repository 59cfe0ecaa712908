/*
 * Percent-encodes text by way of its GBK bytes, so one character may give two escapes: U+4E2D is
 * D6 D0 and becomes "%d6%d0" in a form value but "%D6%D0" in a request target. A character GBK
 * lacks arrives here as "?".
 */
#include "codec/url.h"

#include "codec/gbk.h"

namespace tavrel {

std::u16string urlEncode(std::u16string_view text) {
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    std::u16string out;
    const std::string bytes = toGbk(text);
    // Three units per byte is the longest result, so the string never regrows.
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == '+') {
            out += u"%2B";
        } else if (b == ' ' || (b >= 0x21 && b <= 0x7E && b != '&')) {
            out += static_cast<char16_t>(b);
        } else {
            out += u'%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    return out;
}

}  // namespace tavrel

namespace tavrel {

std::u16string encodePathValue(std::u16string_view text) {
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string out;
    const std::string bytes = toGbk(text);
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        // Spelled out as ASCII ranges, so the locale has no say; a space becomes "%20" here,
        // whereas urlEncode keeps it.
        const bool kept = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '.' ||
                          b == '_' || b == '-';
        if (kept) {
            out += static_cast<char16_t>(b);
        } else {
            out += u'%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    return out;
}

}  // namespace tavrel
