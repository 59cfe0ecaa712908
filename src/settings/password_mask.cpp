#include "settings/password_mask.h"

#include <algorithm>
#include <vector>

#include "codec/url.h"

namespace tavrel {
namespace {

enum class Kind { asciiWord, otherWord, separator };

Kind kindOf(char16_t c) {
    if ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_')
        return Kind::asciiWord;
    // ASCII and Latin-1 punctuation, general punctuation, CJK symbols and punctuation, the
    // compatibility and small forms, fullwidth punctuation.
    const bool separator = c < 0xC0 || (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F) ||
                           (c >= 0xFE30 && c <= 0xFE6F) || (c >= 0xFF00 && c <= 0xFF0F) ||
                           (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65);
    return separator ? Kind::separator : Kind::otherWord;
}

char16_t folded(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c; }

bool sameFolded(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return folded(x) == folded(y); });
}

// The password's end character `edge` may stand next to `neighbour` without the two making one
// word.
bool endsAWord(char16_t edge, char16_t neighbour) {
    const Kind kind = kindOf(edge);
    return kind == Kind::separator ? kindOf(neighbour) == Kind::separator : kindOf(neighbour) != kind;
}

// As typed, and as loginBody sends it when that differs.
std::vector<std::u16string> sentForms(std::u16string_view password) {
    std::vector<std::u16string> forms{std::u16string(password)};
    // Printable ASCII but "+" and "&" goes out as it is: no need to encode.
    const bool plain = std::all_of(password.begin(), password.end(),
                                   [](char16_t c) { return c >= u' ' && c <= u'~' && c != u'+' && c != u'&'; });
    if (!plain) {
        std::u16string encoded = urlEncode(password);
        if (!sameFolded(encoded, password)) forms.push_back(std::move(encoded));
    }
    // The longer first: a form that holds the other is masked as a whole.
    std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return forms;
}

// Page text comes without its spaces (tags stripped), so a form this long is masked wherever it
// stands: a chance match in the page is unlikely, an echo run together with its label is not.
constexpr std::size_t kMaskedAnywhere = 6;

// The length of the form that stands at `at` (as a whole word when it is short), or 0.
std::size_t wordAt(std::u16string_view text, std::size_t at, const std::vector<std::u16string>& forms) {
    for (const std::u16string& form : forms) {
        if (form.empty() || text.size() - at < form.size() || !sameFolded(text.substr(at, form.size()), form)) continue;
        if (form.size() >= kMaskedAnywhere) return form.size();
        const std::size_t end = at + form.size();
        if (at > 0 && !endsAWord(form.front(), text[at - 1])) continue;
        if (end < text.size() && !endsAWord(form.back(), text[end])) continue;
        return form.size();
    }
    return 0;
}

}  // namespace

std::u16string maskPassword(std::u16string text, std::u16string_view password) {
    if (password.empty()) return text;
    const std::vector<std::u16string> forms = sentForms(password);
    std::size_t at = 0;
    std::size_t length = 0;
    while (at < text.size() && (length = wordAt(text, at, forms)) == 0) ++at;
    if (at == text.size()) return text;  // the usual case: nothing to copy
    std::u16string out(text, 0, at);
    out.reserve(text.size());
    while (at < text.size()) {
        if (length != 0) {
            out += kPasswordMask;
            at += length;
        } else {
            out += text[at++];
        }
        length = at < text.size() ? wordAt(text, at, forms) : 0;
    }
    return out;
}

}  // namespace tavrel
