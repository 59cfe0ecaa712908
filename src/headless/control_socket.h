#pragma once
// The control channel's socket: the runner's listening side, and the client's one request.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "headless/control_in_flight.h"
#include "headless/control_protocol.h"

namespace tavrel {

// Who sent a request, from the socket's peer credentials.
struct ControlPeer {
    uid_t uid = 0;
    pid_t pid = 0;
};

// Only the user that runs the runner may change it.
inline bool controlPeerAllowed(uid_t peer, uid_t self) { return peer == self; }
// A client sends only to a runner of its own user, or of root (a system service's): what it sends
// may hold passwords, and what comes back is written where it is told.
inline bool controlListenerAllowed(uid_t listener, uid_t self) { return listener == self || listener == 0; }

class ControlServer {
public:
    using Handler = std::function<ControlReply(const ControlRequest&, const ControlPeer&)>;
    // Each connection has this long to send its request, and again to take the answer.
    static constexpr std::chrono::seconds kReadTimeout{10};

    // `inFlight` learns of every request being served, so that an immediate exit answers it.
    explicit ControlServer(Handler handler, ControlInFlight& inFlight = ControlInFlight::process())
        : handler_(std::move(handler)), inFlight_(inFlight) {}
    ~ControlServer() { stop(); }
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Listens on `path` (mode 0600) and serves on a thread of its own, one connection after the
    // other. Call only while holding the folder's lock: a socket file already there is a dead
    // runner's and is replaced; anything else there is left alone and is a failure.
    bool start(const std::filesystem::path& path, std::string& error);
    // Stops serving (a request being applied is finished first) and removes the socket file.
    // Connections that came meanwhile and were never read are answered with kStoppedText.
    void stop();

    static constexpr const char* kStoppedText = "the runner is stopping; nothing changed\n";

private:
    void serve();
    void serveOne(int fd);
    void refuseWaiting();

    Handler handler_;
    ControlInFlight& inFlight_;
    std::filesystem::path path_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    ino_t inode_ = 0;
    std::thread thread_;
};

enum class ControlSend { answered, noRunner, failed };

// Sends one request to the runner listening at `path`. noRunner when nobody listens there (no
// socket, or a dead runner's) or a runner that stopped let go of the request unread; failed with
// the reason in `error` when the runner did not answer, or when the socket (or a link on the way
// to it) or the process listening on it is another user's than ours or root's: then nothing is
// sent.
ControlSend sendControlRequest(const std::filesystem::path& path, const ControlRequest& request, ControlReply& reply,
                               std::string& error);

}  // namespace tavrel
