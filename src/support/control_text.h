#pragma once
// Characters that do not show as themselves, in text that ends up in names, log lines and the
// runner's output: a CR, LF or NUL would forge or cut a line of the operation log, an ESC or a C1
// control would recolour or erase the operator's terminal, a line separator would break a line in
// an editor, a bidi override would reorder what is around it, and an invisible character (a soft
// hyphen, a zero-width space, a Hangul filler, a tag) would make two names look alike. One set for
// every check and every output: names refuse these characters, outputs escape them.
#include <optional>
#include <string>
#include <string_view>

namespace tavrel {

// The set, by code point:
// - the controls: C0 (U+0000 to U+001F), DEL and C1 (U+0080 to U+009F, NEL among them);
// - the line and paragraph separators U+2028 and U+2029;
// - the format characters (general category Cf), such as the soft hyphen U+00AD, the Arabic
//   number signs U+0600 to U+0605, the Arabic letter mark U+061C, the zero-width characters and
//   directional marks U+200B to U+200F, the bidi embeddings, overrides and isolates, the byte
//   order mark U+FEFF, the annotation characters U+FFF9 to U+FFFB and the tags U+E0001 and
//   U+E0020 to U+E007F;
// - the other characters that are ignored when shown (Default_Ignorable_Code_Point): the
//   combining grapheme joiner U+034F, the Hangul fillers U+115F, U+1160, U+3164 and U+FFA0, the
//   Khmer vowels U+17B4 and U+17B5, the Mongolian selectors U+180B to U+180F, the variation
//   selectors U+FE00 to U+FE0F and U+E0100 to U+E01EF, and the rest of U+2060 to U+206F,
//   U+FFF0 to U+FFF8 and U+E0000 to U+E0FFF;
// - the noncharacters U+FDD0 to U+FDEF and the last two code points of every plane (U+FFFE,
//   U+FFFF, U+1FFFE ...);
// - a surrogate that is not part of a pair (in UTF-16 text).
// Spaces (U+0020, U+00A0, U+3000) are not in it: they show as a gap.
bool isControlCharacter(char32_t c);

// The first code point of the set in UTF-16 text (a lone surrogate as itself), or nothing.
std::optional<char32_t> firstControlCharacter(std::u16string_view text);
bool hasControlCharacter(std::u16string_view text);

// "U+00AD", "U+E0041": how a message names a code point.
std::string codePointName(char32_t c);

// The text with every character of the set written as a visible escape: "\r", "\n", "\t", others
// below U+0080 as "\x1b", the rest of the BMP as "\u0085" or "\u202e", those above it as
// "\U000e0041". Text without one comes back unchanged.
std::u16string escapeControlCharacters(std::u16string_view text);

// The same for UTF-8 text on its way to a terminal or a log; a byte that is no part of well-formed
// UTF-8 becomes U+FFFD.
std::string visibleText(std::string_view utf8);

// visibleText cut to at most `most` bytes of the original, with "..." where it was cut, for a
// reason that quotes what it refused.
std::string visibleExcerpt(std::string_view utf8, std::size_t most);

}  // namespace tavrel
