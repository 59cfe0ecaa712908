#pragma once
// Control characters in text that ends up in names and log lines: a CR, LF or NUL there would
// forge or cut a line of the operation log.
#include <string>
#include <string_view>

namespace tavrel {

// C0 controls (U+0000 to U+001F), DEL and the C1 controls (U+0080 to U+009F).
inline bool isControlCharacter(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool hasControlCharacter(std::u16string_view text);

// The text with every control character written as a visible escape: "\r", "\n", "\t", others
// as "\x1b" or "\u0085". Text without one comes back unchanged.
std::u16string escapeControlCharacters(std::u16string_view text);

}  // namespace tavrel
