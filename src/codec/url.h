#pragma once
#include <string>
#include <string_view>

namespace tavrel {

// Form-value encoding of the game: GBK bytes, "+" -> %2B, "&" and bytes outside 0x21-0x7E as
// lower-case %xx, space kept.
std::u16string urlEncode(std::u16string_view text);

}  // namespace tavrel
