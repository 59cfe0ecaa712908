/*
 * Runs a tinyproxy process for the length of a test. The constructor makes a temporary directory
 * and tries up to three times to start the proxy on a freshly picked port; each try writes the
 * config, spawns the program and polls until it accepts a connection or exits. ready_ holds the
 * outcome, and a positive pid_ tells the destructor that there is a child to end before the
 * directory is removed.
 */
#include "common/tinyproxy.h"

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
#include <sstream>
#include <thread>

#include "common/loopback_server.h"

extern char** environ;

namespace tavrel::test {
namespace {

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

TinyProxy::TinyProxy(const std::string& name) {
    char pattern[] = "/tmp/tavrel-proxy-XXXXXX";
    // mkdtemp fills in the pattern in place, so it must be a writable array. On failure dir_ stays
    // empty, no start is tried and running() is false.
    if (!::mkdtemp(pattern)) return;
    dir_ = pattern;
    // The free port is picked before the proxy binds it; another process may take it meanwhile.
    for (int attempt = 0; attempt < 3 && !ready_; ++attempt) start(name);
}

void TinyProxy::start(const std::string& name) {
    port_ = closedPort();
    const std::string config = dir_ + "/tinyproxy.conf";
    {
        // The inner block closes the stream, so the config is fully on disk before the proxy reads
        // it.
        std::ofstream out(config);
        out << "Port " << port_ << "\n"
            << "Listen 127.0.0.1\n"
            << "Timeout 30\n"
            << "LogFile \"" << dir_ << "/tinyproxy.log\"\n"
            << "LogLevel Info\n"
            << "MaxClients 64\n"
            << "Allow 127.0.0.1\n"
            << "ViaProxyName \"" << name << "\"\n";
    }
    // With -d the program stays in the foreground, so pid_ is the proxy itself and not a parent
    // that exits at once.
    const char* argv[] = {"tinyproxy", "-d", "-c", config.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "tinyproxy", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        return;
    }
    // Sleeps add up to about 5 seconds (200 times 25 ms) before the child is killed and the
    // attempt counts as failed.
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {  // it could not listen
            // The child is reaped here, so its pid may be reused and must not be signalled later.
            pid_ = -1;
            return;
        }
        if (accepts(port_)) {
            ready_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

TinyProxy::~TinyProxy() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        // About 2 seconds (200 times 10 ms) to leave after SIGTERM, then SIGKILL.
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

std::string TinyProxy::log() const {
    std::ifstream in(dir_ + "/tinyproxy.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace tavrel::test
