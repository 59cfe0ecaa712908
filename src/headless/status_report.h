#pragma once
// What the status endpoint tells: a snapshot of the engine, as Prometheus text and as JSON.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/presence.h"

namespace tavrel {

class Engine;
struct CTavrelData;

struct StatusSnapshot {
    struct Account {
        std::size_t index = 0;  // in the whole list (shards keep the global index)
        std::string name;
        bool online = false;
        PresenceNumbers presence;
    };
    bool running = false;
    bool busy = false;  // starting, running or logging out
    std::int64_t takenAt = 0;  // Unix seconds
    std::vector<Account> accounts;
    std::uint64_t exchanges = 0;
    std::uint64_t failedExchanges = 0;
    std::array<std::uint64_t, kFailureKinds> failures{};
    PassHistogram passes;
    int engineThreads = 0;
    // Seconds since the run's last exchange that got an answer (since the run began before the
    // first); negative without a run.
    double lastSuccessAgeSeconds = -1;
};

// `globalIndex` gives each account's place in the whole list (empty: the list is whole). Never
// holds a password or a cookie.
StatusSnapshot takeSnapshot(const Engine& engine, const CTavrelData& root, const std::vector<std::size_t>& globalIndex);

// Prometheus text exposition format (version 0.0.4).
std::string metricsText(const StatusSnapshot& s);
// {"running": ..., "accounts": [{"index", "name", "state", "online_since", ...}]}.
std::string accountsJson(const StatusSnapshot& s);

}  // namespace tavrel
