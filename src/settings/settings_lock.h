#pragma once
// One writer per settings file: the runner, the window and `import` hold an exclusive advisory
// lock (flock) on "TavrelData.jh.lock" beside the settings file for as long as they may write it.
// "Beside" is where the file really is: a folder whose TavrelData.jh is a link to a shared file,
// a linked folder and the shared folder itself all take the one lock of the shared file. The lock
// goes with the process, so a killed holder leaves nothing to clean up; a holder that made the
// lock file and leaves the folder as it found it (an import that failed in an empty folder) may
// remove it, while it still holds it.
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
    SettingsLock(SettingsLock&& other) noexcept
        : fd_(other.fd_),
          busy_(other.busy_),
          unwritableFolder_(other.unwritableFolder_),
          made_(other.made_),
          file_(std::move(other.file_)) {
        other.fd_ = -1;
    }
    SettingsLock& operator=(SettingsLock&& other) noexcept;
    SettingsLock(const SettingsLock&) = delete;
    SettingsLock& operator=(const SettingsLock&) = delete;
    ~SettingsLock();

    // Takes the lock of the settings file of `folder`. Not held when another process holds it
    // (and wait is no) or the lock file cannot be opened; `problem` then says why, naming the
    // holder's process id when known, e.g. "/srv/tavrel is in use by another tavrel program
    // (process 4711): ...". Whatever sits at the lock path that is not a plain file (a folder, a
    // symbolic link, which is never followed) is a failure: it is no lock the others take. A
    // shared lock is also taken through an existing lock file the user cannot write (a shard in a
    // read-only folder).
    static SettingsLock take(const std::filesystem::path& folder, Wait wait, std::string& problem,
                             Mode mode = Mode::exclusive);

    bool held() const { return fd_ >= 0; }
    // True when take failed only because another process holds the lock.
    bool busy() const { return busy_; }
    // True when a shared take failed only because this user can neither make nor open a lock file
    // where the settings file is (a folder it cannot write, a read-only file system).
    bool unwritableFolder() const { return unwritableFolder_; }
    // Lets go of the lock, removing the lock file when this take made it: for a holder that
    // leaves the folder as it found it. Takers that waited for the lock meanwhile start over on
    // a new file, so two of them never hold two different files.
    void releaseRemovingMadeFile();

private:
    static SettingsLock takeFile(const std::filesystem::path& folder, const std::filesystem::path& real,
                                 const std::filesystem::path& file, Wait wait, Mode mode, std::string& problem,
                                 bool& removed);

    int fd_ = -1;
    bool busy_ = false;
    bool unwritableFolder_ = false;
    bool made_ = false;
    std::filesystem::path file_;
};

// The folder that holds the settings file of `folder` once every link on the way is followed
// (the file's own link, linked folders, ".."); for a file not made yet, the folder a save makes
// it in.
std::filesystem::path realSettingsFolder(const std::filesystem::path& folder);

// The lock file for the settings file of `folder`: "TavrelData.jh.lock" in realSettingsFolder.
std::filesystem::path settingsLockFile(const std::filesystem::path& folder);

}  // namespace tavrel
