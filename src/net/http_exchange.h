#pragma once
// One request to the game and its decoded answer, over the session of the account's group.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "settings/records.h"

namespace tavrel {

enum class HttpVerb { Get, Post };

extern const std::u16string_view kUserAgent;

struct SessionTimeouts {
    std::chrono::milliseconds connect{15000};
    int connectRetries = 1;
    std::chrono::milliseconds send{15000};
    std::chrono::milliseconds receive{15000};
};

// Creates the direct session and one per proxy (in list order) to gameHost, port 80, and
// stores them in root.sessions. Returns 0, or an error number for "初始化连接失败，错误代码%d！".
int createSessions(CTavrelData& root, const SessionTimeouts& timeouts = {});
// Releases the engine's reference to the sessions; exchanges under way keep theirs and fail.
void releaseSessions(CTavrelData& root);

int connectionIndexFor(const CTavrelData& root, int group);

bool httpExchange(CTavrelData& root, HttpVerb verb, std::u16string_view path, std::u16string_view body,
                  bool readAnswer, std::u16string& answer, std::u16string_view cookie, int group,
                  std::u16string* capturedCookie = nullptr);
bool httpGetWithPawnReferer(CTavrelData& root, std::u16string_view path, std::u16string_view body, bool readAnswer,
                            std::u16string& answer, std::u16string_view cookie, int group);
bool httpLogoutGet(CTavrelData& root, std::u16string_view path, std::u16string_view cookie);

// Network half of the proxy dialog's 测试 button.
struct ProxyTestResult {
    std::u16string text;   // "连接成功 …" or "连接超时！" etc.
    std::uint32_t color;   // 0xRRGGBB
    long elapsedMs;
};
ProxyTestResult proxyTest(std::u16string_view proxyText);
// Status text and colour for a test that connected (or not) after elapsedMs.
ProxyTestResult gradeProxyTest(bool connected, long elapsedMs);

}  // namespace tavrel
