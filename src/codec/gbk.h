#pragma once
// The game's text encoding, GBK (code page 936), in both directions.
#include <string>
#include <string_view>

namespace tavrel {

// UTF-16 to GBK bytes; characters GBK cannot hold become "?".
std::string toGbk(std::u16string_view text);
// GBK bytes up to the first NUL to UTF-16; invalid or truncated sequences become U+FFFD.
std::u16string fromGbk(std::string_view bytes);

}  // namespace tavrel
