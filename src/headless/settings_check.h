#pragma once
// The runner's, import's and export's reading of the settings file: says what was found, refuses
// what they cannot work on, and keeps a damaged file before anything writes over it. All three
// and the window agree on what a damaged file is: whatever loadSettings does not read completely.
#include <cstdio>

#include "settings/records.h"
#include "settings/settings_lock.h"

namespace tavrel {

struct SettingsCheck {
    bool acceptDamaged = false;
    // A folder without a settings file starts from the defaults (import) instead of being refused.
    bool missingIsNew = false;
    // How lines on err start, e.g. "tavrel-headless: ".
    const char* prefix = "tavrel-headless: ";
    // What a refusal says was not done, e.g. "not started" or "nothing imported".
    const char* refusal = "not started";
    // Without, passwords that cannot be opened are only named, never a reason to refuse.
    bool needPasswords = true;
};

// Loads root's settings file. False, after a line on err, when it cannot be worked on: one that
// cannot be read, is not a settings file, is too large or empty, is missing (unless missingIsNew),
// or is damaged without acceptDamaged. A damaged file that is accepted is first copied beside
// itself; when that copy cannot be made, false too. Accounts whose password cannot be opened are
// named on err; when that is because there is no usable key, false.
bool loadCheckedSettings(CTavrelData& root, const SettingsCheck& check, std::FILE* err);

// loadCheckedSettings for the runner, which also refuses a file without accounts.
bool loadRunnerSettings(CTavrelData& root, bool acceptDamaged, std::FILE* err);

// Takes the settings file's writer lock for a runner. False, after a line on err, when another
// program holds it or the lock file cannot be opened: a runner without the lock could write the
// file together with another one.
// A sharded runner, which never writes, takes the lock shared with other shards; where it cannot
// make or open a lock file at all (a read-only folder) it runs without, after a line on err.
bool lockRunnerFolder(const std::filesystem::path& folder, SettingsLock& lock, std::FILE* err, bool sharded = false);

}  // namespace tavrel
