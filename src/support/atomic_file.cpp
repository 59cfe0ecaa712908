/*
 * Replaces and reads whole files through POSIX descriptors. A write settles the target, clears
 * abandoned temporaries beside it, fills a new locked temporary in the same folder and renames it
 * into place. The flock on the temporary links writer and cleanup: the cleanup deletes only what
 * it can lock itself. A read opens first and then examines the open descriptor, so its checks and
 * its bytes concern the same file even if the path changes meanwhile.
 */
#include "support/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "support/control_text.h"

namespace tavrel {
namespace {

// A temporary file younger than this is left alone even when unlocked: its writer may be between
// creating and locking it.
constexpr std::time_t kStaleAfterSeconds = 5;

// The parent of a bare name such as "F" is an empty path, which cannot be opened; "." stands for
// the same folder.
std::filesystem::path folderOf(const std::filesystem::path& file) {
    return file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
}

// For the name "F" this accepts ".F.a1B2c3": 9 characters, the size of the name plus 8. The size
// is compared first, so the indexes after it stay in range.
bool isTemporaryName(std::string_view entry, std::string_view name) {
    // "." + name + "." + the six characters mkstemp puts in place of XXXXXX.
    if (entry.size() != name.size() + 8 || entry[0] != '.' || entry.substr(1, name.size()) != name ||
        entry[name.size() + 1] != '.')
        return false;
    for (const char c : entry.substr(name.size() + 2))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

}  // namespace

bool writeAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        // A signal came before any byte was taken, so the same bytes are tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            // A count of 0 sets no errno, and the caller would otherwise report a stale one.
            errno = ENOSPC;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

std::filesystem::path followLinks(const std::filesystem::path& file) {
    std::filesystem::path path = file;
    // The bound ends a loop of links; the path reached after 40 hops is returned even if it is
    // still a link.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return path;
        const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
        if (ec) return path;
        // A relative target counts from the link's folder, not the current one: "/a/F" linked to
        // "../b/F" gives "/b/F".
        path = (target.is_absolute() ? target : folderOf(path) / target).lexically_normal();
    }
    return path;
}

// Best effort: a folder that cannot be opened counts as nothing removed. An entry goes only if it
// is a regular file of the effective user, at least 5 seconds old, and can be locked here at once;
// LOCK_NB makes a live writer's lock a reason to skip the file, not to wait for it.
int removeStaleTemporaries(const std::filesystem::path& file) {
    const std::filesystem::path folder = folderOf(file);
    const std::string name = file.filename().string();
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return 0;
    // On success the stream owns dirFd: closedir closes it, so it is closed by hand only when this
    // fails. Until then openat and unlinkat resolve names against it.
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    int removed = 0;
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        if (!isTemporaryName(entry->d_name, name)) continue;
        // The name alone proves nothing: O_NOFOLLOW refuses a link, and O_NONBLOCK keeps a FIFO
        // from stalling the cleanup before the file type is checked.
        const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {};
        // A live writer holds its temporary file locked; a killed one's lock went with it.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            now - st.st_mtime >= kStaleAfterSeconds && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::unlinkat(dirFd, entry->d_name, 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

// The order matters: mode and contents are complete and flushed before the rename makes them
// visible. A failure up to and including the rename removes the temporary, if one was made, and
// leaves the old file in place.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode, std::string& error,
                         LinkAtPath link) {
    const auto failed = [&](const std::string& what, int code) {
        error = what + ": " + std::strerror(code);
        return false;
    };
    // The rename replaces whatever entry is at the path, a link too, and never writes through it.
    const std::filesystem::path file = link == LinkAtPath::writeThrough ? followLinks(path) : path;
    // Taken from the settled target: with writeThrough the temporary lies beside the link's
    // target, so the rename stays within one folder.
    const std::filesystem::path folder = folderOf(file);
    removeStaleTemporaries(file);
    // mkstemp puts the real name into this string in place, and the later unlink and rename use
    // it. For "F" it starts as "./.F.XXXXXX".
    std::string temp = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
    // mkstemp makes the file 0600, so nothing is readable by others before the mode is set.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return failed("cannot create a file in " + folder.string(), errno);
    // Held until the close: tells a later cleanup that this file is still being written.
    ::flock(fd, LOCK_EX | LOCK_NB);
    // fchmod sets the mode exactly, without the umask. The first step that fails stops the rest,
    // so errno belongs to that step.
    bool ok = (mode == 0600 || ::fchmod(fd, mode) == 0) && writeAll(fd, bytes) && ::fsync(fd) == 0;
    // Saved at once, because unlink and close may change errno.
    int code = errno;
    if (!ok) {
        ::unlink(temp.c_str());
        ::close(fd);
        return failed("cannot write " + file.string(), code);
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        code = errno;
        ::unlink(temp.c_str());
        ::close(fd);
        return failed("cannot replace " + file.string(), code);
    }
    // Closed only now, so that the lock covers the rename; fsync has already reported any error.
    ::close(fd);
    // Make the rename itself durable.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// `text` changes only on success; after a refusal it keeps its earlier value, so the result must
// be looked at first. A link with a missing target counts as no file under `follow`, but is
// refused under `refuse`.
bool readOptionalFile(const std::filesystem::path& file, std::size_t maxBytes, std::optional<std::string>& text,
                      std::string& error, LinkToRead link) {
    const auto refused = [&](const std::string& why) {
        error = "cannot read " + visibleText(file.string()) + ": " + why;
        return false;
    };
    // O_NOCTTY keeps a terminal at this path from becoming the controlling terminal of the
    // process.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (link == LinkToRead::refuse ? O_NOFOLLOW : 0);
    const int fd = ::open(file.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
        text.reset();
        return true;
    }
    if (fd < 0 && errno == ELOOP && link == LinkToRead::refuse)
        return refused("it is a symbolic link, which is not followed (the file must be a regular file)");
    if (fd < 0) return refused(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int code = errno;
        ::close(fd);
        return refused(std::strerror(code));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        const char* kind = S_ISDIR(st.st_mode)                          ? "a folder"
                           : S_ISFIFO(st.st_mode)                       ? "a FIFO"
                           : S_ISSOCK(st.st_mode)                       ? "a socket"
                           : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                                        : "not a file";
        return refused(std::string("it is ") + kind + ", not a regular file");
    }
    const auto tooLarge = [&] { return refused("it is larger than " + sizeText(maxBytes)); };
    // A file of exactly maxBytes still passes. Refusing here avoids reserving memory for a size
    // that is over the bound.
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
        ::close(fd);
        return tooLarge();
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int code = errno;
            ::close(fd);
            return refused(std::strerror(code));
        }
        if (n == 0) break;
        // The file may grow while it is read.
        if (bytes.size() + static_cast<std::size_t>(n) > maxBytes) {
            ::close(fd);
            return tooLarge();
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    text = std::move(bytes);
    return true;
}

// A unit is used only when it divides the size evenly: 67108864 gives "64 MiB", while 1536 stays
// "1536 bytes".
std::string sizeText(std::size_t bytes) {
    constexpr std::size_t kMiB = std::size_t{1} << 20, kKiB = std::size_t{1} << 10;
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace tavrel
