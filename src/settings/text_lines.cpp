/*
 * Splits a text into numbered, trimmed views that share the caller's memory, so the text must
 * outlive the lines made from it.
 */
#include "settings/text_lines.h"

#include <algorithm>

namespace tavrel {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

std::vector<TextLine> textLines(std::string_view text) {
    // An editor on another system may put a byte order mark first.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<TextLine> lines;
    std::size_t number = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        // Steps over the LF. A last line without one puts this past the size, which also ends the
        // loop; "a\n" gives one line, not two.
        at = end + 1;
        while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
        while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
        lines.push_back({++number, line});
    }
    return lines;
}

}  // namespace tavrel
