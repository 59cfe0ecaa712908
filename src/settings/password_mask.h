#pragma once
// A game page may echo what was posted, the password included: every text that leaves the engine
// (log lines, list cells, /accounts.json) shows "***" in its place.
#include <string>
#include <string_view>

namespace tavrel {

inline constexpr std::u16string_view kPasswordMask = u"***";

// text with every occurrence of password replaced by "***"; unchanged for an empty password.
inline std::u16string maskPassword(std::u16string text, std::u16string_view password) {
    if (password.empty()) return text;
    for (std::size_t at = 0; (at = text.find(password, at)) != std::u16string::npos; at += kPasswordMask.size())
        text.replace(at, password.size(), kPasswordMask);
    return text;
}

}  // namespace tavrel
