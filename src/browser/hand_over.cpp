/*
 * Opens a chat room page in a newly started browser that already holds the account's cookies.
 * handOver() checks the request, starts the browser and lends its pipe to Steps, whose run() sends
 * the DevTools commands in an order that matters: attach, cookies, first load, window name,
 * reload. An empty text from run() means success, and the browser then passes to the caller;
 * otherwise it is ended here. Steps borrows the request, the limits and the pipe descriptors, so
 * all of them must outlive it.
 */
#include "browser/hand_over.h"

#include <optional>

#include "browser/command_line.h"
#include "browser/devtools_pipe.h"

namespace tavrel {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr char kWindowName[] = "jrzm";
constexpr auto kRetryGap = std::chrono::milliseconds(50);

std::string trim(std::string text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    std::size_t first = 0;
    while (first < text.size() && blank(text[first])) ++first;
    return text.substr(first);
}

// Only the text is lowered, so the prefix must be given in lower case.
bool asciiStartsWithNoCase(const std::string& text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// A host name as the cookie URL names it: no scheme, path, port, user or blank.
bool plainHost(const std::string& host) {
    if (host.empty()) return false;
    for (const char c : host) {
        if (c == '/' || c == ':' || c == '@' || c == '?' || c == '#' || c == '\\' ||
            static_cast<unsigned char>(c) <= ' ')
            return false;
    }
    return true;
}

std::string asciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A missing key, a value of another type and a non-object all give an empty text, so callers have
// one case to test.
std::string stringAt(const json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The steps of one run against a started browser; a text naming the failed step, or nullopt.
class Steps {
public:
    Steps(const HandOverRequest& request, const HandOverLimits& limits, BrowserProcess& browser, int cancelFd,
          Clock::time_point started)
        : request_(request),
          limits_(limits),
          pipe_(browser.toBrowser(), browser.fromBrowser(), cancelFd),
          started_(started) {}

    // Empty when the browser was handed the account; otherwise the failed step.
    std::string run() {
        std::string targetId;
        if (!findPage(targetId)) return "page";
        json attached;
        // With flatten the page's messages travel on the same pipe marked with a sessionId, which
        // is how DevToolsPipe tells them apart.
        if (!ok(pipe_.call("Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}}, {},
                           Clock::now() + limits_.document, &attached)))
            return "attach";
        session_ = stringAt(attached, "sessionId");
        if (session_.empty()) return "attach";
        // The load events that loaded() waits for are sent only once this is on.
        if (!ok(command("Page.enable", json::object()))) return "page events";

        // Set before the first load, so both loads of the chat room carry it. A chat room on
        // another host gets the same cookie there too, or the page shows the login instead.
        std::vector<std::string> hosts{request_.gameHost};
        // Compared without case, so the same host in other letters does not get the cookies twice.
        // A room host that is not plain is passed over, and the run goes on with the game host
        // alone.
        if (const std::string room = urlHost(request_.chatRoomPage);
            plainHost(room) && asciiLower(room) != asciiLower(request_.gameHost))
            hosts.push_back(room);
        for (const std::string& host : hosts) {
            // The port is left out because cookies do not depend on it.
            const std::string cookieUrl = "http://" + host + "/";
            for (const auto& [name, value] : cookiePairs(request_.cookie)) {
                json answer;
                if (!ok(command("Network.setCookie",
                                {{"name", name}, {"value", value}, {"url", cookieUrl}, {"path", "/"}}, &answer)))
                    return "cookie";
                // The browser can refuse a cookie in an answer that is not a protocol error.
                if (answer.is_object() && answer.contains("success") && answer["success"] == false) return "cookie";
            }
        }

        // One budget for both loads and the naming between them: if it were 10 s and the first
        // load took 7 s, at most 3 s would be left for the rest.
        const Clock::time_point loadsEnd = Clock::now() + limits_.loads;
        // A load event still queued from the starting page would otherwise end the wait below too
        // early.
        pipe_.forgetEvents();
        if (!ok(command("Page.navigate", {{"url", request_.chatRoomPage}}))) return "navigate";
        if (!loaded(loadsEnd)) return "navigate";

        // The name needs the loaded page's window and outlives a reload, so the second load runs
        // with it set.
        if (!nameWindow()) return "window name";

        // The first load's event must not count as the reload's.
        pipe_.forgetEvents();
        if (!ok(command("Page.reload", json::object()))) return "reload";
        if (!loaded(loadsEnd)) return "reload";
        if (!ok(command("Page.bringToFront", json::object()))) return "front";
        // Without the session the page sends no more events down the pipe.
        command("Target.detachFromTarget", {{"sessionId", session_}});
        // The detach's result is not looked at: the page is ready by then, so neither an error nor
        // a cancel at that point ends the browser.
        return {};
    }

    bool cancelled() const { return cancelled_; }

private:
    // The only place that records a cancel. A result that may be Cancelled has to pass through
    // here, or handOver() reports the run as failed.
    bool ok(PipeResult r) {
        if (r == PipeResult::Cancelled) cancelled_ = true;
        return r == PipeResult::Done;
    }

    PipeResult command(std::string_view method, const json& params, json* result = nullptr) {
        // The time for an answer starts anew with each command.
        return pipe_.call(method, params, session_, Clock::now() + limits_.answer, result);
    }

    // The page target of the new browser, asked for until it shows or the time is up.
    bool findPage(std::string& targetId) {
        // Counted from before the process was started, so a slow start uses up part of the time.
        const Clock::time_point deadline = started_ + limits_.startUp + limits_.findPage;
        while (true) {
            json targets;
            const PipeResult r = pipe_.call("Target.getTargets", json::object(), {}, deadline, &targets);
            // A refusal is treated like an empty list and asked again; a timeout, a closed pipe or
            // a cancel ends the search.
            if (r != PipeResult::Done && r != PipeResult::Refused) return ok(r);
            const json infos = targets.is_object() && targets.contains("targetInfos") ? targets["targetInfos"] : json();
            if (infos.is_array()) {
                for (const json& info : infos) {
                    if (stringAt(info, "type") == "page" && !stringAt(info, "targetId").empty()) {
                        targetId = stringAt(info, "targetId");
                        return true;
                    }
                }
            }
            if (Clock::now() >= deadline) return false;
            // Pausing on the pipe rather than sleeping lets a cancel or a closed pipe end the gap
            // early.
            if (!ok(pipe_.pause(std::min(deadline, Clock::now() + kRetryGap)))) return false;
        }
    }

    // A load that outlasts the shared budget is no failure; a closed pipe or a cancel is.
    bool loaded(Clock::time_point loadsEnd) {
        const PipeResult r = pipe_.awaitEvent("Page.loadEventFired", session_, loadsEnd);
        return r == PipeResult::Done || r == PipeResult::TimedOut ? true : ok(r);
    }

    // The name goes in as a call argument, never as script text.
    bool nameWindow() {
        // Evaluating "window" gives a handle to the object; the function is then called with that
        // object as its this.
        json window;
        if (!ok(command("Runtime.evaluate", {{"expression", "window"}}, &window))) return false;
        const std::string objectId = window.is_object() ? stringAt(window["result"], "objectId") : std::string();
        if (objectId.empty()) return false;
        json called;
        if (!ok(command("Runtime.callFunctionOn",
                        {{"objectId", objectId},
                         {"functionDeclaration", "function (name) { this.name = name; }"},
                         {"arguments", json::array({{{"value", kWindowName}}})}},
                        &called)))
            return false;
        // An exception in the page comes back as a normal answer with these details, so ok() alone
        // would miss it.
        return !(called.is_object() && called.contains("exceptionDetails"));
    }

    const HandOverRequest& request_;
    const HandOverLimits& limits_;
    DevToolsPipe pipe_;
    Clock::time_point started_;
    std::string session_;
    bool cancelled_ = false;
};

}  // namespace

std::vector<std::pair<std::string, std::string>> cookiePairs(const std::string& cookie) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    // Ends once start is past the size: the last piece sets end to the size, and start becomes one
    // more.
    while (start <= cookie.size()) {
        std::size_t end = cookie.find(';', start);
        if (end == std::string::npos) end = cookie.size();
        const std::string piece = cookie.substr(start, end - start);
        const std::size_t equals = piece.find('=');
        // Only the first equals sign divides. "a=1; b=2=3; c; =4" gives a with 1 and b with 2=3; c
        // has no equals sign and =4 has no name, so both are dropped.
        if (equals != std::string::npos) {
            std::string name = trim(piece.substr(0, equals));
            if (!name.empty()) pairs.emplace_back(std::move(name), trim(piece.substr(equals + 1)));
        }
        start = end + 1;
    }
    return pairs;
}

bool plainHttpUrl(const std::string& url) {
    constexpr std::string_view scheme = "http://";
    if (!asciiStartsWithNoCase(url, scheme)) return false;
    const std::size_t hostEnd = url.find_first_of("/?#", scheme.size());
    const std::string authority =
        url.substr(scheme.size(), hostEnd == std::string::npos ? std::string::npos : hostEnd - scheme.size());
    if (authority.empty() || authority.front() == ':') return false;
    for (const char c : url) {
        // The cast keeps bytes from 0x80 up, negative where char is signed, from being taken for
        // control characters.
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7f) return false;
    }
    return true;
}

std::string urlHost(const std::string& url) {
    constexpr std::string_view scheme = "http://";
    if (!asciiStartsWithNoCase(url, scheme)) return {};
    const std::size_t end = url.find_first_of("/?#", scheme.size());
    std::string authority =
        url.substr(scheme.size(), end == std::string::npos ? std::string::npos : end - scheme.size());
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    if (const std::size_t colon = authority.find(':'); colon != std::string::npos) authority.erase(colon);
    return authority;
}

HandOverResult handOver(const HandOverRequest& request, const HandOverLimits& limits, int cancelFd) {
    HandOverResult result;
    if (!plainHttpUrl(request.chatRoomPage)) {
        result.step = "chat room page";
        return result;
    }
    if (!plainHost(request.gameHost)) {
        result.step = "game host";
        return result;
    }
    // Up to here nothing has been started, so these early returns have nothing to end or remove.
    const std::optional<std::vector<std::string>> command = browserCommand(request.browserPath);
    if (!command) {
        result.step = "program";
        return result;
    }
    const Clock::time_point started = Clock::now();
    std::unique_ptr<BrowserProcess> browser = BrowserProcess::start(*command);
    if (!browser) {
        result.step = "start";
        return result;
    }
    Steps steps(request, limits, *browser, cancelFd, started);
    result.step = steps.run();
    if (result.step.empty()) {
        result.outcome = HandOverOutcome::Opened;
        // The pipe stays open inside the browser object; closing it would make a Chromium quit.
        result.browser = std::move(browser);
        return result;
    }
    result.outcome = steps.cancelled() ? HandOverOutcome::Cancelled : HandOverOutcome::Failed;
    // On a cancel the caller is waiting for this thread, so the browser gets no grace; after a
    // failure it has endGrace to quit by itself.
    browser->end(steps.cancelled() ? std::chrono::milliseconds(0) : limits.endGrace);
    return result;
}

}  // namespace tavrel
