/*
 * Ties the waits and requests of a pass to the run it belongs to. A request goes from AccountStep
 * to PassContext, which turns it away while its connection is down, waits out the back-off, sends
 * it and books the outcome in noteExchange. That booking feeds the connection's health, which sets
 * the next back-off and decides when a probe pass starts. The token count and the list of
 * timed-out connections belong to the pass and are touched on the loop only.
 */
#include "engine/pass_context.h"

#include <algorithm>

#include "engine/connection_probe.h"
#include "loop/pause.h"

namespace tavrel {

Task<bool> PassContext::pause(std::chrono::milliseconds engineTime) const {
    if (!current()) co_return false;
    const bool slept = co_await tavrel::pause(engine_.clock, engineTime, run().cancel(), name_);
    // The run may end just as the pause runs out, so even a full pause counts only while the run
    // is current.
    co_return slept&& current();
}

Task<AsyncTokenHolder> PassContext::take(AsyncToken& token) const {
    if (!current()) co_return AsyncTokenHolder();
    AsyncTokenHolder held = co_await token.take(run().cancel());
    // Makes holdsToken() true while the token is held, which lets backOff pass exchanges under the
    // token without a wait.
    held.countIn(tokensHeld_);
    co_return held;
}

Task<bool> PassContext::backOff(int index) const {
    // True means go ahead, here without any wait; false comes only from a pause that the run's end
    // broke off.
    if (backoff_ == Backoff::none || holdsToken()) co_return true;
    const std::chrono::milliseconds wait = run().health(index).pause();
    if (wait.count() <= 0) co_return true;
    co_return co_await pause(wait);
}

void PassContext::noteExchange(int index, bool ok, const ExchangeFault& fault) const {
    RunState& run = *token_.state;
    // Counted before the check below, so an exchange cut short still shows among the run's failed
    // ones.
    run.counters.exchanged(ok);
    // Cut short by the run's end or the logout's closed gate: nothing learnt of the address.
    if (!ok && (run.cancel().cancelled() || !run.connection->gateOpen())) return;
    ConnectionHealth& health = run.health(index);
    if (ok) {
        health.answered();
        return;
    }
    if (fault.timedOut && !timedOutOn(index)) timedOut_.push_back(index);
    // failed() must run first, as it records the failure; startProbing() is asked only when
    // failed() returned true.
    if (health.failed(fault.unreachable, fault.text) && health.startProbing())
        engine_.spawnPass("probe", probeConnection(engine_, token_, index));
}

Task<bool> PassContext::exchange(const ExchangeRequest& request, std::u16string* answer,
                                 std::u16string* capturedCookie) const {
    RunState& run = *token_.state;
    const int index = connectionIndexOf(*run.connection, request);
    // A down connection carries nothing but its probe.
    if (run.health(index).down()) co_return false;
    const bool waited = co_await backOff(index);
    if (!waited) co_return false;
    // It may have gone down during the back-off.
    if (run.health(index).down()) co_return false;
    ExchangeFault fault;
    const bool ok =
        co_await httpExchange(*run.connection, engine_.multi(), run.cancel(), request, answer, capturedCookie, &fault);
    noteExchange(index, ok, fault);
    co_return ok;
}

// Passes the engine's shutdown where exchange() passes the run's cancel, and skips the back-off,
// so a post under way when the run ends can still deliver its cookie.
Task<bool> PassContext::exchangeToTheEnd(const ExchangeRequest& request, std::u16string* capturedCookie) const {
    RunState& run = *token_.state;
    const int index = connectionIndexOf(*run.connection, request);
    if (run.health(index).down()) co_return false;
    ExchangeFault fault;
    const bool ok = co_await httpExchange(*run.connection, engine_.multi(), engine_.shutdown(), request, nullptr,
                                          capturedCookie, &fault);
    noteExchange(index, ok, fault);
    co_return ok;
}

// Has no down() check, since a down connection is what it is for. A success reaches the
// connection's health through noteExchange, like that of an ordinary exchange.
Task<bool> PassContext::probe(int index) const {
    RunState& run = *token_.state;
    run.health(index).probed();
    ExchangeFault fault;
    const bool ok = co_await httpExchange(*run.connection, engine_.multi(), run.cancel(),
                                          {.path = u"", .connection = index}, nullptr, nullptr, &fault);
    noteExchange(index, ok, fault);
    co_return ok;
}

// An index stays listed for the life of the pass, even if a later exchange over it succeeds.
bool PassContext::timedOutOn(int index) const {
    return std::find(timedOut_.begin(), timedOut_.end(), index) != timedOut_.end();
}

bool AccountStep::skipOnDownLine() const {
    if (!pass_.run().health(connection()).down()) return false;
    // Comparing the cell first keeps the time of the first skip in the row. With the run ended
    // nothing is written, but the account is still skipped.
    if (const auto out = report(); out && pass_.rows().cell(row(), ids::kColumnLog) != kLineDownText)
        out.time().log(std::u16string(kLineDownText));
    return true;
}

// The path and body are views, so the caller's text must live until the task is done.
Task<bool> AccountStep::send(HttpVerb verb, std::u16string_view path, std::u16string_view body) const {
    const std::u16string c = cookie();
    co_return co_await pass_.exchange(
        {.verb = verb, .path = path, .body = body, .cookie = c, .group = group(), .connection = connection()}, nullptr);
}

Task<AsyncTokenHolder> AccountStep::take(AsyncToken& token) const {
    // Has to come before the take, because backOff returns at once when the pass holds a token.
    const bool waited = co_await pass_.backOff(connection());
    if (!waited) co_return AsyncTokenHolder();
    co_return co_await pass_.take(token);
}

Task<std::optional<std::u16string>> AccountStep::fetch(HttpVerb verb, std::u16string_view path,
                                                       std::u16string_view body, const std::u16string* referer) const {
    const std::u16string c = cookie();
    std::u16string answer;
    const ExchangeRequest request{.verb = verb,
                                  .path = path,
                                  .body = body,
                                  .cookie = c,
                                  .group = group(),
                                  .referer = referer,
                                  .connection = connection()};
    const bool ok = co_await pass_.exchange(request, &answer);
    // No value means a failed exchange; an answer with an empty body is still returned as a
    // string.
    if (!ok) co_return std::nullopt;
    co_return answer;
}

}  // namespace tavrel
