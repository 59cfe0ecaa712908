#pragma once
// A small blocking HTTP/1.1 client over one keep-alive loopback connection, for tests and
// benchmarks of the simulator itself. It sends the game client's header set by default.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "wire.h"

namespace tavrel::sim {

struct SimReply {
    bool ok = false;  // a complete HTTP answer arrived
    int status = 0;
    std::string head;  // status line and header lines, CR LF ended
    std::string body;  // raw bytes (GBK)
    std::string text() const;  // body as UTF-8
    std::string header(std::string_view name) const;  // first header of that name, trimmed
    std::string cookie() const;  // "NAME=VALUE" of the Set-Cookie, or empty
};

// Form body as the game client writes it: GBK, "+" and "&" and bytes outside 0x21-0x7E as
// lower-case %xx, spaces kept raw. Names and values are UTF-8.
std::string encodeForm(const FormFields& fields);

class SimClient {
public:
    explicit SimClient(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~SimClient();
    SimClient(const SimClient&) = delete;
    SimClient& operator=(const SimClient&) = delete;

    // target: raw bytes of the request target, e.g. "/chat/talk.asp" (GBK for non-ASCII).
    SimReply get(std::string_view target, std::string_view cookie = {});
    SimReply post(std::string_view target, std::string_view body, std::string_view cookie = {});
    // Sends the bytes as they are and reads one answer.
    SimReply raw(std::string_view bytes);

    std::string hostHeader = "game.example.com";
    std::uint16_t localPort() const;  // this connection's client port (0 when not connected)
    void close();

private:
    bool connect();
    SimReply request(std::string_view method, std::string_view target, std::string_view body, std::string_view cookie);
    bool readSome();

    std::uint16_t port_;
    std::chrono::milliseconds timeout_;
    int fd_ = -1;
    std::string buffer_;
};

}  // namespace tavrel::sim
