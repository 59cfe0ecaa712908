#include "engine/pass_context.h"

#include "loop/pause.h"

namespace tavrel {

Task<bool> PassContext::pause(std::chrono::milliseconds engineTime) const {
    if (!current()) co_return false;
    const bool slept = co_await tavrel::pause(engine_.clock, engineTime, run().cancel(), name_);
    co_return slept&& current();
}

Task<AsyncTokenHolder> PassContext::take(AsyncToken& token) const {
    if (!current()) co_return AsyncTokenHolder();
    AsyncTokenHolder held = co_await token.take(run().cancel());
    held.countIn(tokensHeld_);
    co_return held;
}

Task<bool> PassContext::backOff(int group) const {
    if (backoff_ == Backoff::none || holdsToken()) co_return true;
    const std::chrono::milliseconds wait = run().backoff(run().connectionOf(group)).pause();
    if (wait.count() <= 0) co_return true;
    co_return co_await pause(wait);
}

namespace {

void noteExchange(RunState& run, int group, bool ok) {
    run.counters.exchanged(ok);
    run.backoff(run.connectionOf(group)).record(ok);
}

}  // namespace

Task<bool> PassContext::exchange(const ExchangeRequest& request, std::u16string* answer,
                                 std::u16string* capturedCookie) const {
    const bool waited = co_await backOff(request.group);
    if (!waited) co_return false;
    RunState& run = *token_.state;
    const bool ok =
        co_await httpExchange(*run.connection, engine_.multi(), run.cancel(), request, answer, capturedCookie);
    noteExchange(run, request.group, ok);
    co_return ok;
}

Task<bool> PassContext::exchangeToTheEnd(const ExchangeRequest& request, std::u16string* capturedCookie) const {
    RunState& run = *token_.state;
    const bool ok =
        co_await httpExchange(*run.connection, engine_.multi(), engine_.shutdown(), request, nullptr, capturedCookie);
    noteExchange(run, request.group, ok);
    co_return ok;
}

Task<bool> AccountStep::send(HttpVerb verb, std::u16string_view path, std::u16string_view body) const {
    const std::u16string c = cookie();
    co_return co_await pass_.exchange({.verb = verb, .path = path, .body = body, .cookie = c, .group = group()},
                                      nullptr);
}

Task<AsyncTokenHolder> AccountStep::take(AsyncToken& token) const {
    const bool waited = co_await pass_.backOff(group());
    if (!waited) co_return AsyncTokenHolder();
    co_return co_await pass_.take(token);
}

Task<std::optional<std::u16string>> AccountStep::fetch(HttpVerb verb, std::u16string_view path,
                                                       std::u16string_view body, const std::u16string* referer) const {
    const std::u16string c = cookie();
    std::u16string answer;
    const ExchangeRequest request{
        .verb = verb, .path = path, .body = body, .cookie = c, .group = group(), .referer = referer};
    const bool ok = co_await pass_.exchange(request, &answer);
    if (!ok) co_return std::nullopt;
    co_return answer;
}

}  // namespace tavrel
