#pragma once
// The messages of the status endpoint's live view (GET /live, a WebSocket). First the whole view,
// the JSON of /accounts.json; then deltas: the rows whose cells or colour changed since the
// client's last message (as the change feed marked them, each row once however often it
// changed), with the engine state, the connections and the totals resent whole:
//
//   {"snapshot": {...as /accounts.json...}, "totals": {"tavrel_accounts": 8, ...}}
//   {"delta": {"running": ..., "time": ..., "connections": [...], "accounts": [changed rows]},
//    "totals": {...}}
//
// The totals are the /metrics values the dashboard shows, by their metric names. A client that
// fell far behind, or whose rows all changed their state text (the engine started or stopped),
// gets a snapshot again instead of a delta; so does one whose list lost rows (accounts removed).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "headless/status_report.h"

namespace tavrel {

class ChangedRows;

// Where one client stands.
struct LiveCursor {
    bool fresh = true;  // nothing sent yet: the next message is a snapshot
    std::uint64_t version = 0;  // the change point its last message covered
    std::size_t rows = 0;  // rows of the list that message knew, removed ones included
    std::size_t removed = 0;  // of them removed
    bool busy = false;
    std::string quiet;  // its engine state, connections and totals, resent only when they change
    std::chrono::steady_clock::time_point sent{};
};

// The engine state, connections and totals alone go out at most this often.
inline constexpr std::chrono::seconds kLiveQuietPeriod{3};

// One round of messages: the snapshot is taken at most once, and each message is built once for
// all clients that stand at the same point.
class LiveRound {
public:
    LiveRound(const std::function<StatusSnapshot()>& snapshot, const ChangedRows& changes,
              std::chrono::steady_clock::time_point now);
    // The message for a client at `cursor` (null: nothing new for it now); moves the cursor past it.
    std::shared_ptr<const std::string> next(LiveCursor& cursor);

private:
    const StatusSnapshot& taken();
    std::shared_ptr<const std::string> whole();
    // The places in the snapshot's accounts of the rows to send the client.
    std::vector<std::size_t> placesFor(const LiveCursor& cursor);

    const std::function<StatusSnapshot()>& snapshot_;
    const ChangedRows& changes_;
    const std::chrono::steady_clock::time_point now_;
    const std::uint64_t version_;  // read before the snapshot: a later change is sent again next round
    std::optional<StatusSnapshot> taken_;
    std::string quiet_, totals_;
    std::shared_ptr<const std::string> whole_;
    std::map<std::pair<std::uint64_t, std::size_t>, std::shared_ptr<const std::string>> deltas_;
};

// {"tavrel_accounts": N, "tavrel_accounts_online": N, ...}: the /metrics values the dashboard shows.
std::string liveTotalsJson(const StatusSnapshot& s);

}  // namespace tavrel
