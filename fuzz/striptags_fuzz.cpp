// stripTags must give exactly what the literal algorithm gives. Bytes map to code units, high bytes
// to a few Chinese characters.
#include <cstddef>
#include <cstdint>
#include <string>

#include "strip_reference.h"
#include "text/pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text;
    text.reserve(size);
    for (std::size_t i = 0; i < size; ++i)
        text += data[i] < 0x80 ? static_cast<char16_t>(data[i]) : u"江湖客栈"[data[i] & 3];
    if (tavrel::stripped(text) != tavrel::testing::referenceStripTags(text)) __builtin_trap();
    return 0;
}
