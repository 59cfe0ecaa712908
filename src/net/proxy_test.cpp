/*
 * Sends one request through a proxy and turns the outcome into a status text, a colour and a time.
 * Both proxyTest forms only fill in the route's proxy; testRoute sets the time-outs, runs the
 * request on a session of its own and measures it. gradeProxyTest then picks the text, from the
 * time when an answer came, else from libcurl's error codes by way of failureText. No state is
 * kept from one test to the next.
 */
#include "net/proxy_test.h"

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "codec/gbk.h"
#include "net/curl_session.h"
#include "net/game_connection.h"
#include "net/wire_format.h"

namespace tavrel {
namespace {

constexpr std::uint32_t kDarkGreen = 0x006400;  // RGB(0,100,0)
constexpr std::uint32_t kMidnightBlue = 0x191970;  // RGB(25,25,112)
constexpr std::uint32_t kRed = 0xEE0000;  // RGB(238,0,0)

// 85 and u"非常快" give "连接成功 耗时：85ms 速度：非常快". The digits are plain ASCII, so widening them one by
// one is enough.
std::u16string elapsedText(long ms, const char16_t* speed) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%ld", ms);
    std::u16string text = u"连接成功 耗时：";
    for (const char* p = digits; *p; ++p) text += static_cast<char16_t>(*p);
    text += u"ms 速度：";
    text += speed;
    return text;
}

// The proxy's handshake went wrong (SOCKS5): its credentials, its way to the site, or the rest.
std::u16string_view proxyFailureText(int proxyError) {
#if LIBCURL_VERSION_NUM >= 0x074900
    switch (proxyError) {
    case CURLPX_USER_REJECTED:
    case CURLPX_NO_AUTH: return kProxyCredentialsRefused;
    // In this group the proxy itself answered the handshake and reported that it could not, or
    // would not, reach the site.
    case CURLPX_REPLY_CONNECTION_REFUSED:
    case CURLPX_REPLY_GENERAL_SERVER_FAILURE:
    case CURLPX_REPLY_HOST_UNREACHABLE:
    case CURLPX_REPLY_NETWORK_UNREACHABLE:
    case CURLPX_REPLY_NOT_ALLOWED:
    case CURLPX_REPLY_TTL_EXPIRED: return u"代理无法连接网站！";
    case CURLPX_RESOLVE_HOST: return u"网站地址无法解析！";
    default: break;
    }
#else
    (void)proxyError;
#endif
    return u"代理握手失败！";
}

std::u16string_view failureText(const ProxyTestFailure& failure) {
    switch (failure.error) {
    case CURLE_OPERATION_TIMEDOUT: return u"连接超时！";
    // The system's error number separates a refused port (ECONNREFUSED) from other failed
    // connects, such as a host with no route to it.
    case CURLE_COULDNT_CONNECT: return failure.osError == ECONNREFUSED ? u"连接被拒绝！" : u"无法连接代理！";
    case CURLE_COULDNT_RESOLVE_PROXY: return u"代理地址无法解析！";
    case CURLE_COULDNT_RESOLVE_HOST: return u"网站地址无法解析！";
#if LIBCURL_VERSION_NUM >= 0x074900
    case CURLE_PROXY: return proxyFailureText(failure.proxyError);
#endif
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return u"连接被断开！";
    default: return u"连接失败！";
    }
}

// The test over a route whose proxy is set.
ProxyTestResult testRoute(CurlRoute route, std::string_view url) {
    route.timeouts.connect = std::chrono::milliseconds(6000);
    route.timeouts.connectRetries = 1;
    route.timeouts.send = std::chrono::milliseconds(6000);
    route.timeouts.receive = std::chrono::milliseconds(6000);
    HttpSession session(std::move(route));

    // request.headers points into this list, so the list has to live until perform has returned.
    const HeaderList headers = proxyTestHeaders();
    CurlRequest request;
    request.url = std::string(url);
    request.headers = headers.get();
    // A redirect already counts as the answer; following it would add a second fetch to the
    // measured time.
    request.followRedirects = false;
    request.keepBody = false;
    // Timed to the answer's headers, the point where the request counts as sent and answered.
    request.stopAfterHeaders = true;

    CurlResponse response;
    // Connecting and the proxy's handshake fall inside the measured time, not just the wait for
    // the answer.
    const auto start = std::chrono::steady_clock::now();
    const bool ok = session.perform(request, response);
    const long t = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    session.close();
    ProxyTestResult result = gradeProxyTest(
        ok, t, {.error = response.error, .proxyError = response.proxyError, .osError = response.osError});
    if (ok && !response.headerBlocks.empty()) {
        const std::string& block = response.headerBlocks.back();
        // In "HTTP/1.1 407 ..." the number starts after the first space and atoi stops at the next
        // one, giving 407. A block without a space leaves the status at 0.
        if (const std::size_t space = block.find(' '); space != std::string::npos)
            result.status = std::atoi(block.c_str() + space + 1);
    }
    return result;
}

}  // namespace

ProxyTestResult proxyTest(std::u16string_view proxyText, std::string_view url) {
    CurlRoute route;
    route.proxy = toGbk(proxyText);
    return testRoute(std::move(route), url);
}

ProxyTestResult proxyTest(const ProxyEntry& proxy, std::string_view url) {
    CurlRoute route;
    setProxy(route, proxy);
    return testRoute(std::move(route), url);
}

// The limits are inclusive: 100 ms is still 非常快, 101 is 比较快, 1000 is 一般 and 1001 is 缓慢. The status
// stays 0 here; testRoute fills it in afterwards.
ProxyTestResult gradeProxyTest(bool answered, long t, const ProxyTestFailure& failure) {
    if (!answered) return {std::u16string(failureText(failure)), kRed, t};
    if (t <= 100) return {elapsedText(t, u"非常快"), kDarkGreen, t};
    if (t <= 500) return {elapsedText(t, u"比较快"), kDarkGreen, t};
    if (t <= 1000) return {elapsedText(t, u"一般"), kMidnightBlue, t};
    return {elapsedText(t, u"缓慢"), kMidnightBlue, t};
}

}  // namespace tavrel
