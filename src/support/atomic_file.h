#pragma once
// Writing a whole file so that readers see the old or the new contents, never a part.
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tavrel {

// Writes a temporary file beside `file` with the given mode, flushes it, renames it over `file`
// and flushes the folder. False (and the old file untouched) on any failure, with errno's text
// in `error`.
bool writeFileAtomically(const std::filesystem::path& file, std::string_view bytes, mode_t mode, std::string& error);

}  // namespace tavrel
