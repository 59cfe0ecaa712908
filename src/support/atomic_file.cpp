#include "support/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavrel {

bool writeAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeFileAtomically(const std::filesystem::path& file, std::string_view bytes, mode_t mode, std::string& error) {
    const auto failed = [&](const std::string& what, int code) {
        error = what + ": " + std::strerror(code);
        return false;
    };
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    std::string temp = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
    // mkstemp makes the file 0600, so nothing is readable by others before the mode is set.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return failed("cannot create a file in " + folder.string(), errno);
    bool ok = (mode == 0600 || ::fchmod(fd, mode) == 0) && writeAll(fd, bytes) && ::fsync(fd) == 0;
    int code = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return failed("cannot write " + file.string(), code);
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        code = errno;
        ::unlink(temp.c_str());
        return failed("cannot replace " + file.string(), code);
    }
    // Make the rename itself durable.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace tavrel
