#pragma once
// Changes of the account list while a run goes on (the headless runner's control channel). They
// are applied on the loop, between the steps of the passes: an added account gets a new row and
// logs in at the next login pass, changed settings are read by the passes at their next use (a
// job no account had yet gets its worker), and a held account (paused or removed) gets the exit
// request and is skipped by the login pass and the jobs. Nothing is applied once the run has
// ended.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "engine/engine_context.h"

namespace tavrel {

// The state cell of an account kept out of the run.
inline constexpr std::u16string_view kPausedText = u"已暂停";
inline constexpr std::u16string_view kRemovedText = u"已移除";

struct LiveResult {
    bool ok = false;
    std::size_t index = 0;  // the account's row
    std::string reason;  // why nothing changed
};

// Loop only.
LiveResult addLiveAccount(EngineContext& context, const CAcc& account);
LiveResult changeLiveAccount(EngineContext& context, std::size_t i, const CAcc& account);
// AccountHold::none lets a paused account back in (the next login pass logs it in); a removed
// account stays out for the rest of the run.
LiveResult holdLiveAccount(EngineContext& context, std::size_t i, AccountHold hold);

// The account leaves the run: the exit request when the game holds it (its cells and the 退出
// log line as the logout writes them), then its row says why it is out. Writes nothing once the
// run has ended: the logout takes the account from there. `account` is its runtime, pinned by
// the caller (a login step's may be one the list already let go of).
Task<void> leaveRun(EngineContext& context, RunToken token, std::size_t i, std::shared_ptr<AccountRuntime> account);

// Lets go of the removed accounts that nothing holds any more: their runtime, their settings and
// the latest texts of their rows (the view has had them). Loop only, not while holding the run
// scope; nothing once the run has ended.
void reclaimRemoved(EngineContext& context, const RunToken& token);

}  // namespace tavrel
