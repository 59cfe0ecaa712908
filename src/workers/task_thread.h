#pragma once
// A user task: its refresh and speak steps played round after round for the accounts that chose
// it, one log entry per round under the task's name.
#include "engine/engine_context.h"
#include "settings/records.h"

namespace tavrel {

// What a task thread starts with; the thread owns it.
struct TaskRunArgs {
    EngineContext* context = nullptr;
    RunToken token;
    CTask task;  // a copy taken when the run began
};

// Thread body: rounds while the run is current and engineRunning is 1. A logout ends it at its
// next token wait or pause.
void taskThread(const TaskRunArgs& args);

// Starts one task thread at normal priority (the userTask launcher).
void startTaskThread(EngineContext& context, const RunToken& token, const CTask& task);

}  // namespace tavrel
