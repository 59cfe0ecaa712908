#pragma once
// A game page may echo what was posted, the password included: every text that leaves the engine
// (log lines, list cells, /accounts.json) shows "***" in its place.
#include <string>
#include <string_view>

namespace tavrel {

inline constexpr std::u16string_view kPasswordMask = u"***";

// text with the password replaced by "***" in the forms the program sends it: as typed and as the
// login form carries it (GBK bytes, URL-encoded), each in any ASCII letter case. A form of six or
// more characters is masked wherever it stands; a shorter one only as a whole word, so that a
// one-letter password leaves "chat/jhlt.asp" as it is. A whole word: at each end, a letter or
// digit of the password does not touch a letter or digit of the same kind (ASCII or not), and
// punctuation of the password touches only punctuation, a space or the text's end ("pass=a&",
// "是a。"). Unchanged for an empty password.
std::u16string maskPassword(std::u16string text, std::u16string_view password);

}  // namespace tavrel
