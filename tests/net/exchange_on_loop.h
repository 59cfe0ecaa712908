#pragma once
// The exchange made as a coroutine on an event loop's multi handle, behind the blocking calls the
// exchange suite makes, so that the same suite checks both ways of making an exchange.
#include <future>
#include <memory>
#include <string>

#include "loop/cancellation.h"
#include "loop/event_loop.h"
#include "net/curl_multi.h"
#include "net/http_exchange.h"

namespace tavrel::test {

struct ExchangeLoop {
    EventLoop loop;
    CurlMulti* multi = new CurlMulti(loop);  // lives as long as the process: no exchange outlives it
    std::shared_ptr<Cancellation> never = std::make_shared<Cancellation>(loop);
    static ExchangeLoop& instance() {
        static ExchangeLoop one;
        return one;
    }
};

inline Task<void> exchangeOnLoop(GameConnection& connection, const ExchangeRequest& request, std::u16string* answer,
                                 std::u16string* capturedCookie, std::promise<bool>& done) {
    auto& shared = ExchangeLoop::instance();
    done.set_value(co_await httpExchange(connection, *shared.multi, *shared.never, request, answer, capturedCookie));
}

inline bool loopExchange(GameConnection& connection, const ExchangeRequest& request, std::u16string* answer,
                         std::u16string* capturedCookie = nullptr) {
    std::promise<bool> done;
    auto result = done.get_future();
    ExchangeLoop::instance().loop.spawn("exchange", exchangeOnLoop(connection, request, answer, capturedCookie, done));
    return result.get();
}

inline bool loopExchange(GameConnection& connection, HttpVerb verb, std::u16string_view path, std::u16string_view body,
                         bool readAnswer, std::u16string& answer, std::u16string_view cookie, int group,
                         std::u16string* capturedCookie = nullptr) {
    answer.clear();
    const ExchangeRequest request{.verb = verb, .path = path, .body = body, .cookie = cookie, .group = group};
    return loopExchange(connection, request, readAnswer ? &answer : nullptr, capturedCookie);
}

}  // namespace tavrel::test
