#pragma once
// Network half of the proxy dialog's 测试 button.
#include <cstdint>
#include <string>
#include <string_view>

#include "settings/proxy_pool.h"

namespace tavrel {

// A well-known public site on port 80, reached through the proxy under test.
inline constexpr std::string_view kProxyTestUrl = "http://www.baidu.com/";

// What a proxy that refuses our credentials (or wants some) is called in a test's status.
inline constexpr std::u16string_view kProxyCredentialsRefused = u"代理验证失败！";

struct ProxyTestResult {
    std::u16string text;  // "连接成功 …" with the time, or what stopped the test ("连接超时！", …)
    std::uint32_t color;  // 0xRRGGBB
    long elapsedMs;
    // Status code of the answer (0 when none came): the dialog grades any answer, but a 407
    // says the proxy wants other credentials.
    int status = 0;
};

// Fetches url through the proxy "address:port" and grades the time to the answer's headers.
ProxyTestResult proxyTest(std::u16string_view proxyText, std::string_view url = kProxyTestUrl);
// The same through a proxy of the pool (its protocol and credentials).
ProxyTestResult proxyTest(const ProxyEntry& proxy, std::string_view url = kProxyTestUrl);
// Why a test got no answer, as libcurl tells it (CurlResponse's error, proxyError and osError).
struct ProxyTestFailure {
    int error = 0;
    int proxyError = 0;
    int osError = 0;
};

// Status text and colour of a test after elapsedMs: an answer is graded by its time; without one
// the text names what stopped it (a time-out, a refused port, refused credentials, ...).
ProxyTestResult gradeProxyTest(bool answered, long elapsedMs, const ProxyTestFailure& failure);

}  // namespace tavrel
