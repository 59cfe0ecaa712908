/*
 * Converts between UTF-16 and UTF-8 one character at a time. Neither direction reports an error:
 * input that encodes no valid character becomes U+FFFD and the scan goes on after it. Well-formed
 * text therefore survives a round trip unchanged, while malformed text does not.
 */
#include "support/utf.h"

#include <cstdint>

namespace tavrel {

std::string toUtf8(std::u16string_view text) {
    std::string out;
    // Three bytes per unit is the worst case: a surrogate pair takes four bytes, but for two
    // units.
    out.reserve(text.size() * 3);
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate without its partner has no UTF-8 form; only this one unit is replaced.
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string fromUtf8(std::string_view text) {
    std::u16string out;
    // Enough for any input: each unit written uses up at least one byte, and a four-byte form
    // gives two units.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        // These defaults stand for a byte that cannot begin a character (a stray continuation
        // byte, or F8 and above): one U+FFFD, one byte consumed.
        std::uint32_t c = 0xFFFD;
        std::size_t len = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
        }
        if (len > 1) {
            if (i + len > text.size()) {
                c = 0xFFFD;
                // The sequence is cut off by the end of the text: only its lead byte is replaced
                // here, and the bytes after it are decoded on their own.
                len = 1;
            } else {
                // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F
                // for three and 0x07 for four.
                c = b & (0xFF >> (len + 1));
                for (std::size_t k = 1; k < len; ++k) {
                    const auto cb = static_cast<unsigned char>(text[i + k]);
                    if ((cb & 0xC0) != 0x80) {
                        c = 0xFFFD;
                        // Consumes only the bytes before the one that broke the sequence, so that
                        // byte is decoded afresh: E2 41 gives U+FFFD and then "A".
                        len = k;
                        break;
                    }
                    c = (c << 6) | (cb & 0x3F);
                }
            }
        }
        // An overlong form ("\xC0\x8A" for a line feed), a surrogate or a value past U+10FFFF is
        // no character: it would pass a check made on the bytes and become one here.
        if ((len == 2 && c < 0x80) || (len == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
            (len == 4 && (c < 0x10000 || c > 0x10FFFF))) {
            c = 0xFFFD;
            // Steps over the lead byte alone; each continuation byte left behind then gives its
            // own U+FFFD, so C0 8A becomes two of them.
            len = 1;
        }
        i += len;
        if (c >= 0x10000 && c <= 0x10FFFF) {
            c -= 0x10000;
            // The reverse of the pairing in toUtf8: U+1F600 leaves 0xF600, whose upper ten bits
            // 0x3D and lower ten 0x200 give D83D DE00.
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else if (c <= 0xFFFF) {
            out += static_cast<char16_t>(c);
        } else {
            out += u'\uFFFD';
        }
    }
    return out;
}

}  // namespace tavrel
