#pragma once
// The rules of an account name, one set wherever a name is typed or imported (the account dialog,
// the bulk import, the control channel's import): white space at both ends is no part of it, an
// empty name is refused, and so is a name with a control character (support/control_text.h: the
// controls, line breaks, bidi controls and the characters that do not show, such as U+00AD or
// U+3164), which would forge a log line or make two names look alike.
#include <string_view>

#include "settings/records.h"

namespace tavrel {

// The name without the white space at its ends (what QString::trimmed takes away: the ASCII
// blanks and line ends, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F,
// U+205F and U+3000).
Text trimmedName(std::u16string_view name);

}  // namespace tavrel
