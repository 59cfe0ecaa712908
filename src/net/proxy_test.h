#pragma once
// Network half of the proxy dialog's 测试 button.
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrel {

// A well-known public site on port 80, reached through the proxy under test.
inline constexpr std::string_view kProxyTestUrl = "http://www.baidu.com/";

struct ProxyTestResult {
    std::u16string text;  // "连接成功 …" or "连接超时！" etc.
    std::uint32_t color;  // 0xRRGGBB
    long elapsedMs;
};

// Fetches url through the proxy "address:port" and grades the time to the answer's headers.
ProxyTestResult proxyTest(std::u16string_view proxyText, std::string_view url = kProxyTestUrl);
// Status text and colour for a test that connected (or not) after elapsedMs.
ProxyTestResult gradeProxyTest(bool connected, long elapsedMs);

}  // namespace tavrel
