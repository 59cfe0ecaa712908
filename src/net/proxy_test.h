#pragma once
// Network half of the proxy dialog's 测试 button.
#include <cstdint>
#include <string>
#include <string_view>

#include "settings/proxy_pool.h"

namespace tavrel {

// A well-known public site on port 80, reached through the proxy under test.
inline constexpr std::string_view kProxyTestUrl = "http://www.baidu.com/";

struct ProxyTestResult {
    std::u16string text;  // "连接成功 …" or "连接超时！" etc.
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
// Status text and colour for a test that connected (or not) after elapsedMs.
ProxyTestResult gradeProxyTest(bool connected, long elapsedMs);

}  // namespace tavrel
