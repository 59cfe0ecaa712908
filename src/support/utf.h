#pragma once
// UTF-8 <-> UTF-16 at the edges (stdout, file names, Qt).
#include <string>
#include <string_view>

namespace tavrel {

std::string toUtf8(std::u16string_view text);
std::u16string fromUtf8(std::string_view text);

}  // namespace tavrel
