#pragma once
// One hand-over of a logged-in account to a browser: start it, give the game host the account's
// cookie, show the chat room page, name the window "jrzm", reload, bring it to the front.
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "browser/browser_process.h"

namespace tavrel {

// UTF-8 texts, read when the command runs.
struct HandOverRequest {
    std::string browserPath;  // the command line that starts the browser ("" looks on PATH)
    std::string chatRoomPage;  // shown in the browser; http:// only
    std::string cookie;  // the account's cookie: name=value pairs separated by ';'
    std::string gameHost;  // the cookie goes to this host, and to the chat room's host when it differs
};

struct HandOverLimits {
    std::chrono::milliseconds startUp{300};  // the browser's own start
    std::chrono::milliseconds findPage{5000};  // after the start-up: its page must be there
    std::chrono::milliseconds document{1000};  // attaching to the page
    std::chrono::milliseconds loads{5000};  // both loads of the chat room page together
    std::chrono::milliseconds answer{5000};  // any other command
    std::chrono::milliseconds endGrace{2000};  // a browser being ended may tidy up this long
};

enum class HandOverOutcome { Opened, Failed, Cancelled };

struct HandOverResult {
    HandOverOutcome outcome = HandOverOutcome::Failed;
    std::string step;  // where a failed run stopped (for the log and tests)
    std::unique_ptr<BrowserProcess> browser;  // the running browser after Opened
};

// The name=value pairs of a cookie text; blank pieces and pieces without a name are left out.
std::vector<std::pair<std::string, std::string>> cookiePairs(const std::string& cookie);
// An http:// URL with a host.
bool plainHttpUrl(const std::string& url);
// The host of an http:// URL without user and port ("" for other URLs).
std::string urlHost(const std::string& url);

// Runs one hand-over on the calling thread. A run that fails or is cancelled (cancelFd became
// readable) ends its browser and removes the profile folder before it returns.
HandOverResult handOver(const HandOverRequest& request, const HandOverLimits& limits, int cancelFd);

}  // namespace tavrel
