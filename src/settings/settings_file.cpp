// Reading and writing TavrelData.jh. A load says what it found (missing, unreadable, damaged), a
// save says why it failed; a failed write leaves the previous file in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "settings/password_protection.h"
#include "settings/records.h"
#include "settings/settings_codec.h"
#include "support/atomic_file.h"
#include "support/paths.h"

namespace tavrel {
namespace {

// Reads the whole file; fills outcome and error when it cannot. O_NONBLOCK: a pipe or device in the
// file's place must not hang the start.
bool readWholeFile(const std::filesystem::path& file, std::string& bytes, SettingsLoad& load) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        load.error = errno;
        load.outcome = errno == ENOENT   ? SettingsLoad::Outcome::missing
                       : errno == EISDIR ? SettingsLoad::Outcome::notAFile
                                         : SettingsLoad::Outcome::unreadable;
        return false;
    }
    struct stat st {};
    const bool statted = ::fstat(fd, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
        load.error = statted ? 0 : errno;
        load.outcome = statted ? SettingsLoad::Outcome::notAFile : SettingsLoad::Outcome::unreadable;
        ::close(fd);
        return false;
    }
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxSettingsFileBytes) {
        load.fileSize = static_cast<std::size_t>(st.st_size);
        load.outcome = SettingsLoad::Outcome::tooLarge;
        ::close(fd);
        return false;
    }
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            load.error = errno;
            load.outcome = SettingsLoad::Outcome::unreadable;
            ok = false;
        }
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > kMaxSettingsFileBytes) {
            load.fileSize = bytes.size();
            load.outcome = SettingsLoad::Outcome::tooLarge;
            ok = false;
            break;
        }
    }
    ::close(fd);
    return ok;
}

// A crash or a full disk never leaves the settings half written. The file holds protected
// passwords: it is private to the user whatever mode an older file had.
SettingsSave replaceFile(const std::filesystem::path& file, const std::string& bytes) {
    std::string error;
    // A linked settings file is the user's choice (shards sharing one file): written through. The
    // files beside it are never links.
    if (!writeFileAtomically(file, bytes, 0600, error, LinkAtPath::writeThrough))
        return SettingsSave{.ok = false, .reason = error};
    return {};
}

// The file a save is about to replace becomes TavrelData.jh.prev when it is sound: read to its
// end with every password opened. A file with a flipped bit therefore never pushes out the last
// good one, and a save after such damage cannot make it permanent.
void keepPreviousGoodFile(const std::filesystem::path& target) {
    SettingsLoad load;
    std::string bytes;
    if (!readWholeFile(target, bytes, load) || bytes.empty()) return;
    CTavrelData previous;
    if (!decodeSettings(previous, bytes).complete || !accountsWithUnopenedPasswords(previous.accounts).empty()) return;
    std::string error;
    writeFileAtomically(target.string() + ".prev", bytes, 0600, error);
}

std::string localStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    return std::string(buf, std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm));
}

}  // namespace

SettingsLoad CTavrelData::loadSettings() {
    SettingsLoad load;
    std::string bytes;
    if (!readWholeFile(settingsFile(), bytes, load)) return load;
    load.fileSize = bytes.size();
    if (bytes.empty()) {
        load.outcome = SettingsLoad::Outcome::empty;
        return load;
    }
    const DecodeEnd end = decodeSettings(*this, bytes);
    load.outcome = end.complete ? SettingsLoad::Outcome::complete : SettingsLoad::Outcome::damaged;
    load.stoppedAt = end.stoppedAt;
    load.accountListReached = end.accountListReached;
    load.accountsRead = accounts.size();
    load.tasksRead = tasks.size();
    return load;
}

SettingsSave CTavrelData::saveSettings() const {
    const auto bytes = encodeSettings(*this);
    if (!bytes)
        return SettingsSave{.ok = false,
                            .reason = "the passwords cannot be protected: " + PasswordProtector::keyProblem(true)};
    keepPreviousGoodFile(followLinks(settingsFile()));
    return replaceFile(settingsFile(), *bytes);
}

std::vector<std::size_t> accountsWithUnopenedPasswords(const std::vector<CAcc>& accounts) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < accounts.size(); ++i)
        if (accounts[i].password.empty() && !accounts[i].unopenedPassword.empty()) found.push_back(i);
    return found;
}

std::string describeLoad(const SettingsLoad& load, const std::filesystem::path& file) {
    const std::string name = file.string();
    using Outcome = SettingsLoad::Outcome;
    switch (load.outcome) {
    case Outcome::complete:
        return "read " + std::to_string(load.accountsRead) + " accounts and " + std::to_string(load.tasksRead) +
               " tasks from " + name;
    case Outcome::missing: return "no settings file " + name;
    case Outcome::notAFile: return name + " is a folder or another kind of entry, not a settings file";
    case Outcome::unreadable: return "cannot read the settings file " + name + ": " + std::strerror(load.error);
    case Outcome::empty: return "the settings file " + name + " is empty (0 bytes)";
    case Outcome::tooLarge:
        return "the settings file " + name + " is " + std::to_string(load.fileSize) +
               " bytes long, more than a settings file can be (" + std::to_string(kMaxSettingsFileBytes) +
               " bytes): not read";
    case Outcome::damaged:
        if (!load.accountListReached)
            return name + " is not a settings file or is damaged before its account list (at byte " +
                   std::to_string(load.stoppedAt) + " of " + std::to_string(load.fileSize) + "): no account read";
        return "the settings file " + name + " is damaged at byte " + std::to_string(load.stoppedAt) + " of " +
               std::to_string(load.fileSize) + ": read " + std::to_string(load.accountsRead) + " accounts and " +
               std::to_string(load.tasksRead) + " tasks";
    }
    return name;
}

namespace {

// Puts something under the first free name of base, base-2 ... base-99: `place` makes the entry
// at the name it is given and returns 0, or an errno (EEXIST: the name is taken, try the next).
template <class Place>
std::filesystem::path placeUnderFreeName(const std::string& base, std::string& reason, Place place) {
    for (int n = 1; n < 100; ++n) {
        const std::filesystem::path name = n == 1 ? base : base + "-" + std::to_string(n);
        const int error = place(name);
        if (error == EEXIST) continue;
        if (error != 0) {
            reason = "cannot create " + name.string() + ": " + std::strerror(error);
            return {};
        }
        return name;
    }
    reason = "too many copies named " + base;
    return {};
}

}  // namespace

std::filesystem::path keepDamagedCopy(const std::filesystem::path& file, std::string& reason) {
    SettingsLoad load;
    std::string bytes;
    if (!readWholeFile(file, bytes, load)) {
        reason = "cannot read " + file.string() + ": " + std::strerror(load.error);
        return {};
    }
    return placeUnderFreeName(file.string() + ".damaged-" + localStamp(), reason,
                              [&](const std::filesystem::path& copy) {
                                  const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                                  if (fd < 0) return errno;
                                  bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
                                  const int error = errno;
                                  ok = ::close(fd) == 0 && ok;
                                  if (ok) return 0;
                                  ::unlink(copy.c_str());
                                  return error ? error : EIO;
                              });
}

std::filesystem::path setAsideUnreadable(const std::filesystem::path& file, std::string& reason) {
    // Moving needs no right to read the file, only to change its folder.
    return placeUnderFreeName(
        file.string() + ".unreadable-" + localStamp(), reason, [&](const std::filesystem::path& aside) {
            std::error_code ec;
            if (std::filesystem::symlink_status(aside, ec).type() != std::filesystem::file_type::not_found)
                return EEXIST;
            return ::rename(file.c_str(), aside.c_str()) == 0 ? 0 : errno;
        });
}

}  // namespace tavrel
