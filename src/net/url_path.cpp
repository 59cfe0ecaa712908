/*
 * Matches a URL against one pattern, built on the first call and reused, and hands out the path
 * only after a match.
 */
#include "net/url_path.h"

#include "text/pattern.h"

namespace tavrel {

bool splitUrlPath(std::u16string_view url, std::u16string& path) {
    static const Pattern pagePath(u"http://([A-Za-z0-9_\\+\\-]+\\.)+[A-Za-z0-9_\\+\\-]+/{.*}");
    bool found = false;
    std::u16string p = pagePath.find(url, 0, 0, &found);
    if (!found) return false;
    path = std::move(p);
    return true;
}

}  // namespace tavrel
