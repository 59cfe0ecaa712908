#pragma once
// The runner choices: how the engine spreads its walks and what it does with a dead proxy, kept
// in a file of our own beside the settings file (whose bytes stay as they are), read by the
// window and the runner at every engine start. One choice a line, 1 on and 0 off:
//
//   walks_per_address=0
//   failover=0
//
// Its lines are taken as settings/text_lines.h says. Blank lines and lines starting with "#" are
// skipped; true/false, on/off and yes/no are read as 1/0. A key this program does not know is kept
// as it is (a newer program's choice survives a save by this one) and otherwise ignored; a line
// that is no key=value, a known key twice or a value that is no on/off is refused as
// "FILE:LINE: REASON".
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

struct RunChoices {
    // Walks that go account by account run one per connection side by side.
    bool walksPerAddress = false;
    // The accounts of a connection down for long log in over a spare one. Off by default: the
    // game sees the account come from another address.
    bool failover = false;

    bool operator==(const RunChoices&) const = default;
};

inline constexpr std::string_view kRunChoicesFileName = "TavrelChoices.txt";
// Two choices and the keys of newer programs: a file larger than this is no choices file.
inline constexpr std::size_t kMaxRunChoicesBytes = std::size_t{1} << 20;
inline constexpr std::string_view kWalksPerAddressKey = "walks_per_address";
inline constexpr std::string_view kFailoverKey = "failover";

// The choices file of a settings folder, beside the settings file where it really is.
std::filesystem::path runChoicesFile(const std::filesystem::path& folder);

// A whole choices file; `file` names it in the reason. The lines of unknown keys go to
// `otherLines` (when given), as they were. False with "FILE:LINE: REASON" on the first bad line.
bool parseRunChoices(std::string_view text, const std::string& file, RunChoices& choices,
                     std::vector<std::string>* otherLines, std::string& error);

// The choices of a folder; a missing file gives the defaults (both off). False with a reason on a
// file that cannot be read or has a bad line.
bool readRunChoices(const std::filesystem::path& folder, RunChoices& choices, std::string& error);
// Replaces the file at once (mode 0600), keeping the lines of keys this program does not know.
// False with a reason, and the old file untouched, when it cannot be written or the old file has
// a bad line (what it held would be lost).
bool writeRunChoices(const std::filesystem::path& folder, const RunChoices& choices, std::string& error);

}  // namespace tavrel
