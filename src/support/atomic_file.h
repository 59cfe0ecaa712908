#pragma once
// Writing a whole file so that readers see the old or the new contents, never a part.
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tavrel {

// Writes every byte to fd, retrying short writes and interruptions. False with errno set (a
// write that takes nothing counts as a full disk).
bool writeAll(int fd, std::string_view bytes);

// Writes a temporary file beside `file` with the given mode, flushes it, renames it over `file`
// and flushes the folder. False (and the old file untouched) on any failure, with what failed
// and the system's reason in `error`, e.g. "cannot write F: No space left on device".
bool writeFileAtomically(const std::filesystem::path& file, std::string_view bytes, mode_t mode, std::string& error);

}  // namespace tavrel
