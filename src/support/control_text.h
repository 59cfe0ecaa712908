#pragma once
// Characters that do not show as themselves, in text that ends up in names, log lines and the
// runner's output: a CR, LF or NUL would forge or cut a line of the operation log, an ESC would
// recolour or erase the operator's terminal, a line separator would break a line in an editor, and
// a bidi override or a zero-width character would reorder or hide what is around it.
#include <string>
#include <string_view>

namespace tavrel {

// The C0 controls (U+0000 to U+001F), DEL and the C1 controls (U+0080 to U+009F, NEL among them);
// the line and paragraph separators U+2028 and U+2029; the invisible format controls: the Arabic
// letter mark U+061C, U+180E, the zero-width characters and the directional marks U+200B to
// U+200F, the bidi embeddings and overrides U+202A to U+202E, U+2060 to U+2064, the bidi isolates
// and the deprecated format characters U+2066 to U+206F, the byte order mark U+FEFF and the
// annotation characters U+FFF9 to U+FFFB.
inline bool isControlCharacter(char16_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    if (c < 0x061C) return false;
    return c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

bool hasControlCharacter(std::u16string_view text);

// The text with every control character written as a visible escape: "\r", "\n", "\t", others
// below U+0080 as "\x1b", the rest as "\u0085" or "\u202e". Text without one comes back unchanged.
std::u16string escapeControlCharacters(std::u16string_view text);

}  // namespace tavrel
