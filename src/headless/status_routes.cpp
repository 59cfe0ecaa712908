#include "headless/status_routes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <zlib.h>

#include <optional>
#include <vector>

#include "headless/dashboard_assets.h"
#include "headless/status_report.h"

namespace tavrel {
namespace {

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

// A head that names its server or its asker ambiguously is refused rather than read one way here
// and another way by a proxy in front: one Host field with a value, and none only from an
// HTTP/1.0 client; at most one Authorization field.
bool fieldsValid(const StatusHead& head) {
    if (head.authorizations > 1) return false;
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

std::string simpleAnswer(int status, std::string_view body) {
    return render(plain(status, std::string(body)), false, false);
}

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
StatusStep actionStep(const StatusHead& head, const StatusAccess& access, bool actionsTaken) {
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

std::string statusRead(const StatusHead& head, const StatusAccess& access,
                       const std::function<StatusSnapshot()>& snapshot) {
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

// GET /live: the live view's WebSocket. A page of another site can open a WebSocket to any
// address and the browser sends no CORS check for it, only its Origin: only the dashboard's own
// origin subscribes. A browser cannot set Authorization on a WebSocket, so its token comes as the
// first message; other clients may send it in the head instead.
StatusStep liveStep(const StatusHead& head, const StatusAccess& access, bool liveTaken) {
    if (head.method != "GET") {
        Answer a = plain(405, "only GET\n");
        a.extra.emplace_back("Allow", "GET");
        return {render(std::move(a), head.method == "HEAD", false)};
    }
    if (!liveTaken) return {render(plain(404, "not found\n"), false, false)};
    const bool open = access.token.empty() && access.readToken.empty();
    if (open && !plainHost(head.host)) return {simpleAnswer(421, "unknown host name\n")};
    if (head.origins != 1 || !equalsNoCase(head.origin, "http://" + head.host))
        return {simpleAnswer(403, "the live view is for this server's own page (Origin)\n")};
    if (!head.websocket) return {simpleAnswer(400, "the live view is a WebSocket\n")};
    StatusStep step{.live = true, .liveAuthorised = open};
    if (!head.authorization.empty()) {
        const std::optional<std::string_view> presented = bearerToken(head.authorization);
        const auto matches = [&](const std::string& token) {
            return !token.empty() && presented && tokenMatches(std::string(*presented), token);
        };
        if (!open && !matches(access.token) && !matches(access.readToken)) return {unauthorised(false)};
        step.liveAuthorised = true;
    }
    return step;
}

}  // namespace

std::string statusSimpleAnswer(int status, std::string_view body) { return simpleAnswer(status, body); }

ControlRequest statusActionRequest(const StatusHead& head, const std::string& body) {
    return {.command = head.path.substr(kActionPrefix.size()), .body = body};
}

std::string statusActionAsker(const std::string& peer) { return "dashboard " + peer; }

std::string statusReplyAnswer(const ControlReply& reply) {
    return render(plain(reply.ok ? 200 : 409, reply.text), false, false);
}

std::string statusActionReply(const StatusHead& head, const std::string& body, const std::string& peer,
                              const StatusActions& actions) {
    if (!actions) return simpleAnswer(403, "this runner takes no live changes; nothing changed\n");
    return statusReplyAnswer(actions(statusActionRequest(head, body), statusActionAsker(peer)));
}

StatusStep statusRoute(const StatusHead& head, const StatusAccess& access,
                       const std::function<StatusSnapshot()>& snapshot, bool actionsTaken, bool liveTaken) {
    if (!head.valid || !fieldsValid(head)) return {simpleAnswer(400, "bad request\n")};
    if (head.path.starts_with(kActionPrefix)) return actionStep(head, access, actionsTaken);
    if (head.path == "/live") return liveStep(head, access, liveTaken);
    return {statusRead(head, access, snapshot)};
}

}  // namespace tavrel
