#pragma once
// Time-outs of one HTTP session, as the game client sets them (tests shorten them). Real time:
// network time-outs are never scaled with the engine clock.
#include <chrono>

namespace tavrel {

struct SessionTimeouts {
    std::chrono::milliseconds connect{15000};
    int connectRetries = 1;
    std::chrono::milliseconds send{15000};
    std::chrono::milliseconds receive{15000};
    // The whole exchange, from the request to the answer's last byte, retries and redirects
    // included. The send and receive time-outs only count silence, so a server that trickles a
    // byte now and then would otherwise hold an account, and the pass it is in, for ever. Game
    // pages take well under a second; a minute leaves room for a slow proxy.
    std::chrono::milliseconds wholeExchange{60000};
};

}  // namespace tavrel
