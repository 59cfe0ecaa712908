/*
 * Turns a configured page URL into a path and its folder, resolves names found on a page against
 * that folder, and fetches a page through the pass's exchange.
 */
#include "workers/site_pages.h"

#include <algorithm>

#include "net/url_path.h"
#include "text/pattern.h"

namespace tavrel {

std::optional<std::u16string> pagePath(std::u16string_view url) {
    std::u16string path;
    if (!splitUrlPath(url, path)) return std::nullopt;
    return path;
}

std::u16string pageDirectory(std::u16string_view path) {
    static const Pattern directory(u"{([A-Za-z0-9_\\+\\-]+/)+}");
    return directory.find(path);
}

std::u16string pageIn(std::u16string_view directory, std::u16string_view name) {
    // Paths here carry no leading slash: "/a/b.asp" becomes "a/b.asp", whatever the folder.
    if (!name.empty() && name.front() == u'/') return std::u16string(name.substr(1));
    return std::u16string(directory) + std::u16string(name);
}

// Path is a view and pass a reference, so both must outlive the await.
Task<std::optional<std::u16string>> siteGet(const PassContext& pass, std::u16string_view path) {
    const std::u16string cookie = pass.run().siteCookie.get();
    std::u16string answer;
    const bool ok =
        co_await pass.exchange({.verb = HttpVerb::Get, .path = path, .cookie = cookie, .group = -1}, &answer);
    if (!ok || answer.find(u"502 Bad Gateway") != std::u16string::npos) co_return std::nullopt;
    co_return answer;
}

std::u16string withoutSpaces(std::u16string text) {
    std::erase(text, u' ');
    return text;
}

}  // namespace tavrel
