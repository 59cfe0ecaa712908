#pragma once
// The walks' notes of presence: an account's login, drop and failures, counted for the account
// and for the run. Called while the step's report scope is held; nothing is noted for a step
// whose row went to a hold meanwhile (its answer speaks of a session the hold ended).
#include <string_view>

#include "engine/pass_context.h"

namespace tavrel {

inline void noteLogin(const AccountStep& step) {
    if (step.ownsRow()) step.runtime().presence.loggedIn();
}

inline void noteFailure(const AccountStep& step, RunState& run, FailureKind kind, std::u16string_view text,
                        std::u16string_view page, std::u16string_view answer = {}) {
    if (!step.ownsRow()) return;
    step.runtime().presence.failed(kind, text, page, answer);
    run.counters.failed(kind);
}

inline void noteDrop(const AccountStep& step, RunState& run, std::u16string_view text, std::u16string_view page,
                     std::u16string_view answer) {
    if (!step.ownsRow()) return;
    step.runtime().presence.dropped();
    noteFailure(step, run, FailureKind::Drop, text, page, answer);
}

}  // namespace tavrel
