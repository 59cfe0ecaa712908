#pragma once
#include <string>
#include <string_view>

namespace tavrel {

// Form-value encoding of the game: GBK bytes, "+" -> %2B, "&" and bytes outside 0x21-0x7E as
// lower-case %xx, space kept.
std::u16string urlEncode(std::u16string_view text);

}  // namespace tavrel

namespace tavrel {

// A value that goes into a request target (an account name after "?username=" and the like):
// GBK bytes, letters, digits and "._-" kept, every other byte as upper-case %XX. So "#", "&",
// "+" and "%" in a name cannot send the request elsewhere.
std::u16string encodePathValue(std::u16string_view text);

}  // namespace tavrel
