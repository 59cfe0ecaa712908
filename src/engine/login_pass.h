#pragma once
// The login-and-presence pass: a presence walk (save points, drop detection, self-rescue and
// revive), a login walk for every offline account, then the pass end.
#include <cstddef>
#include <vector>

#include "engine/pass_context.h"
#include "engine/pass_log.h"
#include "engine/worker_launch.h"
#include "settings/records.h"
#include "text/pattern.h"

namespace tavrel {

// Pass-local data, one set per pass.
struct PassState {
    PassLog log;
    std::vector<CTask> collectedTasks;  // distinct user tasks chosen by the accounts, first met first
    JobFlags anyTaskFlags{};  // built-in task k chosen by some account
    bool discoveryRan = false;  // this pass ran the job page discovery
    // The room link pattern of the last room looked up: accounts mostly share a room, and the
    // pattern is then compiled once per pass instead of once per account.
    std::u16string roomLinkRoom;
    Pattern roomLink;
};

// Starts one pass of the run `token` on the engine's loop, holding the pass slot it was given.
void startLoginPass(EngineContext& context, const RunToken& token, PassSlot slot);

// One pass of the run `token`. A pass whose run has ended stops at its next step, writes its
// log and takes no first-pass branch. It gives its slot back once its walks are over.
Task<void> runLoginPass(EngineContext& context, RunToken token, PassSlot slot);

// The first pass's collection of account i's jobs (step of the presence walk; more than once
// changes nothing).
void collectJobs(const PassContext& pass, std::size_t i, PassState& state);
// Presence walk for account i. False when the run has ended.
Task<bool> presenceStep(const PassContext& pass, std::size_t i, PassState& state);
// Login walk for account i (does nothing for an online account). False when the run has ended.
Task<bool> loginStep(const PassContext& pass, std::size_t i, PassState& state);
// A later pass looks again for the job pages the discovery could not read (once a pass, with an
// account online, a few times a run). False when the run has ended.
Task<bool> discoverMissing(const PassContext& pass, PassState& state);

// Pass end: the log, and for the first pass of a run the timers and the workers.
Task<void> endPass(const PassContext& pass, PassState& state);

// "name=" + urlEncode(name) + "&pass=" + urlEncode(password).
std::u16string loginBody(const CAcc& account);

inline bool contains(const std::u16string& text, std::u16string_view part) {
    return text.find(part) != std::u16string::npos;
}

}  // namespace tavrel
