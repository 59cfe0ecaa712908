#pragma once
// The tag-stripping algorithm done literally, as the reference for tests and fuzzing.
#include <string>

namespace tavrel::testing {

inline std::u16string referenceStripTags(std::u16string text) {
    std::u16string t;
    for (char16_t c : text)
        if (c != u'\r' && c != u'\n' && c != u' ' && c != u'\t') t += c;
    for (;;) {
        // The first "<[^>]+>": the first "<" whose next ">" is not right after it.
        std::u16string tag;
        for (std::size_t i = t.find(u'<'); i != std::u16string::npos; i = t.find(u'<', i + 1)) {
            const std::size_t close = t.find(u'>', i + 1);
            if (close == std::u16string::npos) break;
            if (close >= i + 2) {
                tag = t.substr(i, close - i + 1);
                break;
            }
        }
        if (tag.empty()) return t;
        // Every copy at once, scanning left to right.
        std::u16string rest;
        std::size_t from = 0;
        for (std::size_t at = t.find(tag); at != std::u16string::npos; at = t.find(tag, from)) {
            rest.append(t, from, at - from);
            from = at + tag.size();
        }
        rest.append(t, from, std::u16string::npos);
        t.swap(rest);
    }
}

}  // namespace tavrel::testing
