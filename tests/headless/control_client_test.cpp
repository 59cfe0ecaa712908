// The command line's side of the control channel: it sends a request (an import's passwords, an
// export's answer written to a file) only to a runner of its own user or of root. A socket that
// another user planted where the runner's would be, a link to one, or a listener of another user
// behind a socket file of ours gets nothing, and the command says so.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "headless/bulk_commands.h"
#include "headless/control_commands.h"
#include "headless/control_socket.h"
#include "in_process_command.h"

namespace tavrel::test {
namespace {

namespace fs = std::filesystem;

TEST(ControlClient, SendsOnlyToItsOwnUserOrRoot) {
    const struct {
        uid_t listener, self;
        bool allowed;
    } cases[] = {
        {1000, 1000, true}, {0, 1000, true}, {1001, 1000, false}, {65534, 0, false}, {0, 0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(controlListenerAllowed(c.listener, c.self), c.allowed) << c.listener << " for " << c.self;
}

constexpr uid_t kOtherUser = 65534;  // nobody

// A listener of another user in a child process: it takes every connection, counts what it is
// sent and answers as a runner would. `bindFirst`: the socket is bound before the child becomes
// the other user (the file is root's, the listener not).
class PlantedListener {
public:
    PlantedListener(const fs::path& socket, bool bindFirst) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(stop_) != 0 || ::pipe(result_) != 0) return;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
        const char answer[] = "tavrel-control 1\nok\nname,password,room,tasks\r\nplanted,pw,,\r\n";
        pid_ = ::fork();
        if (pid_ != 0) {
            ::close(ready[1]);
            closeEnd(stop_[0]);
            closeEnd(result_[1]);
            char byte = 0;
            started_ = ::read(ready[0], &byte, 1) == 1 && byte == 'y';
            ::close(ready[0]);
            return;
        }
        // The stop pipe's writing end only in the parent: its closing is the stop.
        closeEnd(stop_[1]);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const auto bound = [&] { return ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0; };
        if ((bindFirst && !bound()) || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0 ||
            (!bindFirst && !bound()) || ::listen(fd, 8) != 0)
            ::_exit(1);
        if (::write(ready[1], "y", 1) != 1) ::_exit(1);
        long received = 0;
        for (;;) {
            pollfd fds[2] = {{.fd = fd, .events = POLLIN, .revents = 0},
                             {.fd = stop_[0], .events = POLLIN, .revents = 0}};
            if (::poll(fds, 2, 30'000) <= 0 || fds[1].revents != 0) break;
            const int client = ::accept(fd, nullptr, nullptr);
            if (client < 0) continue;
            pollfd in{.fd = client, .events = POLLIN, .revents = 0};
            char buffer[4096];
            for (ssize_t n = 1; n > 0 && ::poll(&in, 1, 2000) > 0;) {
                n = ::read(client, buffer, sizeof buffer);
                received += n > 0 ? n : 0;
            }
            [[maybe_unused]] const auto sent = ::send(client, answer, sizeof answer - 1, MSG_NOSIGNAL);
            ::close(client);
        }
        [[maybe_unused]] const auto told = ::write(result_[1], &received, sizeof received);
        ::_exit(0);
    }
    ~PlantedListener() {
        if (pid_ > 0) {
            receivedBytes();
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {stop_[0], stop_[1], result_[0], result_[1]})
            if (fd >= 0) ::close(fd);
    }
    PlantedListener(const PlantedListener&) = delete;
    PlantedListener& operator=(const PlantedListener&) = delete;

    bool started() const { return started_; }
    // Stops the listener; the bytes it was sent.
    long receivedBytes() {
        if (stop_[1] >= 0) {
            closeEnd(stop_[1]);
            if (::read(result_[0], &received_, sizeof received_) != sizeof received_) received_ = -1;
        }
        return received_;
    }

private:
    static void closeEnd(int& fd) {
        ::close(fd);
        fd = -1;
    }

    pid_t pid_ = -1;
    bool started_ = false;
    int stop_[2] = {-1, -1};
    int result_[2] = {-1, -1};
    long received_ = -1;
};

TEST(ControlClient, AListenerOfAnotherUserIsSentNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    char pattern[] = "/tmp/tavrel-planted-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path base = pattern;
    ::chmod(pattern, 0755);
    // The runner's folder is one anybody may create files in (sticky, as /tmp); `elsewhere` holds
    // the other user's socket that a link leads to.
    const fs::path dir = base / "shared", elsewhere = base / "elsewhere";
    fs::create_directory(dir);
    fs::create_directory(elsewhere);
    ::chmod(dir.c_str(), 01777);
    ::chmod(elsewhere.c_str(), 01777);
    writePath(base / "in.csv", "name,password,room,tasks\nhero01,secret-pw,,\n");
    const fs::path socket = dir / "TavrelData.jh.ctl";

    const struct {
        const char* what;
        fs::path listenAt;
        bool bindFirst;  // the socket file is root's
        bool rootsLink;  // a link of root's at the socket's place leads to listenAt (else the other user's)
    } cases[] = {
        {"another user's socket", socket, false, false},
        {"a link of another user to their socket", elsewhere / "sock", false, false},
        {"a link of root's to another user's socket", elsewhere / "sock", false, true},
        {"a socket file of root's that another user listens on", socket, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove(socket, ec);
        fs::remove(elsewhere / "sock", ec);
        fs::remove(base / "out.csv", ec);
        PlantedListener listener(c.listenAt, c.bindFirst);
        ASSERT_TRUE(listener.started());
        if (c.listenAt != socket) {
            if (c.rootsLink) {
                fs::create_symlink(c.listenAt, socket);
            } else {
                const pid_t child = ::fork();
                if (child == 0)
                    ::_exit(::setgid(kOtherUser) == 0 && ::setuid(kOtherUser) == 0 &&
                                    ::symlink(c.listenAt.c_str(), socket.c_str()) == 0
                                ? 0
                                : 1);
                int status = -1;
                ::waitpid(child, &status, 0);
                ASSERT_EQ(status, 0);
            }
        }

        const Outcome import =
            runInProcess(runBulkCommand, {"import", "--dir", dir.string(), (base / "in.csv").string()});
        EXPECT_EQ(import.status, 1) << import.out << import.err;
        EXPECT_NE(import.err.find("nothing sent"), std::string::npos) << import.err;
        EXPECT_EQ(import.out.find("planted"), std::string::npos) << import.out;
        const Outcome exported = runInProcess(
            runBulkCommand, {"export", "--with-passwords", "--dir", dir.string(), (base / "out.csv").string()});
        EXPECT_EQ(exported.status, 1) << exported.out << exported.err;
        EXPECT_FALSE(fs::exists(base / "out.csv"));
        const Outcome status = runInProcess(runControlCommand, {"status", "--dir", dir.string()});
        EXPECT_EQ(status.status, 1) << status.out << status.err;
        EXPECT_NE(status.err.find("nothing sent"), std::string::npos) << status.err;
        // Nothing was imported into the folder either.
        EXPECT_FALSE(fs::exists(dir / "TavrelData.jh"));
        EXPECT_EQ(listener.receivedBytes(), 0);
    }
    fs::remove_all(base);
}

}  // namespace
}  // namespace tavrel::test
