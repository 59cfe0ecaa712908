#pragma once
// One farm pass of an account and kind: read the page, care, harvest or exchange, pawn, buy,
// plant, replant to the custom layout, use grow cards, report.
#include <cstddef>

#include "engine/engine_context.h"
#include "farm/farm_kind.h"

namespace tavrel {

// Replanting to the custom layout gives up after this many rounds even if every round still changes
// something. A round replants at most every plot once, so this is far more than a layout needs.
inline constexpr int kMaxReplantRounds = 100;

// One pass. A pass whose run has ended stops at its next step, writes the
// lines it gathered to the kind's log, and writes no cell and no lastResult.
Task<void> runFarmPass(EngineContext& context, RunToken token, std::size_t account, FarmKind kind);

}  // namespace tavrel
