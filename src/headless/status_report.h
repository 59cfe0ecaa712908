#pragma once
// What the status endpoint tells: a snapshot of the engine, as Prometheus text and as JSON.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/presence.h"
#include "support/clock.h"

namespace tavrel {

class Engine;
struct CTavrelData;

struct StatusSnapshot {
    struct Account {
        std::size_t index = 0;  // in the whole list (shards keep the global index)
        std::string name;
        bool online = false;
        PresenceNumbers presence;
        std::string operationTime;  // the 操作时间 and 操作日志 cells as the list shows them
        std::string operationLog;
        std::int64_t color = -1;  // 0xRRGGBB of the row; -1: never set
    };
    // One per connection of the run: 0 direct, k proxy k.
    struct Connection {
        int index = 0;
        std::string name;  // "direct", or the proxy without its password
        bool down = false;
        std::uint64_t answered = 0, failed = 0, probes = 0, downs = 0;
        std::string lastError;  // libcurl's words or the proxy's status line
    };
    bool running = false;
    bool busy = false;  // starting, running or logging out
    // Rows of the list removed while the runner ran, ascending: neither listed in `accounts` nor
    // counted (the list's rows are `accounts` in order, with these left out between them).
    std::vector<std::size_t> removedRows;
    std::int64_t takenAt = 0;  // Unix seconds
    std::vector<Account> accounts;
    std::vector<Connection> connections;  // empty without a run
    // The runner choices in force (the run's, or those the next start takes).
    bool walksPerAddress = false;
    bool failover = false;
    std::uint64_t exchanges = 0;
    std::uint64_t failedExchanges = 0;
    std::array<std::uint64_t, kFailureKinds> failures{};
    PassHistogram passes;
    int engineThreads = 0;
    int enginePasses = 0;
    EngineClock::Lateness pauseLateness{};
    std::uint64_t farmPassesSkipped = 0;
    // Seconds since the run's last exchange that got an answer (since the run began before the
    // first); negative without a run.
    double lastSuccessAgeSeconds = -1;
    // Live changes the runner applied, by command, and those it refused (shown only by a runner
    // with a control channel).
    bool liveChannel = false;
    std::vector<std::pair<std::string, std::uint64_t>> liveChanges;
    std::uint64_t liveChangesRefused = 0;
};

// `globalIndex` gives each account's place in the whole list (empty: the list is whole);
// `removedRows` (ascending) are left out. Never holds a password or a cookie.
StatusSnapshot takeSnapshot(const Engine& engine, const CTavrelData& root, const std::vector<std::size_t>& globalIndex,
                            std::vector<std::size_t> removedRows = {});

// Prometheus text exposition format (version 0.0.4).
std::string metricsText(const StatusSnapshot& s);
// {"running": ..., "walks_per_address": ..., "failover": ..., "connections": [{"index", "name", "state", ...}],
// "accounts": [{"index", "name", "state", "online_since", ...}]}. Every text is
// valid JSON whatever bytes it held (U+FFFD for what is not UTF-8; control characters, U+2028
// and U+2029 escaped).
std::string accountsJson(const StatusSnapshot& s);
// One line per connection of the run under a head line: name, state, exchanges ok and failed,
// the last error ("-" for none); a line saying there is no run when there is none.
std::string connectionsText(const StatusSnapshot& s);
// A failure's answer is listed up to this many UTF-16 code units.
inline constexpr std::size_t kListedAnswerLimit = 100;

// Appends text as a JSON string literal, as accountsJson writes it.
void appendJsonString(std::string& out, std::string_view utf8);

}  // namespace tavrel
