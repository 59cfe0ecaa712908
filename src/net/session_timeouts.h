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
};

}  // namespace tavrel
