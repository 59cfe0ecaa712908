#pragma once
// The runner's side of live changes: what a control request asks of a running fleet, applied by
// the runner as the folder's one writer. Each change is checked whole, written to the settings
// file the safe way, then handed to the engine; it is said on the output (a message line), in
// the folder's control log (who asked, what changed, never a password) and counted for /metrics.
//
// Rows never renumber while the engine runs: a removed account keeps its row (marked as removed)
// and its place here until the runner ends, but no longer goes into the settings file, the
// status endpoint's list or its counts.
//
// Two locks: one change at a time holds the change lock throughout (its saves and its round
// trips to the engine's loop); what the status endpoint reads is copied or updated under the
// view lock, held only for that, so a snapshot never waits for a change.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "headless/control_socket.h"
#include "settings/records.h"

namespace tavrel {

class Engine;
struct StatusSnapshot;

class LiveFleet {
public:
    // Every live change, a line each, in the runner's folder.
    static constexpr const char* kLogFileName = "tavrel-control.log";

    // root's accounts are the engine's rows; `globalIndex` as the engine's (empty: the whole list).
    LiveFleet(CTavrelData& root, std::filesystem::path folder);
    LiveFleet(const LiveFleet&) = delete;
    LiveFleet& operator=(const LiveFleet&) = delete;

    // Reads the paused file (headless/paused_names.h) once, before the engine starts. False with
    // one line when it cannot be read: the runner does not start.
    bool loadPaused(std::string& error);
    // The rows of root's accounts that the paused file names (for the engine's start).
    std::vector<std::size_t> pausedRows() const;

    // The engine the changes go to, set once it is made; null again before it goes.
    void attach(Engine* engine);
    // The logout is about to begin: a change under way is finished first, every later one is
    // refused (nothing saved); status and export still answer.
    void close();

    // Serves one control request (on the control channel's thread).
    ControlReply handle(const ControlRequest& request, const ControlPeer& peer);
    // The same for any asker; `who` names it in the log and the message line (e.g. "uid 1000 pid
    // 42", "dashboard 127.0.0.1:50312").
    ControlReply handle(const ControlRequest& request, const std::string& who);

    // The status endpoint's view of the fleet, with the live change counts, without the removed
    // accounts; waits for no change.
    StatusSnapshot snapshot(const std::vector<std::size_t>& globalIndex) const;

    // Writes the settings file without the removed accounts (the runner's last save).
    SettingsSave save() const;

private:
    ControlReply importRows(const std::string& csv, std::string& said);
    ControlReply removeNames(const std::vector<std::string>& names, std::string& said);
    ControlReply pauseNames(const std::vector<std::string>& names, bool pause, std::string& said);
    ControlReply statusText(bool json) const;
    ControlReply connections() const;
    ControlReply exportCsv(bool withPasswords) const;

    // Rows of root's accounts that are not removed.
    std::vector<std::size_t> liveRows(const std::vector<bool>& removed) const;
    // root as the settings file holds it: the accounts not removed only.
    void copyLive(CTavrelData& to, const std::vector<bool>& removed) const;
    // The row of a live account of that name; false when there is none.
    bool findLive(const std::string& name, std::size_t& row) const;
    bool writePaused(std::string& error) const;
    void record(const std::string& who, const std::string& command, const std::string& said);
    StatusSnapshot snapshotLocked(const std::vector<std::size_t>& globalIndex) const;

    CTavrelData& root_;
    const std::filesystem::path folder_;
    // One change at a time, held throughout it; guards closed_ and paused_.
    mutable std::mutex changeMutex_;
    // root_'s accounts, removed_, counts_, refused_ and engine_ are written holding both locks
    // and read holding either.
    mutable std::mutex mutex_;
    Engine* engine_ = nullptr;
    bool closed_ = false;
    std::vector<bool> removed_;  // by row
    std::set<std::string> paused_;  // names (UTF-8)
    std::map<std::string, std::uint64_t> counts_;  // applied changes by command
    std::uint64_t refused_ = 0;
};

}  // namespace tavrel
