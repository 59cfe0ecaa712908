#pragma once
// The accounts paused across restarts: their names (UTF-8), one a line, in TavrelData.jh.paused
// beside the settings file where it really is. Written as the folder's other files (atomically,
// mode 0600, a link in its place replaced, never followed) and read as they are read (a byte order
// mark, CR LF line ends and blanks around a name taken; a FIFO, a device, a folder or a link in
// its place refused with the reason).
#include <cstddef>
#include <filesystem>
#include <set>
#include <string>

#include "settings/records.h"

namespace tavrel {

inline constexpr const char* kPausedFileName = "TavrelData.jh.paused";
// Far above the names of any fleet (100,000 names of 40 bytes are 4 MB).
inline constexpr std::size_t kMaxPausedFileBytes = std::size_t{64} << 20;

std::filesystem::path pausedNamesFile(const std::filesystem::path& folder);

// How a name stands in the paused file and the set of paused names: UTF-8 without blanks at its
// ends (the dialog and the import take names without them; older names may still have them).
std::string pausedNameKey(const Text& name);

// The names of the folder's paused file; none when there is no file. False with one line when it
// cannot be read or is not UTF-8 text: the accounts it names would log in unseen.
bool readPausedNames(const std::filesystem::path& folder, std::set<std::string>& names, std::string& error);
// Replaces the paused file at once. False with a reason, the old file untouched.
bool writePausedNames(const std::filesystem::path& folder, const std::set<std::string>& names, std::string& error);

}  // namespace tavrel
