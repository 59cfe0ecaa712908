/*
 * Converts text between UTF-16 and GBK bytes with iconv, replacing what cannot be converted
 * instead of failing. Both directions first look for pure ASCII, which is copied unit by unit and
 * needs no descriptor. Other text goes through the calling thread's converter pair, whose shift
 * state is reset before use and after each error, since the descriptors outlive the call.
 */
#include "net/codec/gbk.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace tavrel {
namespace {

// iconv descriptors are not thread-safe; one pair per thread.
struct Converters {
    iconv_t out = iconv_open("GBK", "UTF-16LE");
    iconv_t in = iconv_open("UTF-16LE", "GBK");
    ~Converters() {
        if (out != reinterpret_cast<iconv_t>(-1)) iconv_close(out);
        if (in != reinterpret_cast<iconv_t>(-1)) iconv_close(in);
    }
};

// Built on a thread's first non-ASCII conversion and closed when that thread ends.
Converters& converters() {
    thread_local Converters c;
    return c;
}

bool isAsciiOnly(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

std::string toGbk(std::u16string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    bool ascii = true;
    for (char16_t c : text)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        for (char16_t c : text) out += static_cast<char>(c);
        return out;
    }
    iconv_t cd = converters().out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // Convert one code point at a time so that an unconvertible one becomes "?" and the rest goes on.
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] < 0x80) {
            out += static_cast<char>(text[i++]);
            continue;
        }
        std::size_t units = 1;
        // A high surrogate followed by a low one goes in as a pair; a lone surrogate goes in by
        // itself, is refused by iconv and ends as "?".
        if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
            units = 2;
        char inBuf[4];
        for (std::size_t k = 0; k < units; ++k) {
            // Low byte first, as the descriptor's UTF-16LE asks on any host: U+4E2D becomes 2D 4E.
            inBuf[2 * k] = static_cast<char>(text[i + k] & 0xFF);
            inBuf[2 * k + 1] = static_cast<char>(text[i + k] >> 8);
        }
        char outBuf[8];
        char* inPtr = inBuf;
        char* outPtr = outBuf;
        std::size_t inLeft = units * 2, outLeft = sizeof outBuf;
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0) {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            out += '?';
        } else {
            out.append(outBuf, static_cast<std::size_t>(outPtr - outBuf));
        }
        i += units;
    }
    return out;
}

std::u16string fromGbk(std::string_view bytes) {
    // Text ends at the first NUL, as in a C string: "AB\0CD" gives "AB".
    if (const auto nul = bytes.find('\0'); nul != std::string_view::npos) bytes = bytes.substr(0, nul);
    std::u16string out;
    out.reserve(bytes.size());
    if (isAsciiOnly(bytes)) {
        for (char c : bytes) out += static_cast<char16_t>(c);
        return out;
    }
    iconv_t cd = converters().in;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out += static_cast<char16_t>(b);
            ++i;
            continue;
        }
        // A run of non-ASCII bytes is converted in one call; on an invalid sequence one byte
        // becomes U+FFFD and decoding goes on after it.
        char* inPtr = const_cast<char*>(bytes.data() + i);
        std::size_t inLeft = bytes.size() - i;
        // One unit per remaining byte is enough room, as GBK spends at least one byte on each
        // UTF-16 unit.
        std::u16string chunk(inLeft, u'\0');
        char* outPtr = reinterpret_cast<char*>(chunk.data());
        std::size_t outLeft = chunk.size() * 2;
        const std::size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        // Three two-byte characters: 12 bytes of room, 6 left over, so 3 units produced.
        const std::size_t produced = (chunk.size() * 2 - outLeft) / 2;
        for (std::size_t k = 0; k < produced; ++k) {
            const auto lo = static_cast<unsigned char>(reinterpret_cast<char*>(chunk.data())[2 * k]);
            const auto hi = static_cast<unsigned char>(reinterpret_cast<char*>(chunk.data())[2 * k + 1]);
            out += static_cast<char16_t>(lo | (hi << 8));
        }
        // iconv leaves inLeft at the first byte it could not convert. Without an error that is the
        // end; after one, skipping a byte guarantees progress, also for a lead byte cut off at the
        // end.
        i = bytes.size() - inLeft;
        if (r == static_cast<std::size_t>(-1)) {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (i < bytes.size()) {
                out += u'\uFFFD';
                ++i;
            }
        }
    }
    return out;
}

}  // namespace tavrel
