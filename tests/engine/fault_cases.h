#pragma once
// The server faults of the fault tables, as the simulator plays them on one step's answers, and
// the session time-outs under which each of them ends within a fraction of a second.
#include <string>

#include "engine_fixture.h"
#include "net/curl_session.h"

namespace tavrel::test {

enum class FaultCase {
    Trickle,  // the answer comes one byte at a time, never silent for the receive time-out
    OverSize,  // padding in front of the page past the answer cap
    CloseMidAnswer,  // half the announced body, then the socket closes
    BadGateway,  // a proxy's 502 page instead of the game's
    Garbage,  // bytes that are no HTTP answer, then close
};

inline std::string faultName(FaultCase fault) {
    switch (fault) {
    case FaultCase::Trickle: return "Trickle";
    case FaultCase::OverSize: return "OverSize";
    case FaultCase::CloseMidAnswer: return "CloseMidAnswer";
    case FaultCase::BadGateway: return "BadGateway";
    case FaultCase::Garbage: return "Garbage";
    }
    return "Unknown";
}

// The fault for the requests of one account ("" any) whose decoded body contains bodyContains.
inline sim::Fault simFault(FaultCase fault, const std::string& account, const std::string& bodyContains = "") {
    sim::Fault f{.account = account, .bodyContains = bodyContains};
    switch (fault) {
    case FaultCase::Trickle:
        f.kind = sim::FaultKind::Trickle;
        f.trickleEvery = 20ms;
        break;
    case FaultCase::OverSize:
        f.kind = sim::FaultKind::HugeBody;
        f.hugeBytes = kMaxAnswerBytes + 1;
        break;
    case FaultCase::CloseMidAnswer: f.kind = sim::FaultKind::CloseMidAnswer; break;
    case FaultCase::BadGateway: f.kind = sim::FaultKind::BadGateway; break;
    case FaultCase::Garbage: f.kind = sim::FaultKind::Garbage; break;
    }
    return f;
}

// A trickle only ends at the whole-exchange deadline: short enough here for a fast table, long
// enough for any loopback answer on a loaded machine. The other faults keep the deadline, so an
// over-size answer fails on its size.
inline void shortenForFault(SessionTimeouts& timeouts, FaultCase fault) {
    if (fault == FaultCase::Trickle) timeouts.wholeExchange = 500ms;
}

}  // namespace tavrel::test
