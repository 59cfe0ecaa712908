// The exchange against a raw loopback server: exact request bytes, answers, faults, redirects.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "game_fixture.h"
#include "codec/gbk.h"
#include "net/curl_session.h"
#include "support/utf.h"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;

// Built from kUserAgent itself, so the expected bytes follow the constant the client uses instead
// of repeating its text here.
std::string userAgentLine() { return "User-Agent: " + toUtf8(kUserAgent) + "\r\n"; }

// Builds the expected request head in the exact order of its lines, down to the two spaces after
// "Accept:". The tests compare whole strings, so a moved, added or missing header fails them. The
// blank line that ends a head is left to the caller, because a POST still has its Content-Length
// line to add after the cookie.
std::string gameHeaders(const std::string& requestLine, const std::string& cookie,
                        const std::string& referer = "http://game.tavrel.test/") {
    return requestLine + "\r\nHost: game.tavrel.test\r\n" + userAgentLine() +
           "Accept:  */*\r\n"
           "Referer: " +
           referer +
           "\r\n"
           "Accept-Language: zh-CN\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\n"
           "DNT: 1\r\n"
           "Connection: Keep-Alive\r\n"
           "Cache-Control: no-cache\r\n"
           "Cookie: " +
           cookie + "\r\n";
}

Reply ok(const RawRequest&) { return httpReply("ok"); }

// An empty cookie does not drop the header: the expected block still holds a "Cookie: " line with
// nothing after the space.
TEST(Exchange, GetWithoutCookieSendsTheExactHeaderBlock) {
    GameFixture game(ok);
    // created starts at -1 and is set by the fixture's open, so 0 shows that the open ran and
    // succeeded. It is an ASSERT because conn() dereferences the connection without checking it.
    ASSERT_EQ(game.created, 0);
    std::u16string answer;
    ASSERT_TRUE(game.get(u"chat/savevalue.asp", answer));
    EXPECT_EQ(answer, u"ok");
    const auto requests = game.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The added line break is the blank line that closes the head. A GET has no Content-Length
    // line before it.
    EXPECT_EQ(requests[0].head, gameHeaders("GET /chat/savevalue.asp HTTP/1.1", "") + "\r\n");
    EXPECT_EQ(requests[0].body, "");
}

TEST(Exchange, PostWithCookieSendsGbkBodyAndExactHeaders) {
    GameFixture game(ok);
    const std::u16string body = u"sy=大家好&username=侠客";
    std::u16string answer;
    // Group 3 is passed although this fixture has no proxies and useProxy is false; the exchange
    // must succeed all the same.
    ASSERT_TRUE(
        httpExchange(game.conn(), HttpVerb::Post, u"chat/talk.asp", body, true, answer, u"ASPSESSIONIDQQ=ABCDEF", 3));
    const auto requests = game.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string gbk = toGbk(body);
    EXPECT_EQ(gbk.size(), 23u);  // 13 ASCII bytes, five characters of two bytes
    // The announced length must count the encoded bytes: the text has 18 UTF-16 units but takes 23
    // bytes in GBK, and a length of 18 would cut the body short for the server.
    EXPECT_EQ(requests[0].head, gameHeaders("POST /chat/talk.asp HTTP/1.1", "ASPSESSIONIDQQ=ABCDEF") +
                                    "Content-Length: " + std::to_string(gbk.size()) + "\r\n\r\n");
    EXPECT_EQ(requests[0].body, gbk);
}

TEST(Exchange, RequestTargetGetsLeadingSlashAndEscapedGbk) {
    GameFixture game(ok);
    // Each target is the path with one leading slash, added only where it is missing. Characters
    // outside ASCII become their GBK bytes in percent form (大家 is B4 F3 BC D2) and a space becomes
    // %20, while the query's own ?, & and = stay as they are. The "../" case shows that dot
    // segments are sent unresolved, so libcurl's usual path squashing must not take place.
    const struct {
        std::u16string path;
        std::string target;
    } cases[] = {
        {u"", "/"},
        {u"a.asp", "/a.asp"},
        {u"/b/c.asp?x=1&y=2", "/b/c.asp?x=1&y=2"},
        {u"chat/changeroom.asp?roomsn=3&chatroomname=大家", "/chat/changeroom.asp?roomsn=3&chatroomname=%B4%F3%BC%D2"},
        {u"x.asp?t=a b", "/x.asp?t=a%20b"},
        {u"../up.asp", "/../up.asp"},
    };
    for (const auto& c : cases) {
        std::u16string answer;
        ASSERT_TRUE(game.get(c.path, answer)) << toUtf8(c.path);
        // The cases run one after another on the same server, so the last recorded request belongs
        // to this case.
        EXPECT_EQ(game.server.requests().back().target(), c.target) << toUtf8(c.path);
    }
}

TEST(Exchange, AnswerIsDecodedJoinedAndCutAtNul) {
    // Line breaks vanish, also between two GBK characters, so "ab\r\ncd\r\n" reads "abcd". The NUL
    // case gives its length of 7 explicitly: built from the bare literal, the string would end at
    // the NUL and the cut would go untested. The 502 and 404 rows show that an error status is
    // still a successful exchange whose page reaches the caller.
    const struct {
        std::string status;
        std::string body;
        std::u16string answer;
    } cases[] = {
        {"200 OK", std::string("ab\r\ncd\r\n"), u"abcd"},
        {"200 OK", std::string("abc\0def", 7), u"abc"},
        {"200 OK", std::string("\xC4\xE3\xBA\xC3\r\n\xCA\xC0\xBD\xE7"), u"你好世界"},
        {"200 OK", std::string(), u""},
        {"502 Bad Gateway", "<html><h1>502 Bad Gateway</h1>\r\n</html>", u"<html><h1>502 Bad Gateway</h1></html>"},
        {"404 Not Found", "gone", u"gone"},
    };
    for (const auto& c : cases) {
        // A new server for every case, since the handler is fixed when the fixture is made. It
        // refers to c, which outlives the fixture within the iteration.
        GameFixture game([&](const RawRequest&) { return httpReply(c.body, c.status); });
        // Starting from old text proves that the answer is replaced and not appended to, which
        // matters most for the empty body.
        std::u16string answer = u"stale";
        EXPECT_TRUE(game.get(u"p.asp", answer)) << c.status;
        EXPECT_EQ(answer, c.answer) << c.status;
    }
}

TEST(Exchange, AnswerNotReadLeavesItEmpty) {
    GameFixture game([](const RawRequest&) { return httpReply("page"); });
    std::u16string answer = u"stale";
    // With readAnswer false the exchange still succeeds, but the page is not handed over and the
    // old text is cleared, so a caller cannot take an earlier answer for this one.
    EXPECT_TRUE(httpExchange(game.conn(), HttpVerb::Get, u"p.asp", u"", false, answer, u"", -1));
    EXPECT_EQ(answer, u"");
}

TEST(Exchange, ConnectionClosedMidBodyFails) {
    GameFixture game([](const RawRequest&) {
        Reply r;
        // 100 bytes are announced and 9 sent before the close. A partial page must count as a
        // failure, not as a short answer.
        r.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part";
        r.after = Reply::After::Close;
        return r;
    });
    std::u16string answer;
    EXPECT_FALSE(game.get(u"p.asp", answer));
}

TEST(Exchange, SilentServerFailsAfterReceiveTimeout) {
    SessionTimeouts timeouts;
    timeouts.receive = 400ms;
    timeouts.send = 400ms;
    // Not even a status line is sent, so the wait for the first byte of the answer is what runs
    // out.
    GameFixture game([](const RawRequest&) { return Reply{"", Reply::After::Silent}; }, timeouts);
    std::u16string answer;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(game.get(u"p.asp", answer));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The silence is measured on the same clock from a later moment (the request going out),
    // so this bound holds exactly.
    EXPECT_GE(elapsed, 400ms);
    EXPECT_LT(elapsed, 10s);  // far below the default 15 s: the shortened time-out was used
}

TEST(Exchange, SilentAfterHeadersFailsAfterReceiveTimeout) {
    SessionTimeouts timeouts;
    timeouts.receive = 400ms;
    GameFixture game(
        [](const RawRequest&) {
            // The headers and 4 of the 50 announced bytes arrive before the silence, so the
            // receive time-out has to apply in the middle of a body too, not just until the
            // headers are in.
            return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nhalf", Reply::After::Silent};
        },
        timeouts);
    std::u16string answer;
    EXPECT_FALSE(game.get(u"p.asp", answer));
}

TEST(Exchange, AnAnswerAnnouncedPastTheLimitFailsAtItsHeaders) {
    // The server then goes silent: only a refusal at the headers ends the exchange before the
    // receive time-out.
    SessionTimeouts timeouts;
    // Both time-outs lie well above the 30 s bound checked below, so neither of them can be what
    // ends the exchange in time.
    timeouts.receive = 60s;
    timeouts.wholeExchange = 120s;
    // The limit itself is already refused: an answer must announce fewer than kMaxAnswerBytes. The
    // last length does not fit in 32 bits, so a check that narrowed it would compare the wrong
    // number.
    for (const std::size_t length : {kMaxAnswerBytes, std::size_t{1} << 30, std::size_t{99999999999999}}) {
        GameFixture game(
            [&](const RawRequest&) {
                return Reply{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\nabc",
                             Reply::After::Silent};
            },
            timeouts);
        std::u16string answer;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(game.get(u"p.asp", answer)) << length;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << length;
    }
}

TEST(Exchange, UnreachablePortFails) {
    int error = -1;
    const auto connection = openGameConnection("127.0.0.1:" + std::to_string(closedPort()), error);
    // Opening succeeds with nothing listening on the port, because it makes no connection to the
    // game. The failure shows up only in the exchange.
    ASSERT_EQ(error, 0);
    ASSERT_TRUE(connection);
    std::u16string answer = u"stale";
    EXPECT_FALSE(httpExchange(*connection, HttpVerb::Get, u"p.asp", u"", true, answer, u"", -1));
    // A failed exchange clears the answer as well, so the old text does not survive it.
    EXPECT_EQ(answer, u"");
    connection->close();
}

TEST(Exchange, ConnectTimeOutIsTriedOnceMore) {
    // A listener whose accept queue is full drops new connection attempts, so each connect runs
    // into the connect time-out; two attempts take at least twice that.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the kernel picks a free one at bind and getsockname reads it back for
    // the clients below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::vector<int> fillers;
    // With a backlog of 0 a few connections that nobody accepts fill the queue. The sockets are
    // non-blocking because a connect that finds the queue full would otherwise hang the test
    // itself.
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(fd);
    }
    // The non-blocking connects return before their handshakes are done; the pause lets them take
    // their places in the queue before the timed exchange starts.
    std::this_thread::sleep_for(100ms);

    SessionTimeouts timeouts;
    // Two attempts of 300 ms make 600 ms, so with the allowance below at least 598 ms must pass. A
    // single attempt would end near 300 ms and fail that check.
    timeouts.connect = 300ms;
    int error = -1;
    const auto connection = openGameConnection("127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), error, timeouts);
    ASSERT_EQ(error, 0);
    ASSERT_TRUE(connection);
    std::u16string answer;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(httpExchange(*connection, HttpVerb::Get, u"p.asp", u"", true, answer, u"", -1));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // libcurl times the connect on its own clock in whole milliseconds and may end it up to a
    // millisecond early (599.94 ms was seen); allow that for each of the two attempts.
    EXPECT_GE(elapsed, 2 * timeouts.connect - 2 * 1ms);
    EXPECT_LT(elapsed, 10s);
    connection->close();
    for (const int fd : fillers) ::close(fd);
    ::close(listener);
}

TEST(Exchange, ClosedGateSendsNothing) {
    GameFixture game(ok);
    game.conn().setGateOpen(false);
    // Both outputs start with old text, because a refused request must clear the answer and the
    // captured cookie just as a sent one would.
    std::u16string answer = u"stale", captured = u"stale";
    EXPECT_FALSE(httpExchange(game.conn(), HttpVerb::Post, u"login.asp", u"name=a", true, answer, u"", 0, &captured));
    EXPECT_EQ(answer, u"");
    EXPECT_EQ(captured, u"");
    // The request holds a pointer to a string object, so the constant needs a named copy that
    // lives through the call.
    const std::u16string pawnPage = kPawnPage;
    // Set back to old text, as the first call emptied both and the second form of the call would
    // otherwise pass without clearing anything.
    answer = u"stale";
    captured = u"stale";
    EXPECT_FALSE(httpExchange(game.conn(), ExchangeRequest{.path = u"pawn.asp", .group = 0, .referer = &pawnPage},
                              &answer, &captured));
    EXPECT_EQ(answer, u"");
    EXPECT_EQ(captured, u"");
    // Proof that nothing went out, without waiting for nothing to happen: a connection made by the
    // shut requests would have reached the server before this one.
    game.conn().setGateOpen(true);
    ASSERT_TRUE(game.get(u"after.asp", answer));
    EXPECT_EQ(game.server.connectionsAccepted(), 1);
    const auto requests = game.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target(), "/after.asp");
}

TEST(Exchange, ClosedConnectionFails) {
    GameFixture game(ok);
    // The fixture's destructor closes the same connection again, so close() has to bear a second
    // call.
    game.conn().close();
    EXPECT_FALSE(game.conn().gateOpen());
    std::u16string answer;
    // get() checks just that the pointer is set, which it still is after close(), so the request
    // does reach the closed connection.
    EXPECT_FALSE(game.get(u"p.asp", answer));
    // Even a request that ignores the gate finds its session stopped.
    EXPECT_FALSE(httpLogoutGet(game.conn(), u"exit.asp", u"", kPawnPage));
    EXPECT_TRUE(game.server.requests().empty());
}

TEST(Exchange, LogoutGetIgnoresGateUsesDirectRouteAndDoesNotFollowRedirects) {
    // Proxies on and dead: only the direct route can reach the server.
    const std::vector<std::u16string> deadProxies = {u"127.0.0.1:" + fromUtf8(std::to_string(closedPort()))};
    // The answer is a redirect that would bring a second request if it were followed; the logout
    // counts as done on the 302 itself, and the count of one below shows that it stopped there.
    GameFixture game([](const RawRequest&) { return httpReply("moved", "302 Found", "Location: /elsewhere.asp\r\n"); },
                     {}, deadProxies, true);
    game.conn().setGateOpen(false);
    EXPECT_TRUE(httpLogoutGet(game.conn(), u"exit.asp", u"ASPSESSIONIDX=ABC", kPawnPage));
    const auto requests = game.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].head, gameHeaders("GET /exit.asp HTTP/1.1", "ASPSESSIONIDX=ABC",
                                            "http://game.tavrel.test/farm/dangpu.asp?x=1") +
                                    "\r\n");
}

TEST(Exchange, GivenRefererReplacesTheSiteRoot) {
    GameFixture game(ok);
    const std::u16string pawnPage = kPawnPage;
    std::u16string answer;
    // No verb is named in the request and it goes out as a GET. The referer appears whole, query
    // included, where the site root stands by default.
    ASSERT_TRUE(httpExchange(
        game.conn(), ExchangeRequest{.path = u"farm/dangpu.asp", .cookie = u"A=B", .referer = &pawnPage}, &answer));
    EXPECT_EQ(answer, u"ok");
    const auto requests = game.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(
        requests[0].head,
        gameHeaders("GET /farm/dangpu.asp HTTP/1.1", "A=B", "http://game.tavrel.test/farm/dangpu.asp?x=1") + "\r\n");
}

TEST(Exchange, PostFollowsRedirectAsGetAndCapturesCookie) {
    // The cookie comes with the 302 and not with the final page, so the capture has to look at the
    // headers of every answer on the way. Of the two cookies set, lang=zh is passed over and the
    // session cookie is kept without its path attribute.
    GameFixture game([](const RawRequest& r) {
        if (r.target() == "/login.asp")
            return httpReply("", "302 Object moved",
                             "Set-Cookie: lang=zh; path=/\r\nSet-Cookie: ASPSESSIONIDQAB=KLMNOP; path=/\r\n"
                             "Location: /main.asp\r\n");
        return httpReply("welcome\r\n");
    });
    std::u16string answer, captured;
    ASSERT_TRUE(
        httpExchange(game.conn(), HttpVerb::Post, u"login.asp", u"name=a&pass=b", true, answer, u"", -1, &captured));
    EXPECT_EQ(answer, u"welcome");
    EXPECT_EQ(captured, u"ASPSESSIONIDQAB=KLMNOP");
    const auto requests = game.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The POST turns into a GET with an empty body after the 302, so the login form is not sent a
    // second time to the new page.
    EXPECT_TRUE(requests[1].head.starts_with("GET /main.asp HTTP/1.1\r\n"));
    EXPECT_EQ(requests[1].body, "");
}

TEST(Exchange, FinalAnswerCookieWinsOverRedirectCookie) {
    GameFixture game([](const RawRequest& r) {
        if (r.target() == "/login.asp")
            return httpReply("", "302 Found", "Set-Cookie: FIRST=ONE; path=/\r\nLocation: /main.asp\r\n");
        return httpReply("in", "200 OK", "Set-Cookie: SECOND=TWO; path=/\r\n");
    });
    std::u16string answer, captured;
    ASSERT_TRUE(httpExchange(game.conn(), HttpVerb::Post, u"login.asp", u"x=1", true, answer, u"", -1, &captured));
    // One cookie is handed back, not a list: a later answer's match replaces FIRST=ONE from the
    // redirect.
    EXPECT_EQ(captured, u"SECOND=TWO");
}

TEST(Exchange, CookieCaptureOverTheWire) {
    // The cookies captured in these tests have capital letters alone in name and value. Lower-case
    // pairs are passed over, and TOKEN=ABC1 fails by the digit in its value, where SECOND=TWO
    // above passes. When nothing matches, the old text is cleared and the exchange still succeeds.
    const struct {
        std::string setCookies;
        std::u16string captured;
    } cases[] = {
        {"Set-Cookie: lang=zh-cn; path=/\r\nSet-Cookie: ASPSESSIONIDSSTR=GHJKLM; path=/\r\n",
         u"ASPSESSIONIDSSTR=GHJKLM"},
        {"Set-Cookie: sid=ab12cd; path=/\r\nSet-Cookie: user=x9; path=/\r\n", u""},
        {"Set-Cookie: TOKEN=ABC1; path=/\r\n", u""},
        {"", u""},
    };
    for (const auto& c : cases) {
        GameFixture game([&](const RawRequest&) { return httpReply("ok", "200 OK", c.setCookies); });
        std::u16string answer, captured = u"stale";
        ASSERT_TRUE(httpExchange(game.conn(), HttpVerb::Post, u"login.asp", u"x=1", true, answer, u"", -1, &captured));
        EXPECT_EQ(captured, c.captured) << c.setCookies;
    }
}

TEST(Exchange, ConcurrentCapturesNeverMix) {
    // Each thread logs in as its own user and must get back exactly its own cookie.
    GameFixture game([](const RawRequest& r) {
        // The cookie is made from the posted name: "name=AAA" gives ASPSESSIONIDAAA=AAAAAA. A
        // capture that strayed to another thread therefore shows whose it was.
        const std::string user = r.body.substr(r.body.find('=') + 1);
        return httpReply("ok", "200 OK", "Set-Cookie: ASPSESSIONID" + user + "=" + user + user + "; path=/\r\n");
    });
    constexpr int kThreads = 8, kRounds = 25;
    // The threads only count, and the checks come after the join, when the totals are final.
    std::atomic<int> mismatches{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Threads 0 to 7 become AAA to HHH. The letters must stay capitals for the cookie to
            // be captured, so this scheme holds for up to 26 threads.
            const std::string user(3, static_cast<char>('A' + t));
            for (int i = 0; i < kRounds; ++i) {
                std::u16string answer, captured;
                if (!httpExchange(game.conn(), HttpVerb::Post, u"login.asp", fromUtf8("name=" + user), true, answer,
                                  u"", t, &captured)) {
                    ++failures;
                    // A failed exchange has no cookie to compare, so it is not counted as a
                    // mismatch too.
                    continue;
                }
                if (captured != fromUtf8("ASPSESSIONID" + user + "=" + user + user)) ++mismatches;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(Exchange, KeepAliveReusesConnections) {
    GameFixture game(ok);
    for (int i = 0; i < 20; ++i) {
        std::u16string answer;
        ASSERT_TRUE(game.get(u"p.asp", answer));
    }
    // Twenty requests in a row share one connection, which holds only if each answer is read to
    // its end before the next request.
    EXPECT_EQ(game.server.connectionsAccepted(), 1);

    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                std::u16string answer;
                if (!game.get(u"p.asp", answer)) ++failures;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // The count runs on from the first part: 160 more requests from 8 threads may bring the total
    // to 8, so the connection left idle above must be used again.
    EXPECT_LE(game.server.connectionsAccepted(), 8);
}

TEST(Exchange, ServerClosingAfterEachAnswerStillWorks) {
    GameFixture game([](const RawRequest&) {
        // The header announces the close and the server then carries it out, so no connection can
        // be reused: five requests need five connections, and none may fail by being sent on a
        // dead one.
        Reply r = httpReply("bye", "200 OK", "Connection: close\r\n");
        r.after = Reply::After::Close;
        return r;
    });
    for (int i = 0; i < 5; ++i) {
        std::u16string answer;
        ASSERT_TRUE(game.get(u"p.asp", answer));
        EXPECT_EQ(answer, u"bye");
    }
    EXPECT_EQ(game.server.connectionsAccepted(), 5);
}

TEST(Exchange, OpenBuildsOneDirectPlusOnePerProxyEveryTime) {
    // useProxy is false, yet all three proxies get a route beside the direct one, which makes 4.
    // Valid indexes are 0 to 3; 4 and -1 give null instead of reading out of range.
    GameFixture game(ok, {}, {u"127.0.0.1:1", u"127.0.0.1:2", u"127.0.0.1:3"}, false);
    ASSERT_EQ(game.created, 0);
    EXPECT_EQ(game.conn().size(), 4u);
    EXPECT_EQ(game.conn().gameHost(), kGameHostBytes);
    EXPECT_NE(game.conn().route(3), nullptr);
    EXPECT_EQ(game.conn().route(4), nullptr);
    EXPECT_EQ(game.conn().route(-1), nullptr);
    // This copy keeps the old connection alive after reopen() replaces the fixture's pointer.
    // Without it the old object could be freed, its address could return for the new one, and the
    // exchange on it below would have nothing to use.
    const auto first = game.connection;
    game.reopen();
    ASSERT_EQ(game.created, 0);
    EXPECT_NE(game.connection, first);
    EXPECT_EQ(game.conn().size(), 4u);
    // The old run's connection is shut; the new one works.
    std::u16string answer;
    EXPECT_FALSE(httpExchange(*first, HttpVerb::Get, u"p.asp", u"", true, answer, u"", -1));
    EXPECT_TRUE(game.get(u"p.asp", answer));
}

TEST(Exchange, OpenWithoutGameHostFails) {
    // Starts at 0, the value for success, so the check below proves that the failed open reported
    // an error.
    int error = 0;
    EXPECT_EQ(GameConnection::open(GameConnectionSettings{}, error), nullptr);
    EXPECT_NE(error, 0);
}

TEST(Exchange, NewConnectionStartsWithTheGateClosed) {
    LoopbackServer server(ok);
    int error = -1;
    // Opened directly, because openGameConnection opens the gate and would hide the state under
    // test.
    const auto connection = GameConnection::open(
        GameConnectionSettings{.gameHost = kGameHost, .connectTo = parseConnectOverride(server.authority())}, error);
    ASSERT_TRUE(connection);
    EXPECT_FALSE(connection->gateOpen());
    std::u16string answer;
    EXPECT_FALSE(httpExchange(*connection, HttpVerb::Get, u"p.asp", u"", true, answer, u"", -1));
    connection->setGateOpen(true);
    EXPECT_TRUE(httpExchange(*connection, HttpVerb::Get, u"p.asp", u"", true, answer, u"", -1));
    // The first exchange was refused at the shut gate, so only the second one was read by the
    // server.
    EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace tavrel::test
