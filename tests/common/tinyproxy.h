#pragma once
// A real HTTP proxy on loopback for the route tests: Debian's tinyproxy with its own config, port
// and log, started in the foreground and killed by the destructor.
#include <string>
#include <sys/types.h>

namespace tavrel::test {

class TinyProxy {
public:
    // `name` is what the proxy writes into the Via header of every request it forwards.
    explicit TinyProxy(const std::string& name);
    ~TinyProxy();
    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;

    bool running() const { return ready_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string log() const;

private:
    void start(const std::string& name);

    std::string dir_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace tavrel::test
