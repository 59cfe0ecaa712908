#include "settings/settings_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/atomic_file.h"

namespace tavrel {
namespace {

// The holder writes its process id into the lock file, only to name it in a refusal.
std::string holderText(int fd) {
    char buffer[32] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    std::string pid(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) return "";
    return " (process " + pid + ")";
}

std::string openProblem(const std::filesystem::path& file, int error) {
    const std::string start = "cannot open the lock file " + file.string() + ": ";
    if (error == ELOOP) return start + "it is a symbolic link";
    if (error == EISDIR) return start + "it is a folder";
    return start + std::strerror(error);
}

// "D" when the settings file is in D itself, else "D (its settings file is in R)".
std::string folderText(const std::filesystem::path& folder, const std::filesystem::path& real) {
    std::error_code ec;
    if (std::filesystem::equivalent(folder, real, ec)) return folder.string();
    return folder.string() + " (its settings file is in " + real.string() + ")";
}

// The path still names the file `held` describes (nobody removed or replaced it).
bool sameFile(const std::filesystem::path& path, const struct stat& held) {
    struct stat now {};
    return ::lstat(path.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino;
}

}  // namespace

std::filesystem::path realSettingsFolder(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / "TavrelData.jh";
    // An existing file: the system's own resolution, whatever links lead there.
    if (char* real = ::realpath(file.c_str(), nullptr)) {
        const std::filesystem::path resolved(real);
        std::free(real);
        return resolved.parent_path();
    }
    // Not there yet (or a dangling link): where a save makes it.
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::weakly_canonical(followLinks(file), ec);
    return ec || target.empty() ? folder : target.parent_path();
}

std::filesystem::path settingsLockFile(const std::filesystem::path& folder) {
    return realSettingsFolder(folder) / "TavrelData.jh.lock";
}

SettingsLock& SettingsLock::operator=(SettingsLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        busy_ = other.busy_;
        unwritableFolder_ = other.unwritableFolder_;
        made_ = other.made_;
        file_ = std::move(other.file_);
        other.fd_ = -1;
    }
    return *this;
}

SettingsLock::~SettingsLock() {
    if (fd_ >= 0) ::close(fd_);
}

SettingsLock SettingsLock::take(const std::filesystem::path& folder, Wait wait, std::string& problem, Mode mode) {
    const std::filesystem::path real = realSettingsFolder(folder);
    const std::filesystem::path file = real / "TavrelData.jh.lock";
    // A lock file its maker removed while this waited for it is no lock any more (the next taker
    // makes a new one): start over on what is there now.
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        bool removed = false;
        SettingsLock lock = takeFile(folder, real, file, wait, mode, problem, removed);
        if (!removed) return lock;
    }
    problem = "cannot lock " + file.string() + ": the lock file keeps being removed";
    return {};
}

SettingsLock SettingsLock::takeFile(const std::filesystem::path& folder, const std::filesystem::path& real,
                                    const std::filesystem::path& file, Wait wait, Mode mode, std::string& problem,
                                    bool& removed) {
    SettingsLock lock;
    // Removed only by the take that made it, while it holds it (releaseRemovingMadeFile). Never
    // followed: a link there may lead anywhere, where nobody else takes the lock. O_NONBLOCK: a
    // FIFO put there does not hold the open.
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    bool writable = true;
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | kFlags, 0600);
    // Only a lone holder may remove what it made: a shared lock's file may be held by others too.
    lock.made_ = fd >= 0 && mode == Mode::exclusive;
    if (fd < 0 && errno == EEXIST) {
        fd = ::open(file.c_str(), O_RDWR | kFlags);
        if (fd < 0 && errno == ENOENT) {
            removed = true;
            return lock;
        }
    }
    int error = errno;
    if (fd < 0 && mode == Mode::shared && (error == EROFS || error == EACCES)) {
        // A shard that cannot write where the shared file is still shares its lock, when a writer
        // made the lock file before.
        fd = ::open(file.c_str(), O_RDONLY | kFlags);
        if (fd < 0 && (errno == ENOENT || errno == EACCES))
            lock.unwritableFolder_ = true;
        else if (fd < 0)
            error = errno;
        writable = false;
    }
    if (fd < 0) {
        problem = openProblem(file, error);
        return lock;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = "cannot open the lock file " + file.string() + ": it is not a plain file";
        ::close(fd);
        return lock;
    }
    int result;
    do {
        result = ::flock(fd, (mode == Mode::shared ? LOCK_SH : LOCK_EX) | (wait == Wait::no ? LOCK_NB : 0));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int flockError = errno;
        if (flockError == EWOULDBLOCK) {
            lock.busy_ = true;
            problem = folderText(folder, real) + " is in use by another tavrel program" + holderText(fd) +
                      ": a runner or the window writes its settings file while it runs";
        } else {
            problem = "cannot lock " + file.string() + ": " + std::strerror(flockError);
        }
        ::close(fd);
        return lock;
    }
    if (!sameFile(file, st)) {
        ::close(fd);
        removed = true;
        return lock;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (writable && ::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        // Only the refusal message of another process would miss the id.
    }
    lock.fd_ = fd;
    lock.file_ = file;
    return lock;
}

void SettingsLock::releaseRemovingMadeFile() {
    if (fd_ < 0) return;
    struct stat st {};
    // Still held, so a taker waiting for it finds it gone once it gets it, and starts over.
    if (made_ && ::fstat(fd_, &st) == 0 && sameFile(file_, st)) ::unlink(file_.c_str());
    *this = SettingsLock();
}

}  // namespace tavrel
