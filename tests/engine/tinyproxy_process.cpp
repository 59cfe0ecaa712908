/*
 * Runs a tinyproxy child process for as long as the object lives. The constructor makes a
 * temporary directory, picks a port, writes the config, spawns the program and polls the port
 * until it accepts connections. Any step that fails leaves the object not running, so callers must
 * ask running() before using address(). The destructor ends and reaps the child before it deletes
 * the directory.
 */
#include "tinyproxy_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

// POSIX leaves this declaration to the program; the child gets the parent's environment through
// it.
extern char** environ;

namespace tavrel::test {
namespace {

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    return addr;
}

// A port that was free a moment ago.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(0);
    // Must hold the buffer size on entry, because getsockname reads it before writing the real
    // length.
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

TinyproxyProcess::TinyproxyProcess(const std::string& viaName) {
    // A writable array, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/tavrel-engine-proxy-XXXXXX";
    if (!::mkdtemp(pattern)) return;
    dir_ = pattern;
    port_ = freePort();
    const std::string config = dir_ + "/tinyproxy.conf";
    {
        // The inner scope closes and flushes the file before the child reads it.
        std::ofstream out(config);
        out << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 64\nAllow 127.0.0.1\n"
            << "LogFile \"" << dir_ << "/tinyproxy.log\"\nLogLevel Warning\nViaProxyName \"" << viaName << "\"\n";
    }
    // With -d the proxy stays in the foreground, so pid_ remains the process to signal and reap.
    const char* argv[] = {"tinyproxy", "-d", "-c", config.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "tinyproxy", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // A failed spawn may leave any value here; -1 keeps the destructor from signalling it.
        pid_ = -1;
        return;
    }
    // Waits up to 200 * 25 ms, about five seconds.
    for (int i = 0; i < 200 && !ready_; ++i) {
        if (accepts(port_)) ready_ = true;
        else std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

TinyproxyProcess::~TinyproxyProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 200 && !ended; ++i) {
            // Returns 0 while the child still runs; a match also reaps it. After about two seconds
            // SIGKILL follows.
            ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }
    // The overload with an error code reports failure without throwing out of the destructor.
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

}  // namespace tavrel::test
