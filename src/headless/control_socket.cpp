#include "headless/control_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavrel {
namespace {

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A socket address for `path`. A path longer than sun_path allows is reached through its folder,
// opened here and named as /proc/self/fd/N/NAME while `folder` stays open.
struct SocketAddress {
    sockaddr_un addr{};
    socklen_t length = 0;
    int folder = -1;

    explicit SocketAddress(const std::filesystem::path& path) {
        addr.sun_family = AF_UNIX;
        std::string name = path.string();
        if (name.size() >= sizeof(addr.sun_path)) {
            folder = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            name = "/proc/self/fd/" + std::to_string(folder) + "/" + path.filename().string();
        }
        if (name.size() < sizeof(addr.sun_path)) {
            std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);
            length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
        }
    }
    ~SocketAddress() {
        if (folder >= 0) ::close(folder);
    }
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;
    bool usable() const { return length != 0; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

// Waits until fd is ready for `events` or the deadline passes.
bool waitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{.fd = fd, .events = events, .revents = 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// Reads until the peer shuts its side, at most `limit` bytes; false on time-out, error or a
// larger message (`tooLarge` then set).
bool readAll(int fd, std::string& out, std::size_t limit, std::chrono::steady_clock::time_point deadline,
             bool& tooLarge) {
    char buffer[65536];
    for (;;) {
        if (!waitReady(fd, POLLIN, deadline)) return false;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        if (out.size() + static_cast<std::size_t>(n) > limit) {
            tooLarge = true;
            return false;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

bool writeAll(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
    while (!bytes.empty()) {
        if (!waitReady(fd, POLLOUT, deadline)) return false;
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Why the file at `path` (the link there and what it leads to) is no runner of ours or root's to
// send to; empty when it may be, or when there is nothing there.
std::string foreignOwner(const std::filesystem::path& path, uid_t self) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "";
    const auto owner = [&](const char* what, uid_t uid) {
        return path.string() + " is " + what + " of uid " + std::to_string(uid) + ", not yours or root's";
    };
    if (!controlListenerAllowed(st.st_uid, self)) return owner(S_ISLNK(st.st_mode) ? "a link" : "a file", st.st_uid);
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) == 0 && !controlListenerAllowed(st.st_uid, self))
        return owner("a link to a file", st.st_uid);
    return "";
}

}  // namespace

bool ControlServer::start(const std::filesystem::path& path, std::string& error) {
    path_ = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        // Only the lock holder gets here: a socket left there belongs to a runner that died.
        if (!S_ISSOCK(st.st_mode)) {
            error = path.string() + " exists and is not a socket; it is left alone";
            return false;
        }
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            error = errnoText(("cannot remove the old socket " + path.string()).c_str());
            return false;
        }
    }
    const SocketAddress address(path);
    if (!address.usable()) {
        error = "the socket path " + path.string() + " is too long";
        return false;
    }
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0) {
        error = errnoText("socket");
        return false;
    }
    if (::bind(listenFd_, address.get(), address.length) != 0) {
        error = errnoText(("cannot listen on " + path.string()).c_str());
        return false;
    }
    // The peer check below keeps others out also in the moment before this.
    if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0 || ::listen(listenFd_, 16) != 0) {
        error = errnoText(("cannot listen on " + path.string()).c_str());
        ::unlink(path.c_str());
        return false;
    }
    inode_ = st.st_ino;
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        error = errnoText("eventfd");
        ::unlink(path.c_str());
        return false;
    }
    thread_ = std::thread([this] { serve(); });
    return true;
}

void ControlServer::stop() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    // Only our own socket: never a file another program put there since.
    struct stat st {};
    if (listenFd_ >= 0 && ::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == inode_)
        ::unlink(path_.c_str());
    // Gone from the folder, nobody new comes; those already waiting learn why they are not served.
    if (listenFd_ >= 0) refuseWaiting();
    for (int* fd : {&listenFd_, &wakeFd_})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

void ControlServer::refuseWaiting() {
    const std::string refusal = encodeReply({.ok = false, .text = kStoppedText});
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Unread, the request is dropped with the connection; the answer before it still arrives.
        writeAll(fd, refusal, std::chrono::steady_clock::now() + std::chrono::seconds(1));
        ::close(fd);
    }
}

void ControlServer::serve() {
    for (;;) {
        pollfd fds[2] = {{.fd = listenFd_, .events = POLLIN, .revents = 0},
                         {.fd = wakeFd_, .events = POLLIN, .revents = 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        serveOne(fd);
        ::close(fd);
    }
}

void ControlServer::serveOne(int fd) {
    inFlight_.begin([fd](std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
        return writeAll(fd, bytes, deadline);
    });
    struct Served {
        ControlInFlight& inFlight;
        ~Served() { inFlight.end(); }
    } served{inFlight_};
    ucred peer{};
    socklen_t length = sizeof peer;
    const auto deadline = std::chrono::steady_clock::now() + kReadTimeout;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || !controlPeerAllowed(peer.uid, ::getuid())) {
        inFlight_.answer({.ok = false, .text = "only the user running the runner may change it\n"}, deadline);
        return;
    }
    std::string bytes;
    bool tooLarge = false;
    if (!readAll(fd, bytes, kControlRequestLimit, deadline, tooLarge)) {
        if (tooLarge) inFlight_.answer({.ok = false, .text = "the request is larger than 64 MiB\n"}, deadline);
        return;
    }
    std::string error;
    const auto request = decodeRequest(bytes, error);
    const ControlReply reply =
        request ? handler_(*request, ControlPeer{.uid = peer.uid, .pid = peer.pid}) : ControlReply{false, error + "\n"};
    inFlight_.answer(reply, std::chrono::steady_clock::now() + kReadTimeout);
}

ControlSend sendControlRequest(const std::filesystem::path& path, const ControlRequest& request, ControlReply& reply,
                               std::string& error) {
    const uid_t self = ::geteuid();
    if (std::string foreign = foreignOwner(path, self); !foreign.empty()) {
        error = foreign + "; nothing sent to it";
        return ControlSend::failed;
    }
    const SocketAddress address(path);
    if (!address.usable()) return ControlSend::noRunner;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errnoText("socket");
        return ControlSend::failed;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::connect(fd, address.get(), address.length) != 0) {
        // No socket, or one nobody listens on any more.
        if (errno == ENOENT || errno == ECONNREFUSED || errno == ENOTDIR) return ControlSend::noRunner;
        error = errnoText(("cannot reach the runner at " + path.string()).c_str());
        return ControlSend::failed;
    }
    // Whoever listens now, whatever the file looked like a moment ago.
    ucred listener{};
    socklen_t length = sizeof listener;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &listener, &length) != 0) {
        error = errnoText(("cannot tell who listens at " + path.string()).c_str()) + "; nothing sent";
        return ControlSend::failed;
    }
    if (!controlListenerAllowed(listener.uid, self)) {
        error = "the process listening at " + path.string() + " runs as uid " + std::to_string(listener.uid) +
                ", not as you or root; nothing sent to it";
        return ControlSend::failed;
    }
    // The runner answers once the change is applied: an import of many accounts takes a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    // A runner that refuses the request answers without reading it: its answer still counts.
    const bool sent = writeAll(fd, encodeRequest(request), deadline) && ::shutdown(fd, SHUT_WR) == 0;
    const std::string sendError = sent ? std::string() : errnoText("the runner did not take the request");
    std::string bytes;
    bool tooLarge = false;
    if (!readAll(fd, bytes, std::size_t{1} << 30, deadline, tooLarge) && bytes.empty()) {
        // A runner that stops removes its socket before it lets go of the connections it has not
        // read: without the socket, the request was never taken.
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return ControlSend::noRunner;
        error = sent ? "the runner did not answer" : sendError;
        return ControlSend::failed;
    }
    const auto decoded = decodeReply(bytes);
    if (!decoded) {
        error = "the runner's answer could not be read";
        return ControlSend::failed;
    }
    reply = *decoded;
    return ControlSend::answered;
}

}  // namespace tavrel
