// The status endpoint in process, over real loopback sockets: the dashboard page and its
// headers, the token rule, JSON escaping of hostile texts, the token file, and clients that are
// slow, idle or too many.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "headless/server_options.h"
#include "headless/status_report.h"
#include "headless/status_server.h"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kToken[] = "0123456789abcdef0123";

// A connected loopback socket (blocking), or -1.
int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the server closes or `timeout` passes; what came.
std::string readAll(int fd, std::chrono::milliseconds timeout) {
    std::string text;
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

struct Reply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    bool complete = false;
};

Reply parseReply(const std::string& text) {
    Reply r;
    const std::size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos || !text.starts_with("HTTP/1.1 ")) return r;
    r.status = std::atoi(text.c_str() + 9);
    std::size_t at = text.find("\r\n") + 2;
    while (at < end) {
        const std::size_t next = text.find("\r\n", at);
        const std::string line = text.substr(at, next - at);
        const std::size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        r.headers[name] = line.substr(colon + 2);
        at = next + 2;
    }
    r.body = text.substr(end + 4);
    r.complete = r.headers.contains("content-length") && r.body.size() == std::stoul(r.headers["content-length"]);
    return r;
}

// Reads until a blank line ends a head, the server closes or `timeout` passes; what came.
std::string readHead(int fd, std::chrono::milliseconds timeout) {
    std::string text;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (text.find("\r\n\r\n") == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char c;
        if (::recv(fd, &c, 1, 0) != 1) break;
        text += c;
    }
    return text;
}

// True once the server closed the connection within `timeout` (having sent nothing or anything).
bool closedWithin(int fd, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
    }
}

Reply ask(int port, const std::string& request, std::chrono::milliseconds timeout = 20s) {
    const int fd = connectTo(port);
    if (fd < 0) return {};
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    Reply r = parseReply(readAll(fd, timeout));
    ::close(fd);
    return r;
}

std::string get(const std::string& path, const std::string& extra = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

std::string gunzip(const std::string& data) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) return {};
    std::string out;
    char buffer[65536];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        result = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
    }
    inflateEnd(&z);
    return result == Z_STREAM_END ? out : std::string();
}

StatusSnapshot sampleSnapshot(int accounts) {
    StatusSnapshot s;
    s.running = s.busy = true;
    s.takenAt = 1765850000;
    for (int i = 0; i < accounts; ++i) {
        StatusSnapshot::Account a;
        a.index = static_cast<std::size_t>(i);
        a.name = "hero" + std::to_string(i);
        a.online = i % 2 == 0;
        a.operationTime = "12:00:00";
        a.operationLog = "切换房间:完成";
        a.color = a.online ? 0xb4eeb4 : 0xffe1ff;
        s.accounts.push_back(std::move(a));
    }
    return s;
}

class Endpoint : public ::testing::Test {
protected:
    void start(std::string token, StatusServerLimits limits = {}) {
        server_ = std::make_unique<StatusServer>([] { return sampleSnapshot(40); }, limits);
        std::string error;
        ASSERT_TRUE(server_->start("127.0.0.1", 0, std::move(token), error)) << error;
        port_ = server_->port();
    }
    std::unique_ptr<StatusServer> server_;
    int port_ = 0;
};

// Every path: its status, type and the headers a browser needs to keep the page safe.
TEST_F(Endpoint, PagesHeadersAndTheTokenRule) {
    start(kToken);
    const std::string bearer = std::string("Authorization: Bearer ") + kToken + "\r\n";
    const struct {
        const char* name;
        std::string request;
        int status;
        const char* type;  // nullptr: not checked
        const char* cache;
    } cases[] = {
        {"page without the token", get("/"), 200, "text/html; charset=utf-8", "no-cache"},
        {"script", get("/dashboard.js"), 200, "text/javascript; charset=utf-8", "no-cache"},
        {"style", get("/dashboard.css"), 200, "text/css; charset=utf-8", "no-cache"},
        {"accounts without the token", get("/accounts.json"), 401, nullptr, "no-store"},
        {"metrics without the token", get("/metrics"), 401, nullptr, "no-store"},
        {"accounts with a wrong token", get("/accounts.json", "Authorization: Bearer 0123456789abcdef0124\r\n"), 401,
         nullptr, "no-store"},
        {"accounts", get("/accounts.json", bearer), 200, "application/json", "no-store"},
        {"metrics", get("/metrics", bearer), 200, "text/plain; version=0.0.4; charset=utf-8", "no-store"},
        {"token in the query is no token", get(std::string("/accounts.json?token=") + kToken), 401, nullptr,
         "no-store"},
        {"unknown path", get("/nothing", bearer), 404, nullptr, "no-store"},
        {"post", "POST /accounts.json HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n" + bearer + "\r\n", 405,
         nullptr, "no-store"},
        {"not http", "hello\r\n\r\n", 400, nullptr, "no-store"},
        {"head too large", "GET / HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", 431, nullptr, "no-store"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reply r = ask(port_, c.request);
        ASSERT_TRUE(r.complete);
        EXPECT_EQ(r.status, c.status);
        if (c.type) {
            EXPECT_EQ(r.headers["content-type"], c.type);
        }
        EXPECT_EQ(r.headers["cache-control"], c.cache);
        EXPECT_EQ(r.headers["x-content-type-options"], "nosniff");
        const std::string& policy = r.headers["content-security-policy"];
        EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
        EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << policy;
        EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
        EXPECT_EQ(r.headers["connection"], "close");
        if (c.status == 401) {
            EXPECT_EQ(r.headers["www-authenticate"], "Bearer");
            EXPECT_EQ(r.body.find("hero"), std::string::npos);
        }
    }
}

// The page loads only its own script and style: no inline script, nothing from another host,
// and the script never builds markup from text.
TEST_F(Endpoint, ThePageIsSelfContainedAndBuildsNoMarkupFromText) {
    start("");
    const std::string html = ask(port_, get("/")).body;
    const std::string js = ask(port_, get("/dashboard.js")).body;
    const std::string css = ask(port_, get("/dashboard.css")).body;
    ASSERT_FALSE(html.empty());
    ASSERT_FALSE(js.empty());
    ASSERT_FALSE(css.empty());
    for (std::size_t at = 0; (at = html.find("<script", at)) != std::string::npos; ++at) {
        const std::string tag = html.substr(at, html.find('>', at) - at);
        EXPECT_NE(tag.find(" src=\"/"), std::string::npos) << tag;
        EXPECT_EQ(html.substr(html.find('>', at) + 1, 9), "</script>") << "inline script";
    }
    EXPECT_EQ(html.find(" on"), std::string::npos) << "inline handler";
    EXPECT_EQ(html.find("style=\""), std::string::npos) << "inline style";
    for (const std::string* text : {&html, &js, &css}) {
        EXPECT_EQ(text->find("http://"), std::string::npos);
        EXPECT_EQ(text->find("https://"), std::string::npos);
        EXPECT_EQ(text->find("//cdn"), std::string::npos);
    }
    for (const char* sink : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "eval(", "Function(",
                             "setAttribute('style", "localStorage"})
        EXPECT_EQ(js.find(sink), std::string::npos) << sink;
    EXPECT_NE(js.find("sessionStorage"), std::string::npos);
}

// Every place that shows a name or a text of the game isolates it, so that a bidi override in
// a name cannot reorder the cells or words around it.
TEST_F(Endpoint, NamesAndTextsAreShownInIsolation) {
    start("");
    std::string css = ask(port_, get("/dashboard.css")).body;
    for (std::size_t at; (at = css.find("/*")) != std::string::npos;) css.erase(at, css.find("*/", at) + 2 - at);
    std::set<std::string> isolated;
    for (std::size_t start = 0, open; (open = css.find('{', start)) != std::string::npos;) {
        const std::size_t close = css.find('}', open);
        ASSERT_NE(close, std::string::npos);
        if (css.substr(open, close - open).find("unicode-bidi: isolate") != std::string::npos) {
            std::stringstream selectors(css.substr(start, open - start));
            for (std::string one; std::getline(selectors, one, ',');) {
                one.erase(0, one.find_first_not_of(" \n"));
                one.erase(one.find_last_not_of(" \n") + 1);
                isolated.insert(one);
            }
        }
        start = close + 1;
    }
    // The list's cells (账号 and 操作日志 among them) and the detail's name, fields and answer.
    for (const char* selector : {".row > span", "#detail h2", "#detail-fields dd", "#detail-answer"})
        EXPECT_TRUE(isolated.contains(selector)) << selector << " in " << css;
}

TEST_F(Endpoint, GzipWhenAskedForAndTheSameBodyUnpacked) {
    start("");
    const Reply plain = ask(port_, get("/accounts.json"));
    const Reply packed = ask(port_, get("/accounts.json", "Accept-Encoding: br, gzip;q=0.8\r\n"));
    const Reply refused = ask(port_, get("/accounts.json", "Accept-Encoding: gzip;q=0\r\n"));
    ASSERT_TRUE(plain.complete && packed.complete && refused.complete);
    EXPECT_EQ(plain.headers.count("content-encoding"), 0u);
    EXPECT_EQ(refused.headers.count("content-encoding"), 0u);
    EXPECT_EQ(packed.headers.at("content-encoding"), "gzip");
    EXPECT_EQ(packed.headers.at("vary"), "Accept-Encoding");
    EXPECT_LT(packed.body.size(), plain.body.size());
    // The time stamp is the snapshot's, the same in both.
    EXPECT_EQ(gunzip(packed.body), plain.body);
    const Reply head = ask(port_, "HEAD /accounts.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers.at("content-length"), std::to_string(plain.body.size()));
    EXPECT_TRUE(head.body.empty());
}

// Without a token the endpoint is for this machine: a web page whose host name was made to
// resolve to 127.0.0.1 sends its own name and is refused.
TEST_F(Endpoint, WithoutATokenOnlyLiteralHostsAndLocalhost) {
    start("");
    const struct {
        const char* host;
        int status;
    } cases[] = {{"127.0.0.1:9310", 200},
                 {"localhost:9310", 200},
                 {"LOCALHOST", 200},
                 {"[::1]:9310", 200},
                 {"10.1.2.3", 200},
                 {"attacker.example", 421},
                 {"attacker.example:9310", 421},
                 {"localhost.attacker.example", 421},
                 {"[::1", 421}};
    for (const auto& c : cases) {
        const Reply r = ask(port_, "GET /accounts.json HTTP/1.1\r\nHost: " + std::string(c.host) + "\r\n\r\n");
        EXPECT_EQ(r.status, c.status) << c.host;
        if (c.status != 200) {
            EXPECT_EQ(r.body.find("hero"), std::string::npos);
        }
    }
    // With a token the token is the rule: any name (a reverse proxy's) is fine.
    server_.reset();
    start(kToken);
    EXPECT_EQ(ask(port_, "GET /metrics HTTP/1.1\r\nHost: status.example\r\nAuthorization: Bearer " +
                             std::string(kToken) + "\r\n\r\n")
                  .status,
              200);
}

// The auth scheme is matched in any case; a head that names its server twice, with an empty or
// malformed name, or not at all in HTTP/1.1, or that carries two Authorization fields, is refused
// whole, never served by its first or last field.
TEST(StatusHead, AuthSchemeAndHostFields) {
    const auto snapshot = [] { return sampleSnapshot(2); };
    const std::string token = kToken;
    const struct {
        const char* name;
        const char* token;  // the endpoint's
        std::string head;
        int status;
    } cases[] = {
        {"Bearer", kToken, get("/metrics", "Authorization: Bearer " + token + "\r\n"), 200},
        {"bearer", kToken, get("/metrics", "Authorization: bearer " + token + "\r\n"), 200},
        {"BEARER", kToken, get("/metrics", "authorization: BEARER " + token + "\r\n"), 200},
        {"bEaReR, two spaces", kToken, get("/metrics", "Authorization: bEaReR  " + token + "\r\n"), 200},
        {"Basic scheme", kToken, get("/metrics", "Authorization: Basic " + token + "\r\n"), 401},
        {"scheme glued to the token", kToken, get("/metrics", "Authorization: Bearer" + token + "\r\n"), 401},
        {"scheme alone", kToken, get("/metrics", "Authorization: Bearer\r\n"), 401},
        {"two authorizations, the right one last", kToken,
         get("/metrics", "Authorization: Bearer 0123456789abcdef0124\r\nAuthorization: Bearer " + token + "\r\n"), 400},
        {"two equal authorizations", kToken,
         get("/metrics", "Authorization: Bearer " + token + "\r\nauthorization: Bearer " + token + "\r\n"), 400},
        {"two authorizations, open server", "", get("/metrics", "Authorization: a\r\nAuthorization: b\r\n"), 400},
        {"one host", "", "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200},
        {"two hosts, a plain one first", "",
         "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: attacker.example\r\n\r\n", 400},
        {"two equal hosts", "", "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nhost: 127.0.0.1\r\n\r\n", 400},
        {"two hosts with a token", kToken,
         "GET /metrics HTTP/1.1\r\nHost: a.example\r\nHost: b.example\r\nAuthorization: Bearer " + token + "\r\n\r\n",
         400},
        {"empty host", "", "GET /metrics HTTP/1.1\r\nHost:\r\n\r\n", 400},
        {"blank host", "", "GET /metrics HTTP/1.1\r\nHost:   \r\n\r\n", 400},
        {"empty host with a token", kToken,
         "GET /metrics HTTP/1.1\r\nHost: \r\nAuthorization: Bearer " + token + "\r\n\r\n", 400},
        {"blank inside the host", "", "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1 x\r\n\r\n", 400},
        {"blank before the colon", "", "GET /metrics HTTP/1.1\r\nHost : attacker.example\r\n\r\n", 400},
        {"no host in HTTP/1.1", "", "GET /metrics HTTP/1.1\r\n\r\n", 400},
        {"no host in HTTP/1.0", "", "GET /metrics HTTP/1.0\r\n\r\n", 200},
        {"empty host in HTTP/1.0", "", "GET /metrics HTTP/1.0\r\nHost:\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply r = parseReply(statusAnswer(c.head, c.token, snapshot));
        EXPECT_EQ(r.status, c.status);
        if (c.status != 200) {
            EXPECT_EQ(r.body.find("tavrel_accounts"), std::string::npos);
        }
    }
}

// Two clients that send a byte every 300 ms and twenty that send nothing: a request beside them
// is answered while they still send, and the server closes them all once their head time is up.
TEST_F(Endpoint, SlowAndIdleClientsNeitherBlockNorStay) {
    start("", {.maxConnections = 32, .headTime = 8s, .answerTime = 10s});
    std::vector<std::thread> slow;
    std::atomic<int> slowClosed{0};
    std::atomic<int> slowAnswered{0};
    for (int k = 0; k < 2; ++k)
        slow.emplace_back([&] {
            const int fd = connectTo(port_);
            const std::string request = get("/metrics");
            // 300 ms a byte: the whole head would take about ten seconds.
            bool closed = false;
            for (std::size_t i = 0; i < request.size() && !closed; ++i) {
                if (::send(fd, request.data() + i, 1, MSG_NOSIGNAL) != 1) closed = true;
                pollfd p{fd, POLLIN, 0};
                if (!closed && ::poll(&p, 1, 300) > 0) closed = true;
            }
            const std::string rest = readAll(fd, 30s);
            if (!rest.empty()) ++slowAnswered;
            if (closed || rest.empty()) ++slowClosed;
            ::close(fd);
        });
    std::vector<int> idle;
    for (int i = 0; i < 20; ++i) idle.push_back(connectTo(port_));
    std::this_thread::sleep_for(200ms);  // the slow ones have started their heads

    const Reply r = ask(port_, get("/metrics"), 20s);
    EXPECT_EQ(r.status, 200);
    // Answered while the slow clients were still sending: nothing waited for them.
    EXPECT_EQ(slowClosed.load(), 0);

    // The idle ones are closed by the server (bounded wait, generous for a loaded machine).
    for (int fd : idle) {
        const std::string rest = readAll(fd, 30s);
        EXPECT_TRUE(rest.empty()) << rest;
        ::close(fd);
    }
    for (auto& t : slow) t.join();
    EXPECT_EQ(slowClosed.load(), 2);
    EXPECT_EQ(slowAnswered.load(), 0);
}

// Beyond the cap the oldest connection that has asked nothing yet is closed for the newcomer:
// idle sockets, however many, keep no request out, and are closed long before their head time.
TEST_F(Endpoint, IdleConnectionsMakeRoomForRequests) {
    start(kToken, {.maxConnections = 8, .headTime = 60s, .answerTime = 10s});
    std::vector<int> held;
    for (int i = 0; i < 12; ++i) held.push_back(connectTo(port_));
    for (int i = 0; i < 5; ++i) {
        const Reply r = ask(port_, get("/metrics", std::string("Authorization: Bearer ") + kToken + "\r\n"), 20s);
        EXPECT_EQ(r.status, 200) << i;
    }
    // The oldest made room first.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(closedWithin(held[static_cast<std::size_t>(i)], 20s)) << i;
    for (int fd : held) ::close(fd);
}

TEST(StatusJson, HostileNamesAndAnswersStayText) {
    const struct {
        const char* name;
        std::string raw;  // as the snapshot holds it (UTF-8, maybe broken)
        std::string expected;  // what a JSON reader gets back
    } cases[] = {
        {"quote and backslash", "a\"b\\c", "a\"b\\c"},
        {"script", "<script>window.__x=1</script>", "<script>window.__x=1</script>"},
        {"image", "<img src=x onerror=\"window.__x=1\">", "<img src=x onerror=\"window.__x=1\">"},
        {"control characters", std::string("a\x01\x1f\x7f\tb\r\n", 9), std::string("a\x01\x1f\x7f\tb\r\n", 9)},
        {"nul", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"line separators", "a\u2028b\u2029c", "a\u2028b\u2029c"},
        {"C1, bidi and invisible", "ok\u00adname\u202e\u009b\U000E0041", "ok\u00adname\u202e\u009b\U000E0041"},
        {"chinese and emoji", "江湖客栈😀", "江湖客栈😀"},
        {"broken utf-8", "a\xff\xc3(b\xe6\xb1", "a\uFFFD\uFFFD(b\uFFFD\uFFFD"},
        {"overlong and surrogate", "\xc0\xaf\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StatusSnapshot s = sampleSnapshot(1);
        s.accounts[0].name = c.raw;
        s.accounts[0].operationLog = c.raw;
        s.accounts[0].presence.lastFailureTime = 1;
        s.accounts[0].presence.lastFailureAnswer = u"<b>x</b>";
        const std::string text = accountsJson(s);
        for (const char bad : {'\0', '\n', '\r', '\x01', '\x7f'})
            EXPECT_EQ(text.find(bad), std::string::npos) << int(bad);
        for (const char* bad : {"\u2028", "\u00ad", "\u202e", "\u009b", "\U000E0041"})
            EXPECT_EQ(text.find(bad), std::string::npos) << bad;
        const auto doc = nlohmann::json::parse(text);
        EXPECT_EQ(doc["accounts"][0]["name"], c.expected);
        EXPECT_EQ(doc["accounts"][0]["operation_log"], c.expected);
        EXPECT_EQ(doc["accounts"][0]["last_failure"]["answer"], "<b>x</b>");
        EXPECT_EQ(doc["accounts"][0]["color"], "#b4eeb4");
    }
}

// The listed answer is the start of the kept one, never half a surrogate pair.
TEST(StatusJson, TheListedAnswerIsItsStart) {
    StatusSnapshot s = sampleSnapshot(1);
    s.accounts[0].presence.lastFailureTime = 1;
    // Built from one vector of units: GCC 12 warns falsely about appending to a sized string.
    std::vector<char16_t> units(kListedAnswerLimit - 1, u'a');
    for (const char16_t unit : std::u16string_view(u"😀😀")) units.push_back(unit);
    const std::u16string answer(units.begin(), units.end());
    s.accounts[0].presence.lastFailureAnswer = answer;
    const auto doc = nlohmann::json::parse(accountsJson(s));
    EXPECT_EQ(doc["accounts"][0]["last_failure"]["answer"], std::string(kListedAnswerLimit - 1, 'a'));
}

// Each connection's state and counts, in the metrics and beside the accounts; the last error is
// text like any other.
TEST(StatusJson, ConnectionsWithTheirStateAndCounts) {
    StatusSnapshot s = sampleSnapshot(1);
    s.connections = {
        {.index = 0, .answered = 7},
        {.index = 1, .down = true, .failed = 5, .probes = 2, .downs = 1, .lastError = "Couldn't \"connect\""}};
    const auto doc = nlohmann::json::parse(accountsJson(s));
    ASSERT_EQ(doc["connections"].size(), 2u);
    EXPECT_EQ(doc["connections"][0]["state"], "up");
    EXPECT_EQ(doc["connections"][0]["answered"], 7);
    EXPECT_EQ(doc["connections"][1]["state"], "down");
    EXPECT_EQ(doc["connections"][1]["probes"], 2);
    EXPECT_EQ(doc["connections"][1]["last_error"], "Couldn't \"connect\"");
    EXPECT_EQ(doc["accounts"].size(), 1u);
    const std::string metrics = metricsText(s);
    for (const char* line : {"tavrel_connection_up{connection=\"0\"} 1\n", "tavrel_connection_up{connection=\"1\"} 0\n",
                             "tavrel_connection_exchanges_failed_total{connection=\"1\"} 5\n",
                             "tavrel_connection_probes_total{connection=\"1\"} 2\n"})
        EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
}

class TokenFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavrel-token-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path write(const std::string& bytes, fs::perms mode) {
        const fs::path file = dir / ("t" + std::to_string(++count));
        std::ofstream(file, std::ios::binary) << bytes;
        fs::permissions(file, mode);
        return file;
    }
    fs::path dir;
    int count = 0;
};

TEST_F(TokenFile, FirstLineOfASmallPrivateRegularFile) {
    using P = fs::perms;
    const P owner = P::owner_read | P::owner_write;
    const struct {
        const char* name;
        std::string bytes;
        P mode;
        const char* token;  // nullptr: refused
        const char* error;
    } cases[] = {
        {"one line", "0123456789abcdef0123\n", owner, "0123456789abcdef0123", ""},
        {"no newline", "0123456789abcdef", owner, "0123456789abcdef", ""},
        {"a second line", "0123456789abcdef0123\r\nsecond line\n", owner, "0123456789abcdef0123", ""},
        {"blanks around", "  0123456789abcdef0123 \t\n", owner, "0123456789abcdef0123", ""},
        {"read only", "0123456789abcdef0123\n", P::owner_read, "0123456789abcdef0123", ""},
        {"short", "0123456789\n", owner, nullptr, "shorter than 16"},
        {"empty first line", "\n0123456789abcdef0123\n", owner, nullptr, "shorter than 16"},
        {"blank inside", "0123456789 abcdef0123\n", owner, nullptr, "blank or a control"},
        {"group can read", "0123456789abcdef0123\n", owner | P::group_read, nullptr, "can be read by others"},
        {"others can read", "0123456789abcdef0123\n", owner | P::others_read, nullptr, "can be read by others"},
        {"too large", std::string(5000, 'a'), owner, nullptr, "larger than 4096"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string token, error;
        const bool ok = readTokenFile(write(c.bytes, c.mode), token, error);
        EXPECT_EQ(ok, c.token != nullptr) << error;
        if (c.token) {
            EXPECT_EQ(token, c.token);
        }
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// Devices, pipes and folders are refused without reading them.
TEST_F(TokenFile, OnlyRegularFiles) {
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& file : {fs::path("/dev/zero"), fs::path("/dev/urandom"), fifo, dir}) {
        std::string token, error;
        EXPECT_FALSE(readTokenFile(file, token, error)) << file;
        EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    }
    std::string token, error;
    EXPECT_FALSE(readTokenFile(dir / "missing", token, error));
    EXPECT_NE(error.find("cannot read the token file"), std::string::npos) << error;
}

TEST(Loopback, Addresses) {
    const struct {
        const char* host;
        bool loopback;
    } cases[] = {{"127.0.0.1", true},        {"127.1.2.3", true},        {"::1", true},
                 {"::ffff:127.0.0.1", true}, {"::ffff:127.9.9.9", true}, {"localhost", true},
                 {"::ffff:10.0.0.1", false}, {"0.0.0.0", false},         {"::", false},
                 {"10.0.0.1", false},        {"::ffff:0.0.0.0", false},  {"128.0.0.1", false},
                 {"::127.0.0.1", false},     {"example.com", false}};
    for (const auto& c : cases) EXPECT_EQ(isLoopbackAddress(c.host), c.loopback) << c.host;
}

}  // namespace
}  // namespace tavrel::test

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;

// The dashboard's changes, against a fake fleet that records what reached it: only the full
// token, from the server's own origin, by POST, with a bounded body, gets through.
class Actions : public ::testing::Test {
protected:
    static constexpr char kReadToken[] = "readonly-0123456789abcdef";
    void start(StatusAccess access) {
        server_ = std::make_unique<StatusServer>(
            [] { return sampleSnapshot(2); }, StatusServerLimits{},
            [this](const ControlRequest& request, const std::string& who) {
                std::lock_guard lock(mutex_);
                calls_.push_back(request.command + "|" + request.body + "|" + who);
                if (request.body.find("bad") != std::string::npos)
                    return ControlReply{.ok = false, .text = "line 2: bad row\nnothing imported\n"};
                return ControlReply{.ok = true, .text = "paused hero1\n"};
            });
        std::string error;
        ASSERT_TRUE(server_->start("127.0.0.1", 0, std::move(access), error)) << error;
        port_ = server_->port();
        origin_ = "Origin: http://127.0.0.1:" + std::to_string(port_) + "\r\n";
    }
    std::string post(const std::string& path, const std::string& body, const std::string& extra) const {
        return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::unique_ptr<StatusServer> server_;
    int port_ = 0;
    std::string origin_;
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

TEST_F(Actions, OnlyTheFullTokenFromTheOwnOriginActs) {
    start({.token = kToken, .readToken = kReadToken});
    const std::string full = std::string("Authorization: Bearer ") + kToken + "\r\n";
    const std::string reader = std::string("Authorization: Bearer ") + kReadToken + "\r\n";
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    const struct {
        const char* name;
        std::string request;
        int status;
    } refused[] = {
        {"no token", post("/actions/pause", "hero1\n", origin_), 401},
        {"a wrong token", post("/actions/pause", "hero1\n", "Authorization: Bearer 0123456789abcdef0124\r\n" + origin_),
         401},
        {"the token in the query", post(std::string("/actions/pause?token=") + kToken, "hero1\n", origin_), 401},
        {"the token as a cookie",
         post("/actions/pause", "hero1\n", std::string("Cookie: token=") + kToken + "\r\n" + origin_), 401},
        {"the read-only token", post("/actions/pause", "hero1\n", reader + origin_), 403},
        {"no origin", post("/actions/pause", "hero1\n", full), 403},
        {"a foreign origin", post("/actions/pause", "hero1\n", full + "Origin: http://attacker.example\r\n"), 403},
        {"another port", post("/actions/pause", "hero1\n", full + "Origin: http://127.0.0.1:1\r\n"), 403},
        {"https origin",
         post("/actions/pause", "hero1\n", full + "Origin: https://127.0.0.1:" + std::to_string(port_) + "\r\n"), 403},
        {"null origin", post("/actions/pause", "hero1\n", full + "Origin: null\r\n"), 403},
        {"two origins", post("/actions/pause", "hero1\n", full + origin_ + origin_), 403},
        {"get", "GET /actions/pause HTTP/1.1\r\n" + host + full + origin_ + "\r\n", 405},
        {"put", "PUT /actions/remove HTTP/1.1\r\n" + host + full + origin_ + "Content-Length: 0\r\n\r\n", 405},
        {"options", "OPTIONS /actions/remove HTTP/1.1\r\n" + host + origin_ + "\r\n", 405},
        {"unknown action", post("/actions/export", "", full + origin_), 404},
        {"no length", "POST /actions/pause HTTP/1.1\r\n" + host + full + origin_ + "\r\nhero1\n", 411},
        {"chunked",
         "POST /actions/pause HTTP/1.1\r\n" + host + full + origin_ + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         411},
        {"too large", "POST /actions/import HTTP/1.1\r\n" + host + full + origin_ + "Content-Length: 4194305\r\n\r\n",
         413},
        {"a bad length", "POST /actions/pause HTTP/1.1\r\n" + host + full + origin_ + "Content-Length: -1\r\n\r\n",
         400},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        Reply r = ask(port_, c.request);
        ASSERT_TRUE(r.complete);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(r.headers["content-security-policy"].find("default-src 'none'"), 0u);
        if (c.status == 405) {
            EXPECT_EQ(r.headers["allow"], "POST");
        }
    }
    EXPECT_TRUE(calls().empty());
    // The read-only token still reads.
    EXPECT_EQ(ask(port_, get("/accounts.json", reader)).status, 200);

    // The full token from the page's own origin acts; the body arrives whole even when it comes
    // after the head in pieces.
    const Reply done = ask(port_, post("/actions/pause", "hero1\n", full + origin_));
    EXPECT_EQ(done.status, 200);
    EXPECT_EQ(done.body, "paused hero1\n");
    const std::string csv = "name,password,room,tasks\n" + std::string(200000, 'x') + ",p,r,\n";
    const int fd = connectTo(port_);
    ASSERT_GE(fd, 0);
    const std::string request = post("/actions/import", csv, full + origin_);
    for (std::size_t at = 0; at < request.size(); at += 50000) {
        ::send(fd, request.data() + at, std::min<std::size_t>(50000, request.size() - at), MSG_NOSIGNAL);
        std::this_thread::sleep_for(5ms);
    }
    const Reply imported = parseReply(readAll(fd, 20s));
    ::close(fd);
    EXPECT_EQ(imported.status, 200);
    // A change the fleet refuses is a 409 with its reason.
    const Reply bad = ask(port_, post("/actions/import", "name,password\nbad\n", full + origin_));
    EXPECT_EQ(bad.status, 409);
    EXPECT_EQ(bad.body, "line 2: bad row\nnothing imported\n");

    const auto seen = calls();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[0].starts_with("pause|hero1\n|dashboard 127.0.0.1:")) << seen[0];
    EXPECT_EQ(seen[1].substr(0, seen[1].find('|', 7) + 1), "import|" + csv + "|");
    EXPECT_TRUE(seen[2].starts_with("import|name,password\nbad\n|dashboard 127.0.0.1:")) << seen[2];
}

// A client that holds its body back until it hears "100 Continue" (curl does for larger bodies)
// hears it once the head passed the checks; a head the checks refuse gets its final answer.
TEST_F(Actions, ABodyHeldBackForContinueIsAskedFor) {
    start({.token = kToken, .readToken = {}});
    const std::string full = std::string("Authorization: Bearer ") + kToken + "\r\n";
    const std::string body = "hero1\n";
    const std::string request = post("/actions/pause", body, full + origin_ + "Expect: 100-continue\r\n");
    const int fd = connectTo(port_);
    ASSERT_GE(fd, 0);
    ::send(fd, request.data(), request.size() - body.size(), MSG_NOSIGNAL);
    EXPECT_EQ(readHead(fd, 20s), "HTTP/1.1 100 Continue\r\n\r\n");
    ::send(fd, body.data(), body.size(), MSG_NOSIGNAL);
    const Reply done = parseReply(readAll(fd, 20s));
    ::close(fd);
    EXPECT_EQ(done.status, 200);
    EXPECT_EQ(done.body, "paused hero1\n");

    const std::string refused = post("/actions/pause", body, origin_ + "Expect: 100-continue\r\n");
    const Reply unauthorised = ask(port_, refused.substr(0, refused.size() - body.size()));
    EXPECT_EQ(unauthorised.status, 401);
    ASSERT_EQ(calls().size(), 1u);
}

// A change that the fleet holds until the test lets it go, as a long import holds it.
struct HeldChange {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, released = false;

    StatusActions apply(std::string answer, std::chrono::seconds hold) {
        return [this, answer, hold](const ControlRequest&, const std::string&) {
            std::unique_lock lock(mutex);
            entered = true;
            changed.notify_all();
            changed.wait_for(lock, hold, [&] { return released; });
            return ControlReply{.ok = true, .text = answer};
        };
    }
    bool waitEntered() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return entered; });
    }
    // Lets the change go; whether it was still held.
    bool release() {
        std::lock_guard lock(mutex);
        const bool held = !released;
        released = true;
        changed.notify_all();
        return held;
    }
};

// A change that takes long (an import waits on the engine's loop once per account) is applied
// off the server's thread: /metrics and /accounts.json are answered meanwhile, and the change
// gets its answer when it is done. While it holds the only place, a newcomer is refused.
TEST(StatusActions, ReadsAreAnsweredWhileAChangeIsApplied) {
    HeldChange held;
    StatusServer server([] { return sampleSnapshot(2); }, StatusServerLimits{},
                        held.apply("added hero3 as row 2\n", 60s));
    std::string error;
    ASSERT_TRUE(server.start("127.0.0.1", 0, StatusAccess{.token = kToken, .readToken = {}}, error)) << error;
    const std::string port = std::to_string(server.port());
    const std::string auth = std::string("Authorization: Bearer ") + kToken + "\r\n";
    const std::string body = "name,password\nhero3,p\n";
    const std::string request = "POST /actions/import HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + auth +
                                "Origin: http://127.0.0.1:" + port + "\r\n\r\n" + body;
    const int fd = connectTo(server.port());
    ASSERT_GE(fd, 0);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    ASSERT_TRUE(held.waitEntered());
    const Reply metrics = ask(server.port(), get("/metrics", auth), 20s);
    const Reply list = ask(server.port(), get("/accounts.json", auth), 20s);
    const bool stillApplied = held.release();
    EXPECT_TRUE(stillApplied);
    EXPECT_EQ(metrics.status, 200);
    EXPECT_NE(metrics.body.find("\ntavrel_accounts 2\n"), std::string::npos);
    EXPECT_EQ(list.status, 200);
    const Reply reply = parseReply(readAll(fd, 20s));
    ::close(fd);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "added hero3 as row 2\n");
}

// Every place works (a change being applied holds the only one): a newcomer is answered 503 and
// closed at once, never made to wait and never given the working connection's place.
TEST(StatusActions, WhenEveryPlaceWorksANewcomerIsRefused) {
    HeldChange held;
    StatusServer server([] { return sampleSnapshot(2); }, StatusServerLimits{.maxConnections = 1},
                        held.apply("paused hero1\n", 60s));
    std::string error;
    ASSERT_TRUE(server.start("127.0.0.1", 0, StatusAccess{.token = kToken, .readToken = {}}, error)) << error;
    const std::string port = std::to_string(server.port());
    const std::string auth = std::string("Authorization: Bearer ") + kToken + "\r\n";
    const std::string request = "POST /actions/pause HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                "\r\nContent-Length: 6\r\n" + auth + "Origin: http://127.0.0.1:" + port +
                                "\r\n\r\nhero1\n";
    const int fd = connectTo(server.port());
    ASSERT_GE(fd, 0);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    ASSERT_TRUE(held.waitEntered());
    const Reply busy = ask(server.port(), get("/metrics", auth), 20s);
    held.release();
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.body, "too many connections\n");
    EXPECT_EQ(parseReply(readAll(fd, 20s)).status, 200);
    ::close(fd);
}

// A change the fleet took while the server stops still gets its answer: the stop lets the
// answers of the changes already taken go out.
TEST(StatusStop, AChangeTakenAsTheServerStopsIsStillAnswered) {
    HeldChange held;
    StatusServer server([] { return sampleSnapshot(2); }, StatusServerLimits{},
                        held.apply("added hero3 as row 2\n", 20s));
    std::string error;
    ASSERT_TRUE(server.start("127.0.0.1", 0, StatusAccess{.token = kToken, .readToken = {}}, error)) << error;
    const std::string port = std::to_string(server.port());
    const std::string body = "name,password\nhero3,p\n";
    const std::string request = "POST /actions/import HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nAuthorization: Bearer " +
                                kToken + "\r\nOrigin: http://127.0.0.1:" + port + "\r\n\r\n" + body;
    const int fd = connectTo(server.port());
    ASSERT_GE(fd, 0);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    ASSERT_TRUE(held.waitEntered());
    // The stop begins while the change is applied, and waits for it.
    std::thread stopper([&] { server.stop(); });
    std::this_thread::sleep_for(50ms);
    held.release();
    const Reply reply = parseReply(readAll(fd, 20s));
    ::close(fd);
    stopper.join();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "added hero3 as row 2\n");
}

// Without the full token nobody acts, even on a loopback-only server that lets anyone read.
TEST_F(Actions, WithoutATokenNobodyActs) {
    start({});
    const Reply r = ask(port_, post("/actions/resume", "hero1\n", origin_));
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(ask(port_, get("/accounts.json")).status, 200);
    EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace tavrel::test
