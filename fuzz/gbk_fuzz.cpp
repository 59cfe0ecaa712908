// fromGbk on arbitrary bytes: no crash, at most one unit per byte, nothing past a NUL, and what it
// decodes encodes and decodes again to the same text (U+FFFD going out as "?").
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "codec/gbk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string text = tavrel::fromGbk(bytes);
    const std::size_t nul = bytes.find('\0');
    if (text.size() > (nul == std::string_view::npos ? size : nul)) __builtin_trap();
    std::u16string expected = text;
    for (char16_t& c : expected) {
        if (c == 0) __builtin_trap();
        if (c == u'\uFFFD') c = u'?';
    }
    if (tavrel::fromGbk(tavrel::toGbk(text)) != expected) __builtin_trap();
    // Arbitrary UTF-16 going out (pairs of bytes as code units, lone surrogates included).
    std::u16string units;
    for (std::size_t i = 0; i + 1 < size; i += 2) units += static_cast<char16_t>(data[i] | data[i + 1] << 8);
    const std::string out = tavrel::toGbk(units);
    if (out.size() > 2 * units.size()) __builtin_trap();
    return 0;
}
