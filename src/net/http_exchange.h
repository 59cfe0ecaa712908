#pragma once
// One request to the game and its decoded answer, over the session of the account's group.
#include <chrono>
#include <string>
#include <string_view>

#include "net/game_connection.h"

namespace tavrel {

enum class HttpVerb { Get, Post };

// What one exchange sends. The referer defaults to the game's site root.
struct ExchangeRequest;
// The connection an exchange travels over: its own choice, else its group's.
int connectionIndexOf(const GameConnection& connection, const ExchangeRequest& request);

struct ExchangeRequest {
    HttpVerb verb = HttpVerb::Get;
    std::u16string_view path;  // relative to the game host, no leading slash
    std::u16string_view body;
    std::u16string_view cookie;
    int group = -1;
    const std::u16string* referer = nullptr;
    int connection = -1;  // the connection to travel over (0 direct, k proxy k); -1: the group's
};

// Why an exchange over a route got no answer.
struct ExchangeFault {
    // The route's address did not take it: refused, timed out before the request went out, the
    // name or the proxy missing, the proxy failing its handshake or asking for credentials (407).
    // A slow game is no unreachable address.
    bool unreachable = false;
    // No answer came within the time-outs, before or after the request went out.
    bool timedOut = false;
    std::string text;  // libcurl's words or the proxy's status line; empty after an answer
};

// True when the request went out and an answer came back; the answer (decoded, without CR/LF,
// cut at a NUL) is read only when `answer` is given. `capturedCookie` receives the session
// cookie set by the answer (empty when none, or on failure). Fails at once while the gate is shut.
bool httpExchange(GameConnection& connection, const ExchangeRequest& request, std::u16string* answer,
                  std::u16string* capturedCookie = nullptr);

// The same exchange as a coroutine over the loop's multi handle; it fails at once, writing
// nothing, when the run is cancelled.
// `fault`, when given, learns why it failed. A proxy's 407 is a failure, not the game's answer.
Task<bool> httpExchange(GameConnection& connection, CurlMulti& multi, Cancellation& cancel,
                        const ExchangeRequest& request, std::u16string* answer,
                        std::u16string* capturedCookie = nullptr, ExchangeFault* fault = nullptr);

// The short form the workers use.
bool httpExchange(GameConnection& connection, HttpVerb verb, std::u16string_view path, std::u16string_view body,
                  bool readAnswer, std::u16string& answer, std::u16string_view cookie, int group,
                  std::u16string* capturedCookie = nullptr);

// The logout's exit request: direct connection, no redirects followed, answer dropped, sent
// whatever the gate says (the logout shuts the gate first).
bool httpLogoutGet(GameConnection& connection, std::u16string_view path, std::u16string_view cookie,
                   const std::u16string& referer);
// How long the exit request waits for its answer once it has gone out whole: an HTTP proxy
// forwards a request after reading it and may drop one whose client has gone by then, while a
// game that takes the exit and never answers holds each exit this long at most.
inline constexpr std::chrono::milliseconds kExitAnswerWait{1000};

// The same on the loop's multi handle, over connection `connectionIndex` (the direct one unless
// told otherwise). It waits for the answer (read and dropped, so that its connection stays for
// the next request) within `deadline` (real time, connecting included), and at most
// kExitAnswerWait once the request has gone out. True when the request went out whole: its
// answer came (a proxy's 407 is none), or it had gone out whole when the wait ended. False when
// it could not go out whole in time, or `cancel` (the engine's end) cut it short; `fault`, when
// given, learns why.
Task<bool> httpLogoutGet(GameConnection& connection, CurlMulti& multi, Cancellation& cancel, std::u16string_view path,
                         std::u16string_view cookie, const std::u16string& referer, std::chrono::milliseconds deadline,
                         int connectionIndex = 0, ExchangeFault* fault = nullptr);

}  // namespace tavrel
