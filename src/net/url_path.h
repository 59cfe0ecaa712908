#pragma once
// The page path of a configured URL, as every request names it.
#include <string>
#include <string_view>

namespace tavrel {

// Path part of a page URL (after the host's slash, no leading slash); false and path unchanged
// when the URL has no "http://host.domain/" part.
bool splitUrlPath(std::u16string_view url, std::u16string& path);

}  // namespace tavrel
