#pragma once
// Writing a whole file so that readers see the old or the new contents, never a part.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tavrel {

// Writes every byte to fd, retrying short writes and interruptions. False with errno set (a
// write that takes nothing counts as a full disk).
bool writeAll(int fd, std::string_view bytes);

// The file a path names once its symbolic links are followed (at most 40 of them; a link whose
// target is missing still names that target). The path itself when it is not a link.
std::filesystem::path followLinks(const std::filesystem::path& file);

// Writes a temporary file ".<name>.XXXXXX" beside `file` with the given mode, flushes it, renames
// it over `file` and flushes the folder. A symbolic link is written through: its target is
// replaced in the target's folder and the link stays. Temporary files of this kind that a killed
// writer left behind (unlocked and older than a few seconds) are removed first. False (and the
// old file untouched) on any failure, with what failed and the system's reason in `error`, e.g.
// "cannot write F: No space left on device".
bool writeFileAtomically(const std::filesystem::path& file, std::string_view bytes, mode_t mode, std::string& error);

// The whole of a file that may be missing: nothing (and no error) when there is none. False with
// "cannot read F: reason" when it is there but cannot be read.
bool readOptionalFile(const std::filesystem::path& file, std::optional<std::string>& text, std::string& error);

// Removes the temporary files of writeFileAtomically for `file` that no writer holds any more.
// Returns how many were removed.
int removeStaleTemporaries(const std::filesystem::path& file);

}  // namespace tavrel
