/*
 * Sends an account's logout request and records in the health of the connection that carried it
 * whether it went out.
 */
#include "engine/account_exit.h"

#include "engine/address_walks.h"
#include "net/http_exchange.h"

namespace tavrel {

Task<ExitOutcome> sendExit(EngineContext& context, RunState& run, std::size_t i, std::chrono::milliseconds deadline) {
    const int via = exitConnection(run.plan().choices.walksPerAddress, run, i);
    const std::u16string cookie = run.account(i).cookie.get();
    ExchangeFault fault;
    const bool sent = co_await httpLogoutGet(*run.connection, context.multi(), context.shutdown(), u"exit.asp", cookie,
                                             run.plan().flowerPig.pawnPage, deadline, via, &fault);
    // Cut short by the engine's end: nothing learnt of the address.
    if (!context.shutdown().cancelled()) {
        // Health is taken from the same index the request used, which is 0 unless walks run per
        // address.
        ConnectionHealth& health = run.health(via);
        if (sent)
            health.answered();
        else
            health.failed(fault.unreachable, fault.text);
    }
    // The text is moved only now, after the health record has read it.
    co_return ExitOutcome{.sent = sent, .fault = std::move(fault.text)};
}

}  // namespace tavrel
