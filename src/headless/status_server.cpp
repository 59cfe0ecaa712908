#include "headless/status_server.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "headless/dashboard_assets.h"
#include "headless/status_report.h"

namespace tavrel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kHeadLimit = 8192;
// After the answer, what the client still sends is read and dropped for this long, so that a
// close with unread bytes never turns into a reset that loses the answer.
constexpr auto kDrainTime = std::chrono::milliseconds(1000);
// Waiting for a free descriptor after accept failed for lack of one.
constexpr auto kAcceptPause = std::chrono::milliseconds(200);

// The page may load only its own script and style and talk only to this server.
constexpr std::string_view kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

struct Head {
    std::string method, path;
    std::string authorization, host, acceptEncoding, origin, contentLength;
    int hosts = 0;  // Host fields seen
    int origins = 0, contentLengths = 0, transferEncodings = 0;
    bool http10 = false;
    bool valid = false;
};

// A Host value as a client sends it: a name or an address, an optional port. Nothing a header
// parser downstream (a reverse proxy, a log) could read differently.
bool hostValueValid(std::string_view host) {
    if (host.empty()) return false;
    for (const char c : host) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             std::string_view("-._~%!$&'()*+,;=:[]").find(c) != std::string_view::npos;
        if (!allowed) return false;
    }
    return true;
}

// A head that names its server ambiguously is refused rather than read one way here and another
// way by a proxy in front: one Host field with a value, and none only from an HTTP/1.0 client.
bool hostFieldsValid(const Head& head) {
    if (head.hosts == 0) return head.http10;
    return head.hosts == 1 && hostValueValid(head.host);
}

// "Authorization: Bearer TOKEN", the scheme in any case and any number of spaces before the token.
std::optional<std::string_view> bearerToken(std::string_view authorization) {
    const std::size_t space = authorization.find(' ');
    if (space == std::string_view::npos || !equalsNoCase(authorization.substr(0, space), "bearer")) return {};
    const std::string_view token = trim(authorization.substr(space + 1));
    if (token.empty()) return {};
    return token;
}

Head parseHead(const std::string& text) {
    Head head;
    std::size_t lineEnd = text.find('\n');
    if (lineEnd == std::string::npos) return head;
    const std::string_view requestLine = trim(std::string_view(text).substr(0, lineEnd));
    const std::size_t sp1 = requestLine.find(' ');
    const std::size_t sp2 = requestLine.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return head;
    if (!requestLine.substr(sp2 + 1).starts_with("HTTP/1.")) return head;
    head.http10 = requestLine.substr(sp2 + 1) == "HTTP/1.0";
    head.method = std::string(requestLine.substr(0, sp1));
    std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    target = target.substr(0, target.find_first_of("?#"));
    if (!target.starts_with('/')) return head;
    head.path = std::string(target);
    for (std::size_t start = lineEnd + 1; start < text.size(); start = lineEnd + 1) {
        lineEnd = text.find('\n', start);
        if (lineEnd == std::string::npos) lineEnd = text.size();
        const std::string_view line = std::string_view(text).substr(start, lineEnd - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon);
        // A blank before the colon makes a field that some parsers take for its trimmed name.
        if (name.empty() || name.find_first_of(" \t") != std::string_view::npos) return head;
        const std::string_view value = trim(line.substr(colon + 1));
        if (equalsNoCase(name, "authorization")) head.authorization = std::string(value);
        if (equalsNoCase(name, "host")) {
            ++head.hosts;
            head.host = std::string(value);
        }
        if (equalsNoCase(name, "accept-encoding")) head.acceptEncoding = std::string(value);
        if (equalsNoCase(name, "origin")) {
            ++head.origins;
            head.origin = std::string(value);
        }
        if (equalsNoCase(name, "content-length")) {
            ++head.contentLengths;
            head.contentLength = std::string(value);
        }
        if (equalsNoCase(name, "transfer-encoding")) ++head.transferEncodings;
    }
    head.valid = true;
    return head;
}

// Without a token the endpoint listens on loopback only; a page of some web site whose name was
// made to resolve to 127.0.0.1 would still ask with its own name in Host. Only literal addresses
// and localhost are taken then.
bool plainHost(std::string_view host) {
    if (host.empty()) return true;  // HTTP/1.0
    if (host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        in6_addr v6{};
        return ::inet_pton(AF_INET6, std::string(host.substr(1, close - 1)).c_str(), &v6) == 1;
    }
    host = host.substr(0, host.find(':'));
    if (equalsNoCase(host, "localhost")) return true;
    in_addr v4{};
    return ::inet_pton(AF_INET, std::string(host).c_str(), &v4) == 1;
}

bool acceptsGzip(std::string_view header) {
    // "gzip" as one of the listed codings, not refused with q=0.
    while (!header.empty()) {
        const std::size_t comma = header.find(',');
        std::string_view item = trim(header.substr(0, comma));
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        const std::size_t semicolon = item.find(';');
        const std::string_view coding = trim(item.substr(0, semicolon));
        if (!equalsNoCase(coding, "gzip")) continue;
        if (semicolon == std::string_view::npos) return true;
        std::string_view q = trim(item.substr(semicolon + 1));
        if (!q.starts_with("q=")) return true;
        q.remove_prefix(2);
        return q.find_first_not_of("0.") != std::string_view::npos;
    }
    return false;
}

std::string gzip(const std::string& data) {
    z_stream z{};
    // 15 + 16: a gzip wrapper. Level 1: at 10,000 accounts the fastest level already makes the
    // JSON about a tenth of its size.
    if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return result == Z_STREAM_END ? out : std::string();
}

const char* reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

struct Answer {
    int status = 200;
    std::string type = "text/plain; charset=utf-8";
    std::string body;
    std::string cache = "no-store";
    std::vector<std::pair<std::string, std::string>> extra;
    bool compressible = false;
};

std::string render(Answer answer, bool headOnly, bool gzipOk) {
    bool gzipped = false;
    if (answer.compressible && gzipOk && answer.body.size() > 1024) {
        std::string packed = gzip(answer.body);
        if (!packed.empty()) {
            answer.body = std::move(packed);
            gzipped = true;
        }
    }
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
    out += "Content-Type: " + answer.type + "\r\n";
    out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    out += "Cache-Control: " + answer.cache + "\r\n";
    out += "X-Content-Type-Options: nosniff\r\n";
    out += "Content-Security-Policy: " + std::string(kPolicy) + "\r\n";
    out += "X-Frame-Options: DENY\r\nReferrer-Policy: no-referrer\r\n";
    if (answer.compressible) out += "Vary: Accept-Encoding\r\n";
    if (gzipped) out += "Content-Encoding: gzip\r\n";
    for (const auto& [name, value] : answer.extra) out += name + ": " + value + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (!headOnly) out += answer.body;
    return out;
}

Answer plain(int status, std::string body) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    return a;
}

// "ADDRESS:PORT" ("[ADDRESS]:PORT" for IPv6) of a client, for the change log.
std::string peerName(const sockaddr_storage& from) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (from.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&from);
        ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(a->sin6_port));
    }
    const auto* a = reinterpret_cast<const sockaddr_in*>(&from);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a->sin_port));
}

std::string simpleAnswer(int status, const char* body) { return render(plain(status, body), false, false); }

}  // namespace

bool tokenMatches(const std::string& presented, const std::string& expected) {
    // Digests of equal length, compared in constant time: neither the token nor its length leaks
    // through timing.
    unsigned char a[crypto_generichash_BYTES], b[crypto_generichash_BYTES];
    crypto_generichash(a, sizeof a, reinterpret_cast<const unsigned char*>(presented.data()), presented.size(), nullptr,
                       0);
    crypto_generichash(b, sizeof b, reinterpret_cast<const unsigned char*>(expected.data()), expected.size(), nullptr,
                       0);
    return sodium_memcmp(a, b, sizeof a) == 0;
}

namespace {

constexpr std::string_view kActionPrefix = "/actions/";

bool actionCommand(std::string_view command) {
    return command == "pause" || command == "resume" || command == "remove" || command == "import";
}

std::string unauthorised(bool headOnly) {
    Answer a = plain(401, "token required\n");
    a.extra.emplace_back("WWW-Authenticate", "Bearer");
    return render(std::move(a), headOnly, false);
}

// The checks of a POST to /actions/COMMAND before its body is read: the full token, the page's
// own origin, a body of a stated and bounded length.
StatusStep actionStep(const Head& head, const StatusAccess& access, bool actionsTaken) {
    if (!actionCommand(std::string_view(head.path).substr(kActionPrefix.size())))
        return {render(plain(404, "not found\n"), false, false)};
    if (head.method != "POST") {
        Answer a = plain(405, "only POST\n");
        a.extra.emplace_back("Allow", "POST");
        return {render(std::move(a), head.method == "HEAD", false)};
    }
    // Without the full token nobody can be told apart from a page the user happens to have open.
    if (access.token.empty())
        return {simpleAnswer(403, "changes need the full token (--status-token-file); nothing changed\n")};
    const std::optional<std::string_view> presented = bearerToken(head.authorization);
    if (!presented) return {unauthorised(false)};
    if (!tokenMatches(std::string(*presented), access.token)) {
        if (!access.readToken.empty() && tokenMatches(std::string(*presented), access.readToken))
            return {simpleAnswer(403, "this token may only read; nothing changed\n")};
        return {unauthorised(false)};
    }
    // A page of another site can make the browser send a POST here; the browser always says
    // whose page it is. Only the dashboard's own origin acts.
    if (head.origins != 1 || !equalsNoCase(head.origin, "http://" + head.host))
        return {simpleAnswer(403, "a change must come from this server's own page (Origin); nothing changed\n")};
    if (!actionsTaken) return {simpleAnswer(403, "this runner takes no live changes (a shard); nothing changed\n")};
    if (head.transferEncodings != 0 || head.contentLengths == 0)
        return {simpleAnswer(411, "a change needs a Content-Length\n")};
    const std::string& text = head.contentLength;
    if (head.contentLengths != 1 || text.empty() || text.size() > 12 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return {simpleAnswer(400, "bad request\n")};
    const std::size_t length = std::stoul(text);
    if (length > kActionBodyLimit) return {simpleAnswer(413, "the body is larger than 4 MiB; nothing changed\n")};
    return {{}, length};
}

std::string statusRead(const Head& head, const StatusAccess& access, const std::function<StatusSnapshot()>& snapshot) {
    const bool headOnly = head.method == "HEAD";
    if (head.method != "GET" && !headOnly) {
        Answer a = plain(405, "only GET and HEAD\n");
        a.extra.emplace_back("Allow", "GET, HEAD");
        return render(std::move(a), false, false);
    }
    const bool open = access.token.empty() && access.readToken.empty();
    if (open && !plainHost(head.host)) return simpleAnswer(421, "unknown host name\n");
    const bool gzipOk = acceptsGzip(head.acceptEncoding);

    // The page and its script hold no data: they come without the token, which the page then
    // asks for.
    for (const DashboardAsset& asset : dashboardAssets()) {
        if (head.path != asset.path) continue;
        Answer a;
        a.type = asset.type;
        a.body = std::string(asset.body);
        a.cache = "no-cache";
        a.compressible = true;
        return render(std::move(a), headOnly, gzipOk);
    }

    const std::optional<std::string_view> presented = bearerToken(head.authorization);
    const auto matches = [&](const std::string& token) {
        return !token.empty() && presented && tokenMatches(std::string(*presented), token);
    };
    if (!open && !matches(access.token) && !matches(access.readToken)) return unauthorised(headOnly);
    if (head.path == "/metrics") {
        Answer a;
        a.type = "text/plain; version=0.0.4; charset=utf-8";
        a.body = metricsText(snapshot());
        a.compressible = true;
        return render(std::move(a), headOnly, gzipOk);
    }
    if (head.path == "/accounts.json") {
        Answer a;
        a.type = "application/json";
        a.body = accountsJson(snapshot());
        a.compressible = true;
        return render(std::move(a), headOnly, gzipOk);
    }
    return render(plain(404, "not found\n"), headOnly, false);
}

}  // namespace

std::string statusAnswer(const std::string& headText, const std::string& token,
                         const std::function<StatusSnapshot()>& snapshot) {
    StatusStep step = statusStep(headText, StatusAccess{.token = token, .readToken = {}}, snapshot, false);
    return step.answer.empty() ? statusActionAnswer(headText, {}, {}, {}) : std::move(step.answer);
}

std::string statusActionAnswer(const std::string& headText, const std::string& body, const std::string& peer,
                               const StatusActions& actions) {
    const Head head = parseHead(headText);
    if (!actions) return simpleAnswer(403, "this runner takes no live changes; nothing changed\n");
    const std::string command = head.path.substr(kActionPrefix.size());
    const ControlReply reply = actions(ControlRequest{.command = command, .body = body}, "dashboard " + peer);
    return render(plain(reply.ok ? 200 : 409, reply.text), false, false);
}

StatusStep statusStep(const std::string& headText, const StatusAccess& access,
                      const std::function<StatusSnapshot()>& snapshot, bool actionsTaken) {
    const Head head = parseHead(headText);
    if (!head.valid || !hostFieldsValid(head)) return {simpleAnswer(400, "bad request\n")};
    if (head.path.starts_with(kActionPrefix)) return actionStep(head, access, actionsTaken);
    return {statusRead(head, access, snapshot)};
}

struct StatusServer::Loop {
    enum class Stage { Head, Body, Answer, Drain };
    struct Connection {
        int fd = -1;
        Stage stage = Stage::Head;
        Clock::time_point deadline;
        std::string peer;  // ADDRESS:PORT
        std::string head;  // of a POST whose body is being read
        std::size_t bodyLength = 0;
        std::string in;
        std::string out;
        std::size_t sent = 0;
    };

    int listenFd = -1;
    int wakeFd = -1;
    StatusAccess access;
    std::vector<Connection> connections;
    Clock::time_point acceptPausedUntil{};

    ~Loop() {
        for (Connection& c : connections) ::close(c.fd);
        if (listenFd >= 0) ::close(listenFd);
        if (wakeFd >= 0) ::close(wakeFd);
    }
};

StatusServer::StatusServer(std::function<StatusSnapshot()> snapshot, StatusServerLimits limits, StatusActions actions)
    : snapshot_(std::move(snapshot)), limits_(limits), actions_(std::move(actions)) {}

StatusServer::~StatusServer() { stop(); }

bool StatusServer::start(const std::string& host, int port, std::string token, std::string& error) {
    return start(host, port, StatusAccess{.token = std::move(token), .readToken = {}}, error);
}

bool StatusServer::start(const std::string& host, int port, StatusAccess access, std::string& error) {
    if (sodium_init() < 0) {
        error = "libsodium did not start";
        return false;
    }
    const std::string where = host + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
        error = "cannot listen on " + where + ": unknown address";
        return false;
    }
    auto loop = std::make_unique<Loop>();
    loop->access = std::move(access);
    loop->listenFd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    bool ok = loop->listenFd >= 0;
    if (ok) {
        const int on = 1;
        ::setsockopt(loop->listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (found->ai_family == AF_INET6) {
            // An IPv4-mapped address (::ffff:127.0.0.1) is reached over IPv4.
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(found->ai_addr);
            const int only = IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr) ? 0 : 1;
            ::setsockopt(loop->listenFd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        }
        ok = ::bind(loop->listenFd, found->ai_addr, found->ai_addrlen) == 0 &&
             ::listen(loop->listenFd, limits_.maxConnections) == 0;
    }
    const int bindError = errno;
    ::freeaddrinfo(found);
    if (!ok) {
        error = "cannot listen on " + where + ": " + std::strerror(bindError);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(loop->listenFd, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    loop->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (loop->wakeFd < 0) {
        error = std::string("cannot listen on ") + where + ": " + std::strerror(errno);
        return false;
    }
    loop_ = std::move(loop);
    thread_ = std::thread([this] { run(); });
    return true;
}

void StatusServer::stop() {
    if (!loop_) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(loop_->wakeFd, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    loop_.reset();
}

void StatusServer::run() {
    Loop& loop = *loop_;
    std::vector<pollfd> polled;
    for (;;) {
        const Clock::time_point now = Clock::now();
        // Deadlines first: a connection past its own is closed, whatever it was doing.
        std::erase_if(loop.connections, [&](Loop::Connection& c) {
            if (now < c.deadline) return false;
            ::close(c.fd);
            return true;
        });
        Clock::time_point next = now + std::chrono::seconds(60);
        for (const Loop::Connection& c : loop.connections) next = std::min(next, c.deadline);
        const bool accepting = now >= loop.acceptPausedUntil;
        if (!accepting) next = std::min(next, loop.acceptPausedUntil);

        polled.clear();
        polled.push_back({loop.wakeFd, POLLIN, 0});
        polled.push_back({accepting ? loop.listenFd : -1, POLLIN, 0});
        for (const Loop::Connection& c : loop.connections)
            polled.push_back({c.fd, static_cast<short>(c.stage == Loop::Stage::Answer ? POLLOUT : POLLIN), 0});
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
        const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(std::max<std::int64_t>(wait, 0)));
        if (ready < 0 && errno != EINTR) return;
        if (polled[0].revents != 0) return;

        // Answers and reads of the connections already open (the poll entries follow their order).
        std::vector<bool> closeIt(loop.connections.size(), false);
        for (std::size_t i = 0; i < loop.connections.size(); ++i) {
            const short events = polled[i + 2].revents;
            if (events == 0) continue;
            Loop::Connection& c = loop.connections[i];
            if (c.stage == Loop::Stage::Head || c.stage == Loop::Stage::Body || c.stage == Loop::Stage::Drain) {
                char buffer[65536];
                const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    closeIt[i] = true;
                    continue;
                }
                if (n < 0 || c.stage == Loop::Stage::Drain) continue;
                c.in.append(buffer, static_cast<std::size_t>(n));
                if (c.stage == Loop::Stage::Head) {
                    const std::size_t end = c.in.find("\r\n\r\n");
                    const std::size_t endLf = c.in.find("\n\n");
                    const std::size_t headEnd = std::min(end == std::string::npos ? end : end + 4,
                                                         endLf == std::string::npos ? endLf : endLf + 2);
                    if (headEnd == std::string::npos && c.in.size() < kHeadLimit) continue;
                    if (headEnd == std::string::npos || headEnd > kHeadLimit) {
                        c.out = simpleAnswer(431, "request head too large\n");
                    } else {
                        StatusStep step =
                            statusStep(c.in.substr(0, headEnd), loop.access, snapshot_, static_cast<bool>(actions_));
                        if (step.answer.empty()) {
                            // A change: its body has as long again as the head had.
                            c.head = c.in.substr(0, headEnd);
                            c.in.erase(0, headEnd);
                            c.bodyLength = step.bodyLength;
                            c.stage = Loop::Stage::Body;
                            c.deadline = Clock::now() + limits_.headTime;
                        } else {
                            c.out = std::move(step.answer);
                        }
                    }
                }
                if (c.stage == Loop::Stage::Body) {
                    if (c.in.size() < c.bodyLength) continue;
                    c.in.resize(c.bodyLength);
                    c.out = statusActionAnswer(c.head, c.in, c.peer, actions_);
                    c.head.clear();
                }
                c.in.clear();
                c.in.shrink_to_fit();
                c.stage = Loop::Stage::Answer;
                c.deadline = Clock::now() + limits_.answerTime;
            }
            if (c.stage == Loop::Stage::Answer) {
                const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
                if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    closeIt[i] = true;
                    continue;
                }
                if (n > 0) c.sent += static_cast<std::size_t>(n);
                if (c.sent == c.out.size()) {
                    ::shutdown(c.fd, SHUT_WR);
                    c.out = {};
                    c.stage = Loop::Stage::Drain;
                    c.deadline = Clock::now() + kDrainTime;
                }
            }
        }
        for (std::size_t i = closeIt.size(); i-- > 0;)
            if (closeIt[i]) {
                ::close(loop.connections[i].fd);
                loop.connections.erase(loop.connections.begin() + static_cast<std::ptrdiff_t>(i));
            }

        if (polled[1].revents == 0) continue;
        // A bounded number a round, so a flood of new connections never starves the open ones.
        for (int taken = 0; taken < 64; ++taken) {
            sockaddr_storage from{};
            socklen_t fromLength = sizeof from;
            const int fd =
                ::accept4(loop.listenFd, reinterpret_cast<sockaddr*>(&from), &fromLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors: leave the waiting clients in the backlog for a moment
                // rather than spin on a socket that stays readable.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    loop.acceptPausedUntil = Clock::now() + kAcceptPause;
                break;
            }
            if (static_cast<int>(loop.connections.size()) >= limits_.maxConnections) {
                const std::string busy = simpleAnswer(503, "too many connections\n");
                [[maybe_unused]] const auto sent = ::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL);
                ::close(fd);
                continue;
            }
            loop.connections.push_back({.fd = fd, .deadline = Clock::now() + limits_.headTime, .peer = peerName(from)});
        }
    }
}

}  // namespace tavrel
