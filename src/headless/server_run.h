#pragma once
// What the runner adds for servers around an engine run: the shard's part of the account list,
// the status endpoint and the service manager's messages.
#include <cstddef>
#include <cstdio>
#include <memory>
#include <vector>

#include "headless/server_options.h"

namespace tavrel {

class ChangedRows;
class Engine;
class ServiceNotifier;
class StatusServer;
struct CTavrelData;

// Keeps in root only the accounts of the shard; returns their places in the whole list (empty
// when the options name no shard).
std::vector<std::size_t> keepShard(CTavrelData& root, const ServerOptions& options);

// The status endpoint's snapshot: the engine's numbers with the list's cells and colours;
// `removedRows` (ascending) are left out.
struct StatusSnapshot;
StatusSnapshot runnerSnapshot(Engine& engine, const CTavrelData& root, const std::vector<std::size_t>& globalIndex,
                              std::vector<std::size_t> removedRows = {});

class LiveFleet;

class ServerRun {
public:
    // `changes`: the rows the host took from the feed, for the live view (null: none).
    ServerRun(const ServerOptions& options, Engine& engine, const CTavrelData& root,
              std::vector<std::size_t> globalIndex, LiveFleet* fleet = nullptr, const ChangedRows* changes = nullptr);
    ~ServerRun();
    ServerRun(const ServerRun&) = delete;
    ServerRun& operator=(const ServerRun&) = delete;

    // Before the engine starts. Writes "status<TAB>ADDRESS:PORT" to out once the endpoint
    // listens; false with a reason on err when it cannot.
    bool start(std::FILE* out, std::FILE* err);
    // The logout begins.
    void stopping();

private:
    const ServerOptions& options_;
    Engine& engine_;
    const CTavrelData& root_;
    std::vector<std::size_t> globalIndex_;
    LiveFleet* fleet_;  // null: root never changes while the runner runs (and takes no changes)
    const ChangedRows* changes_;
    std::unique_ptr<StatusServer> status_;
    std::unique_ptr<ServiceNotifier> notifier_;
};

}  // namespace tavrel
