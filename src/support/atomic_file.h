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

// What a write does with a symbolic link at the path it is given.
enum class LinkAtPath {
    // The link is replaced by the new file; whatever it pointed at stays as it was. The files a
    // program keeps in its folder: a link planted there must not make it write elsewhere.
    replace,
    // The link's target is replaced in the target's own folder and the link stays: a settings file
    // that the user linked on purpose.
    writeThrough,
};

// Writes a temporary file ".<name>.XXXXXX" beside `file` with the given mode, flushes it, renames
// it over `file` and flushes the folder. Temporary files of this kind that a killed writer left
// behind (unlocked and older than a few seconds) are removed first. False (and the old file
// untouched) on any failure, with what failed and the system's reason in `error`, e.g.
// "cannot write F: No space left on device".
bool writeFileAtomically(const std::filesystem::path& file, std::string_view bytes, mode_t mode, std::string& error,
                         LinkAtPath link = LinkAtPath::replace);

// What a read does with a symbolic link at the path it is given.
enum class LinkToRead {
    refuse,  // the program's own files in its folder: written without following one, read so too
    follow,  // a file the user named
};

// The whole of a regular file that may be missing: nothing (and no error) when there is none.
// Opened without blocking, so that a FIFO or a device in its place is refused rather than waited
// on or read for ever; a folder, a FIFO, a device, a socket or (by default) a symbolic link is
// refused, as is a file of more than `maxBytes`. False with one line: "cannot read F: reason".
bool readOptionalFile(const std::filesystem::path& file, std::size_t maxBytes, std::optional<std::string>& text,
                      std::string& error, LinkToRead link = LinkToRead::refuse);

// "1.5 MiB", "64 MiB", "512 bytes": a size bound as a message says it.
std::string sizeText(std::size_t bytes);

// Removes the temporary files of writeFileAtomically for `file` that no writer holds any more.
// Returns how many were removed.
int removeStaleTemporaries(const std::filesystem::path& file);

}  // namespace tavrel
