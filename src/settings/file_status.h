#pragma once
// What reading or writing TavrelData.jh found, so that the window and the runner can tell the user
// why accounts are missing and keep a damaged file before it is written over.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace tavrel {

struct CAcc;

// No real settings file comes near this (100,000 accounts take about 30 MB); anything larger is
// refused before a byte is read, so that a huge or sparse file cannot exhaust memory.
inline constexpr std::size_t kMaxSettingsFileBytes = std::size_t{256} << 20;

struct SettingsLoad {
    enum class Outcome {
        complete,  // every value read, nothing left over
        missing,  // no file: the defaults stay
        notAFile,  // a folder or another kind of entry in the file's place
        unreadable,  // opening or reading failed (error holds errno)
        empty,  // a file of 0 bytes
        damaged,  // reading stopped before the end, or bytes follow the last value
        tooLarge,  // larger than kMaxSettingsFileBytes: not read at all (fileSize holds its size)
    };
    Outcome outcome = Outcome::missing;
    int error = 0;
    std::size_t fileSize = 0;
    // Damaged: offset of the first byte that could not be read as the value expected there.
    std::size_t stoppedAt = 0;
    // Damaged: whether reading got as far as the account list (a file of garbage does not).
    bool accountListReached = false;
    std::size_t accountsRead = 0;
    std::size_t tasksRead = 0;

    // Only a damaged load leaves a file that must be kept before the next write.
    bool damaged() const { return outcome == Outcome::damaged; }
};

struct SettingsSave {
    bool ok = true;
    std::string reason;  // empty when ok
};

// Accounts whose stored password could not be opened (damaged, or protected with another key).
std::vector<std::size_t> accountsWithUnopenedPasswords(const std::vector<CAcc>& accounts);

// One English line for the runner and the logs: what was found and why it matters.
std::string describeLoad(const SettingsLoad& load, const std::filesystem::path& file);

// Copies a damaged settings file beside itself as "<name>.damaged-YYYYMMDD-HHMMSS" (a "-N" suffix
// when that name is taken), private to the user. Returns the copy's path, or an empty path with
// reason set when no copy could be made.
std::filesystem::path keepDamagedCopy(const std::filesystem::path& file, std::string& reason);

// Moves a settings file that could not be read out of the way, to
// "<name>.unreadable-YYYYMMDD-HHMMSS" (or "-N"), so that the next save does not replace what
// nobody could read. Returns the new path, or an empty path with reason set.
std::filesystem::path setAsideUnreadable(const std::filesystem::path& file, std::string& reason);

}  // namespace tavrel
