// The proxy test names what stopped it: a refused port, refused credentials and a time-out each
// have their own status, through the simulator's HTTP and SOCKS5 proxies as well as from
// libcurl's results alone.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "common/loopback_server.h"
#include "net/proxy_test.h"
#include "sim/sim_fixture.h"
#include "support/utf.h"

namespace tavrel::test {
namespace {

using sim::ProxyKind;
using sim::ProxyMode;

TEST(ProxyTestCause, EachFailureHasItsOwnTextInRed) {
    const struct {
        ProxyTestFailure failure;
        std::u16string text;
    } cases[] = {
        {{.error = CURLE_OPERATION_TIMEDOUT}, u"连接超时！"},
        {{.error = CURLE_COULDNT_CONNECT, .osError = ECONNREFUSED}, u"连接被拒绝！"},
        {{.error = CURLE_COULDNT_CONNECT, .osError = EHOSTUNREACH}, u"无法连接代理！"},
        {{.error = CURLE_COULDNT_RESOLVE_PROXY}, u"代理地址无法解析！"},
        {{.error = CURLE_COULDNT_RESOLVE_HOST}, u"网站地址无法解析！"},
        {{.error = CURLE_PROXY, .proxyError = CURLPX_USER_REJECTED}, u"代理验证失败！"},
        {{.error = CURLE_PROXY, .proxyError = CURLPX_NO_AUTH}, u"代理验证失败！"},
        {{.error = CURLE_PROXY, .proxyError = CURLPX_REPLY_CONNECTION_REFUSED}, u"代理无法连接网站！"},
        {{.error = CURLE_PROXY, .proxyError = CURLPX_REPLY_HOST_UNREACHABLE}, u"代理无法连接网站！"},
        {{.error = CURLE_PROXY, .proxyError = CURLPX_BAD_VERSION}, u"代理握手失败！"},
        {{.error = CURLE_GOT_NOTHING}, u"连接被断开！"},
        {{.error = CURLE_RECV_ERROR}, u"连接被断开！"},
        {{.error = CURLE_WEIRD_SERVER_REPLY}, u"连接失败！"},
    };
    for (const auto& c : cases) {
        const ProxyTestResult r = gradeProxyTest(false, 37, c.failure);
        EXPECT_EQ(toUtf8(r.text), toUtf8(c.text)) << c.failure.error << "/" << c.failure.proxyError;
        EXPECT_EQ(r.color, 0xEE0000u);
        EXPECT_EQ(r.elapsedMs, 37);
    }
}

class ProxyTestThroughSimulator : public sim::SimulatorTest {
protected:
    std::uint16_t proxy(const sim::ProxyOptions& options) {
        std::string error;
        const std::uint16_t p = sim().addProxy(options, 0, &error);
        EXPECT_NE(p, 0) << error;
        return p;
    }
    ProxyTestResult test(const std::string& line) {
        ProxyEntry e;
        std::string reason;
        EXPECT_TRUE(parseProxyLine(line, e, reason)) << line << ": " << reason;
        return proxyTest(e, sim::SimulatorTest::url(""));
    }
    static std::string at(int port) { return "127.0.0.1:" + std::to_string(port); }
};

TEST_F(ProxyTestThroughSimulator, ARefusedPortAndRefusedCredentialsAreNamedSo) {
    const std::uint16_t socks = proxy({.kind = ProxyKind::Socks5, .user = "u", .password = "right"});
    const std::uint16_t denying = proxy({.kind = ProxyKind::Socks5});
    ASSERT_TRUE(sim().setProxyMode(denying, ProxyMode::Deny));
    const std::uint16_t refusing = proxy({.kind = ProxyKind::Socks5});
    ASSERT_TRUE(sim().setProxyMode(refusing, ProxyMode::Refuse));
    const std::uint16_t http = proxy({.user = "u", .password = "right"});

    const struct {
        std::string line;
        std::u16string text;
        int status;
    } cases[] = {
        {"http://" + at(closedPort()), u"连接被拒绝！", 0},
        {"socks5h://" + at(refusing), u"连接被拒绝！", 0},
        {"socks5h://u:wrong@" + at(socks), u"代理验证失败！", 0},
        {"socks5h://" + at(socks), u"代理验证失败！", 0},  // it wants credentials, none are offered
        {"socks5h://" + at(denying), u"代理验证失败！", 0},
        // An HTTP proxy answers 407 itself: an answer, which the test grades by its time.
        {"http://u:wrong@" + at(http), u"连接成功 耗时：", 407},
        {"socks5h://u:right@" + at(socks), u"连接成功 耗时：", 200},
    };
    for (const auto& c : cases) {
        const ProxyTestResult r = test(c.line);
        EXPECT_TRUE(r.text.starts_with(c.text)) << c.line << ": " << toUtf8(r.text);
        EXPECT_EQ(r.status, c.status) << c.line;
    }
}

}  // namespace
}  // namespace tavrel::test
