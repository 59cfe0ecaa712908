#pragma once
// The text files of our own beside the settings file (the proxy pool, the runner choices, the
// paused names) as every reader takes them, whoever wrote them: UTF-8 with or without a byte order
// mark, lines ended by LF or CR LF, blanks (spaces and tabs) at both ends of a line not part of it.
#include <cstddef>
#include <string_view>
#include <vector>

namespace tavrel {

struct TextLine {
    std::size_t number = 0;  // from 1
    std::string_view text;  // without its line end and the blanks around it; may be empty
};

// Every line of `text`, blank ones included, so that a reason can name its line.
std::vector<TextLine> textLines(std::string_view text);

}  // namespace tavrel
