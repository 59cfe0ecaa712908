#pragma once
// One writer per settings folder: the runner, the window and `import` hold an exclusive advisory
// lock (flock) on "TavrelData.jh.lock" beside the settings file for as long as they may write it.
// The lock goes with the process, so a killed holder leaves nothing to clean up.
#include <filesystem>
#include <string>

namespace tavrel {

class SettingsLock {
public:
    enum class Wait { no, untilFree };
    // Shards only read the settings file: any number of them share a folder, but no writer comes
    // in while they run.
    enum class Mode { exclusive, shared };

    SettingsLock() = default;
    SettingsLock(SettingsLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    SettingsLock& operator=(SettingsLock&& other) noexcept;
    SettingsLock(const SettingsLock&) = delete;
    SettingsLock& operator=(const SettingsLock&) = delete;
    ~SettingsLock();

    // Takes the lock of `folder`. Not held when another process holds it (and wait is no) or the
    // lock file cannot be made; `problem` then says so, naming the holder's process id when known,
    // e.g. "/srv/tavrel is in use by another tavrel program (process 4711): ...".
    static SettingsLock take(const std::filesystem::path& folder, Wait wait, std::string& problem,
                             Mode mode = Mode::exclusive);

    bool held() const { return fd_ >= 0; }
    // True when take failed only because another process holds the lock.
    bool busy() const { return busy_; }

private:
    int fd_ = -1;
    bool busy_ = false;
};

std::filesystem::path settingsLockFile(const std::filesystem::path& folder);

}  // namespace tavrel
