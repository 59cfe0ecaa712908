/*
 * Narrows a view from both ends, then copies what is left once.
 */
#include "settings/account_name.h"

namespace tavrel {
namespace {

bool isWhiteSpace(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

// A name of only blanks is used up by the first loop; the empty() tests keep front() and back()
// off an empty view.
Text trimmedName(std::u16string_view name) {
    while (!name.empty() && isWhiteSpace(name.front())) name.remove_prefix(1);
    while (!name.empty() && isWhiteSpace(name.back())) name.remove_suffix(1);
    return Text(name);
}

}  // namespace tavrel
