#pragma once
// A real HTTP proxy on loopback: Debian's tinyproxy with its own config and port, started in the
// foreground and stopped by the destructor. It names itself in the Via header it adds.
#include <sys/types.h>

#include <string>

namespace tavrel::test {

class TinyproxyProcess {
public:
    explicit TinyproxyProcess(const std::string& viaName);
    ~TinyproxyProcess();
    TinyproxyProcess(const TinyproxyProcess&) = delete;
    TinyproxyProcess& operator=(const TinyproxyProcess&) = delete;

    bool running() const { return ready_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    std::string dir_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace tavrel::test
