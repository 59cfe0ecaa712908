#pragma once
// A user task: its refresh and speak steps played round after round for the accounts that chose
// it, one log entry per round under the task's name.
#include "engine/engine_context.h"
#include "settings/records.h"

namespace tavrel {

// What a task pass starts with; the pass owns it.
struct TaskRunArgs {
    EngineContext* context = nullptr;
    RunToken token;
    CTask task;  // a copy taken when the run began
};

// Rounds while the run is current and engineRunning is 1. A logout ends it at its next token
// wait, exchange or pause.
Task<void> taskPass(TaskRunArgs args);

// Starts one task on the loop (the userTask launcher).
void startTaskPass(EngineContext& context, const RunToken& token, const CTask& task);

}  // namespace tavrel
