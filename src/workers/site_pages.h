#pragma once
// Reading the game's pages as the engine as a whole (the site cookie, no account group): the
// path and folder of a configured page, and a GET of a page.
#include <optional>
#include <string>
#include <string_view>

#include "engine/pass_context.h"

namespace tavrel {

// The page path of a configured URL; nullopt when the URL has none.
std::optional<std::u16string> pagePath(std::u16string_view url);

// The folder part of a path: its leading slash-terminated segments ("work/ice/" of
// "work/ice/icemain.asp"); empty when there is none.
std::u16string pageDirectory(std::u16string_view path);

// A page named by a page of `directory`: appended to the folder, or taken from the site root when
// it starts with "/".
std::u16string pageIn(std::u16string_view directory, std::u16string_view name);

// GET path (relative to the game host) with the site cookie, on no account's group. Nothing when
// the page was not read: the exchange failed, or a gateway's error page ("502 Bad Gateway") came
// in the game's stead.
Task<std::optional<std::u16string>> siteGet(const PassContext& pass, std::u16string_view path);

// How reading a job's pages went: what was looked for was found; the pages read do not hold it
// (final for the run); or a page could not be read (worth another look later).
enum class PageRead { found, absent, failed };

// The text with every space removed.
std::u16string withoutSpaces(std::u16string text);

}  // namespace tavrel
