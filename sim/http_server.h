#pragma once
// A small HTTP/1.1 server: keep-alive, Content-Length (and chunked request bodies). Every
// connection is a coroutine on one event loop run by a small fixed pool of threads, so thousands
// of idle keep-alive connections cost no thread each. It hands the handler the request exactly as
// received: the raw target and the header lines in their order with their exact bytes, which the
// test journal needs. The handler runs on a loop thread and must not block for long; answer
// delays and trickled answers are timers on the loop.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrel::sim {

struct HttpRequest {
    std::chrono::system_clock::time_point time;  // when the request head was complete
    std::uint64_t connection = 0;  // server-wide connection number, from 1
    std::uint16_t clientPort = 0;
    std::string method;
    std::string target;  // raw bytes between the request line's spaces
    std::string version;  // e.g. "HTTP/1.1"
    std::vector<std::string> headerLines;  // exact bytes without the line end, in received order
    std::string body;  // raw bytes (a chunked body arrives de-chunked)
    // The simulator's proxy that carried the request (its port), 0 when it came straight.
    std::uint16_t proxyPort = 0;
    std::string proxyUser;  // the user name the proxy took, empty without credentials
    std::string proxyTarget;  // SOCKS5: "host:port" the client asked for (a name with socks5h)

    // First header of that name (case-insensitive), its value without surrounding blanks.
    std::optional<std::string> header(std::string_view name) const;
};

enum class AnswerMode {
    Normal,
    CloseMidAnswer,  // full head announcing the whole body, half the body, then close
    Garbage,  // bytes that are no HTTP answer, then close
    CloseWithoutAnswer,  // close at once
    Trickle,  // the whole answer, one byte every trickleEvery
};

struct HttpResponse {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Length/Connection added
    std::string body;
    AnswerMode mode = AnswerMode::Normal;
    std::chrono::milliseconds delay{0};  // real time waited before answering
    std::chrono::milliseconds trickleEvery{1000};  // Trickle: real time between two bytes
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// The server can also play proxies: each on a loopback port of its own, answering the requests
// it carries in-process, as if it forwarded them to the game.
enum class ProxyKind {
    Http,  // absolute-form requests ("GET http://host/path"), credentials as Proxy-Authorization Basic
    Socks5,  // RFC 1928 CONNECT to an IPv4 address or a name, no-auth or user/password (RFC 1929)
};

enum class ProxyMode {
    Normal,
    Refuse,  // the port refuses connections (its listener is closed) and open ones are closed
    Hang,  // connections are taken and requests read, but nothing is ever answered
    Deny,  // HTTP: 407 for every request; SOCKS5: no acceptable authentication method
    Trickle,  // requests reach the game, but each answer comes back one byte every trickleEvery
};

struct ProxyOptions {
    ProxyKind kind = ProxyKind::Http;
    std::string user;  // empty: no credentials asked for
    std::string password;
    // Trickle: real time between two bytes of an answer. Shorter than a client's silence limit,
    // so that only a limit on the whole exchange ends it.
    std::chrono::milliseconds trickleEvery{100};
    // Real time each step of carrying a request takes, as over a distant proxy: taking the
    // connection, for SOCKS5 each answer of the handshake (greeting, authentication, its own
    // connect), and each request's way to the game after the proxy has read it (for HTTP, its own
    // connect to the game). A request whose client has closed the connection by the time the
    // HTTP proxy would forward it is lost, as a forwarding proxy drops it.
    std::chrono::milliseconds stepDelay{0};
};

class HttpServer {
public:
    explicit HttpServer(HttpHandler handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // host: a dotted IPv4 address; port 0 picks a free port. False (with a reason) on failure.
    bool start(const std::string& host, std::uint16_t port, std::string* error = nullptr);
    // Closes the listener and every connection, wakes delayed answers, joins all threads.
    void stop();
    std::uint16_t port() const;
    int openConnections() const;

    // Connections beyond this many open ones are closed as soon as they are accepted (from the
    // next accepted one on); the open file limit of the process bounds it too.
    static constexpr std::size_t kDefaultMaxConnections = 30'000;
    void setMaxConnections(std::size_t connections);

    // After start: a proxy on the server's address (port 0: a free one). Its port, or 0 with a
    // reason. Hundreds may run at once: each is one listener on the server's loop.
    std::uint16_t addProxy(const ProxyOptions& options, std::uint16_t port = 0, std::string* error = nullptr);
    // Changes how the proxy on `port` behaves from now on. False for a port that is no proxy (or
    // a listener that cannot be opened again).
    bool setProxyMode(std::uint16_t port, ProxyMode mode);
    std::vector<std::uint16_t> proxyPorts() const;
    // Counters since start: connections accepted (refused ones too), connections refused for the
    // cap, requests handed to the handler.
    std::uint64_t acceptedConnections() const;
    std::uint64_t refusedConnections() const;
    std::uint64_t requestsServed() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrel::sim
