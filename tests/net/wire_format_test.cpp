// Pure pieces of the exchange: user agent, connection choice, cookie capture, answer text,
// request target and the proxy test's grading.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "net/game_connection.h"
#include "net/proxy_test.h"
#include "net/wire_format.h"
#include "support/utf.h"

namespace tavrel {
namespace {

TEST(WireFormat, UserAgentIsTheFixedTextWithoutClosingParenthesis) {
    // The length, both ends and the absent parenthesis are pinned together: appending the ")" that
    // the text seems to lack fails three of these four checks.
    EXPECT_EQ(kUserAgent.size(), 168u);
    EXPECT_TRUE(kUserAgent.starts_with(u"Mozilla/4.0 (compatible; MSIE 7.0; "));
    EXPECT_TRUE(kUserAgent.ends_with(u".NET4.0E; InfoPath.2"));
    EXPECT_EQ(kUserAgent.find(u')'), std::u16string_view::npos);
}

TEST(WireFormat, ConnectionIndexFollowsGroupAndProxies) {
    // Without proxy use the index is 0. Otherwise it is group + 1, capped at the number of
    // proxies: group 5 with two proxies gives 6, capped to 2, group -1 gives 0, and with no
    // proxies every group listed ends at 0.
    const struct {
        int useProxy;
        int proxies;
        int group;
        int index;
    } cases[] = {
        {1, 2, -1, 0}, {1, 2, 0, 1}, {1, 2, 1, 2}, {1, 2, 5, 2},  {1, 3, 0, 1}, {1, 3, 1, 2},
        {1, 3, 2, 3},  {1, 3, 3, 3}, {1, 3, 7, 3}, {1, 1, -1, 0}, {1, 1, 0, 1}, {1, 1, 4, 1},
        {1, 0, -1, 0}, {1, 0, 0, 0}, {1, 0, 9, 0}, {0, 2, -1, 0}, {0, 2, 0, 0}, {0, 2, 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "useProxy " << c.useProxy << " proxies " << c.proxies << " group "
                                        << c.group);
        EXPECT_EQ(connectionIndexFor(c.useProxy != 0, c.proxies, c.group), c.index);
        // A connection with that many proxy sessions picks the same one (opening makes no contact).
        int error = -1;
        const auto connection = GameConnection::open(
            GameConnectionSettings{
                .gameHost = u"game.tavrel.test",
                .proxies = std::vector<std::u16string>(static_cast<std::size_t>(c.proxies), u"127.0.0.1:8080"),
                .useProxy = c.useProxy != 0},
            error);
        ASSERT_TRUE(connection) << error;
        EXPECT_EQ(connection->connectionIndexFor(c.group), c.index);
    }
}

TEST(WireFormat, CookieCaptureTakesFirstCapitalPairFollowedBySemicolon) {
    // A pair counts only when capital letters stand on both sides of the "=" and a ";" follows at
    // once: lang=zh is passed over, the digit spoils AB=CD1, and AB=CD at the end of a line has no
    // semicolon. With several header blocks a later match replaces an earlier one, but a later
    // block without a match leaves OLD=ONE in place.
    const struct {
        std::vector<std::string> blocks;
        std::u16string cookie;
    } cases[] = {
        {{"HTTP/1.1 200 OK\r\nSet-Cookie: lang=zh; path=/\r\nSet-Cookie: ASPSESSIONIDQS=ABCD; path=/\r\n\r\n"},
         u"ASPSESSIONIDQS=ABCD"},
        {{"HTTP/1.1 200 OK\r\nSet-Cookie: sid=ab12; path=/\r\nSet-Cookie: x9=Y; path=/\r\n\r\n"}, u""},
        {{"HTTP/1.1 200 OK\r\nSet-Cookie: AB=CD1; path=/\r\n\r\n"}, u""},
        {{"HTTP/1.1 200 OK\r\nSet-Cookie: XAB=CD; path=/; ZZ=YY;\r\n\r\n"}, u"XAB=CD"},
        {{"HTTP/1.1 200 OK\r\nSet-Cookie: AB=CD\r\n\r\n"}, u""},
        {{"HTTP/1.1 302 Found\r\nSet-Cookie: OLD=ONE;\r\n\r\n", "HTTP/1.1 200 OK\r\nSet-Cookie: NEW=TWO;\r\n\r\n"},
         u"NEW=TWO"},
        {{"HTTP/1.1 302 Found\r\nSet-Cookie: OLD=ONE;\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\n"}, u"OLD=ONE"},
        {{}, u""},
    };
    for (const auto& c : cases) EXPECT_EQ(captureSessionCookie(c.blocks), c.cookie) << toUtf8(c.cookie);
}

TEST(WireFormat, AnswerTextDropsLineBreaksAndStopsAtNul) {
    EXPECT_EQ(decodeAnswer(std::string("ab\r\ncd\r\n")), u"abcd");
    EXPECT_EQ(decodeAnswer(std::string("a\rb\nc")), u"abc");
    // The explicit length 5 carries the NUL and the "cd" behind it into the string. Built from the
    // literal alone, the string would already end at "ab" and the check would prove nothing.
    EXPECT_EQ(decodeAnswer(std::string("ab\0cd", 5)), u"ab");
    EXPECT_EQ(decodeAnswer(std::string("\xB4\xF3\xBC\xD2")), u"大家");
    EXPECT_EQ(decodeAnswer(""), u"");
}

TEST(WireFormat, RequestTargetEscapesOnlyWhatCannotStandInARequestLine) {
    EXPECT_EQ(requestTarget(u""), "/");
    EXPECT_EQ(requestTarget(u"/x.asp"), "/x.asp");
    // Existing "%", "+" and "#" pass unchanged, so a target that is already escaped is not escaped
    // twice.
    EXPECT_EQ(requestTarget(u"x.asp?a=%b4&b=+#"), "/x.asp?a=%b4&b=+#");
    // The text is turned into GBK first and then escaped byte by byte, two escapes for each of
    // these characters.
    EXPECT_EQ(requestTarget(u"大家"), "/%B4%F3%BC%D2");
    EXPECT_EQ(requestTarget(u"a b\tc"), "/a%20b%09c");
}

TEST(WireFormat, ProxyTestGrading) {
    // Each limit belongs to the faster grade: 100, 500 and 1000 ms still get the better word, one
    // millisecond more the next. The colour changes only once, above 500 ms, apart from the
    // failure's own.
    const struct {
        bool connected;
        long ms;
        std::u16string text;
        std::uint32_t color;
    } cases[] = {
        {true, 0, u"连接成功 耗时：0ms 速度：非常快", 0x006400},
        {true, 100, u"连接成功 耗时：100ms 速度：非常快", 0x006400},
        {true, 101, u"连接成功 耗时：101ms 速度：比较快", 0x006400},
        {true, 500, u"连接成功 耗时：500ms 速度：比较快", 0x006400},
        {true, 501, u"连接成功 耗时：501ms 速度：一般", 0x191970},
        {true, 1000, u"连接成功 耗时：1000ms 速度：一般", 0x191970},
        {true, 1001, u"连接成功 耗时：1001ms 速度：缓慢", 0x191970},
        {false, 12, u"连接超时！", 0xEE0000},
    };
    for (const auto& c : cases) {
        const ProxyTestResult r =
            gradeProxyTest(c.connected, c.ms, {.error = c.connected ? 0 : CURLE_OPERATION_TIMEDOUT});
        EXPECT_EQ(r.text, c.text) << c.ms;
        EXPECT_EQ(r.color, c.color) << c.ms;
        // The failed row keeps its 12 ms here although its text leaves the time out.
        EXPECT_EQ(r.elapsedMs, c.ms);
    }
}

}  // namespace
}  // namespace tavrel
