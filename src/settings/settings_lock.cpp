#include "settings/settings_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

}  // namespace

std::filesystem::path settingsLockFile(const std::filesystem::path& folder) { return folder / "TavrelData.jh.lock"; }

SettingsLock& SettingsLock::operator=(SettingsLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        busy_ = other.busy_;
        other.fd_ = -1;
    }
    return *this;
}

SettingsLock::~SettingsLock() {
    if (fd_ >= 0) ::close(fd_);
}

SettingsLock SettingsLock::take(const std::filesystem::path& folder, Wait wait, std::string& problem, Mode mode) {
    SettingsLock lock;
    const std::filesystem::path file = settingsLockFile(folder);
    // Never removed: removing a lock file lets two processes lock two different files.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        problem = "cannot open the lock file " + file.string() + ": " + std::strerror(errno);
        return lock;
    }
    int result;
    do {
        result = ::flock(fd, (mode == Mode::shared ? LOCK_SH : LOCK_EX) | (wait == Wait::no ? LOCK_NB : 0));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            lock.busy_ = true;
            problem = folder.string() + " is in use by another tavrel program" + holderText(fd) +
                      ": a runner or the window writes its settings file while it runs";
        } else {
            problem = "cannot lock " + file.string() + ": " + std::strerror(error);
        }
        ::close(fd);
        return lock;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        // Only the refusal message of another process would miss the id.
    }
    lock.fd_ = fd;
    return lock;
}

}  // namespace tavrel
