/*
 * Answers the control channel's commands on the running accounts: it reports on them, and imports,
 * removes, pauses or resumes them. A change runs under the change lock: it is checked whole,
 * written to disk, then taken into the shared list and last into the engine, so a failed write
 * leaves all three as they were. Views take the view lock alone and so do not wait for a change's
 * disk write. A removed account keeps its row, flagged, because the engine knows accounts by row
 * number. Afterwards the outcome goes to the log file and the runner's output.
 */
#include "headless/live_fleet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "engine/engine.h"
#include "headless/control_in_flight.h"
#include "headless/paused_names.h"
#include "headless/runner.h"
#include "headless/server_run.h"
#include "headless/status_report.h"
#include "settings/account_csv.h"
#include "settings/settings_codec.h"
#include "settings/settings_lock.h"
#include "support/atomic_file.h"
#include "support/control_text.h"
#include "support/utf.h"

namespace tavrel {
namespace {

// A name as our texts show it: control characters made visible.
std::string shown(const Text& name) { return toUtf8(escapeControlCharacters(name)); }

ControlReply refused(std::string text) { return {.ok = false, .text = std::move(text)}; }

// What changed between two versions of an account, never the password itself.
std::string changedFields(const CAcc& before, const CAcc& after) {
    // Looks at three fields; an account that differs elsewhere gives an empty text, and the import
    // then names it without brackets.
    std::vector<std::string> fields;
    if (before.password != after.password) fields.push_back("password");
    if (before.room != after.room) fields.push_back("room");
    if (before.taskIds != after.taskIds) fields.push_back("tasks");
    std::string text;
    for (std::size_t i = 0; i < fields.size(); ++i) text += (i == 0 ? "" : ", ") + fields[i];
    return text;
}

// A second stop signal ends the runner at once, but never in the middle of a settings write; the
// request that asked for the write learns whether it was made (`said`: what it changed).
SettingsSave saveSettingsWhole(const CTavrelData& data, const std::string& said = {}) {
    std::lock_guard lock(settingsWriteMutex());
    SettingsSave saved = data.saveSettings();
    // Noted while the write lock is still held, so whoever takes that lock next finds the write
    // and its note together. A failed save leaves no note.
    if (saved.ok && !said.empty()) ControlInFlight::process().saved(said);
    return saved;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

}  // namespace

LiveFleet::LiveFleet(CTavrelData& root, std::filesystem::path folder)
    : root_(root), folder_(std::move(folder)), removed_(root.accounts.size(), false) {}

bool LiveFleet::loadPaused(std::string& error) {
    std::lock_guard lock(mutex_);
    return readPausedNames(folder_, paused_, error);
}

// Names in the paused list that match no account give no row.
std::vector<std::size_t> LiveFleet::pausedRows() const {
    std::lock_guard lock(changeMutex_);
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < root_.accounts.size(); ++i)
        if (paused_.count(pausedNameKey(root_.accounts[i].name)) != 0) rows.push_back(i);
    return rows;
}

void LiveFleet::attach(Engine* engine) {
    // Changes read engine_ under the change lock and views under the view lock. Taking both means
    // that neither can lose the engine halfway: detaching it waits for whatever still uses it.
    std::scoped_lock lock(changeMutex_, mutex_);
    engine_ = engine;
}

void LiveFleet::close() {
    // A change under way holds the change lock until it is done.
    std::lock_guard lock(changeMutex_);
    // From here on handle refuses changes. Status, connections and export do not look at this
    // flag.
    closed_ = true;
}

// The flags come as an argument so that a removal can be tried out before it is in force; there
// must be one for each account. With flags {no, yes, no} the result is {0, 2}: place k in a copy
// of the live accounts is row result[k] in the full list.
std::vector<std::size_t> LiveFleet::liveRows(const std::vector<bool>& removed) const {
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < root_.accounts.size(); ++i)
        if (!removed[i]) rows.push_back(i);
    return rows;
}

void LiveFleet::copyLive(CTavrelData& to, const std::vector<bool>& removed) const {
    to.parameter = root_.parameter;
    to.flowerPig = root_.flowerPig;
    to.proxySetting = root_.proxySetting;
    to.tasks = root_.tasks;
    to.nextTaskId = root_.nextTaskId;
    to.settingsFolder = root_.settingsFolder;
    to.accounts.clear();
    // The copy closes the gaps that removed rows leave, so its indexes are not engine rows;
    // liveRows translates them.
    for (const std::size_t i : liveRows(removed)) to.accounts.push_back(root_.accounts[i]);
}

bool LiveFleet::findLive(const std::string& name, std::size_t& row) const {
    const Text wanted = fromUtf8(name);
    // Removed rows keep their names and must be skipped: an account removed and then imported
    // again is found at its new row, not at the dead one. Without a match `row` stays untouched.
    for (std::size_t i = 0; i < root_.accounts.size(); ++i)
        if (!removed_[i] && root_.accounts[i].name == wanted) {
            row = i;
            return true;
        }
    return false;
}

SettingsSave LiveFleet::save() const {
    // The change lock first, then the write lock, as a live change takes them.
    std::lock_guard lock(changeMutex_);
    CTavrelData live;
    // Removed rows stay out of the file, so they are gone at the next start. The list and the
    // flags are changed here with both locks held, so the change lock is enough to read them.
    copyLive(live, removed_);
    return saveSettingsWhole(live);
}

bool LiveFleet::writePaused(std::string& error) const { return writePausedNames(folder_, paused_, error); }

ControlReply LiveFleet::handle(const ControlRequest& request, const ControlPeer& peer) {
    return handle(request, "uid " + std::to_string(peer.uid) + " pid " + std::to_string(peer.pid));
}

ControlReply LiveFleet::handle(const ControlRequest& request, const std::string& who) {
    const std::string& c = request.command;
    // The reading commands return before the change lock is taken, so they answer during a change,
    // and they are neither counted nor logged.
    if (c == "status" || c == "status-json") return statusText(c == "status-json");
    if (c == "connections") return connections();
    if (c == "export" || c == "export-with-passwords") return exportCsv(c == "export-with-passwords");
    ControlReply reply;
    std::string said;
    {
        std::lock_guard lock(changeMutex_);
        if (closed_) {
            reply = refused("the runner is logging out; nothing changed\n");
        } else if (!engine_ || !engine_->runState()) {
            reply = refused("the engine is not running (starting or logging out); nothing changed\n");
        } else if (c == "import") {
            reply = importRows(request.body, said);
        } else if (c == "remove" || c == "pause" || c == "resume") {
            const auto names = bodyLines(request.body);
            if (names.empty()) {
                reply = refused("no account named; nothing changed\n");
            } else {
                reply = c == "remove" ? removeNames(names, said) : pauseNames(names, c == "pause", said);
            }
        } else {
            reply = refused("unknown command " + visibleExcerpt(c, 64) + "\n");
        }
        std::lock_guard view(mutex_);
        // An import that changes nothing succeeds with `said` empty: it counts neither as a change
        // nor as a refusal.
        if (reply.ok && !said.empty()) {
            ++counts_[c];
        } else if (!reply.ok) {
            ++refused_;
        }
    }
    // Called after both locks are released, since record takes the view lock itself.
    record(who, c, reply.ok ? said : "refused: " + reply.text);
    return reply;
}

// Expects the change lock held and the engine attached and running, as handle sees to. One problem
// in the file refuses all of it, and `said` is filled on success alone.
ControlReply LiveFleet::importRows(const std::string& csv, std::string& said) {
    std::vector<CsvProblem> problems;
    const auto rows = readAccountCsv(csv, root_.tasks, problems);
    if (!problems.empty()) {
        std::string text;
        for (const CsvProblem& p : problems)
            text += (p.line == 0 ? std::string() : "line " + std::to_string(p.line) + ": ") + p.text + "\n";
        return refused(text + "nothing imported\n");
    }
    // The import as the file takes it: merged into the live accounts.
    const std::vector<std::size_t> live = liveRows(removed_);
    CTavrelData next;
    copyLive(next, removed_);
    mergeAccounts(next, rows);
    std::vector<std::string> lines;
    std::vector<std::size_t> changed;
    // Compares by position: this relies on the merge leaving the live accounts in their order and
    // putting new ones behind them.
    for (std::size_t k = 0; k < live.size(); ++k) {
        const CAcc& before = root_.accounts[live[k]];
        if (sameStoredFields(before, next.accounts[k]) && before.password == next.accounts[k].password) continue;
        changed.push_back(k);
        const std::string fields = changedFields(before, next.accounts[k]);
        lines.push_back("changed " + shown(before.name) + (fields.empty() ? "" : " (" + fields + ")"));
    }
    // New rows go behind all rows, removed ones included. With 5 rows of which 1 is removed,
    // live.size() is 4, and the first new account (k = 4) becomes row 5 + (4 - 4) = 5.
    for (std::size_t k = live.size(); k < next.accounts.size(); ++k)
        lines.push_back("added " + shown(next.accounts[k].name) + " as row " +
                        std::to_string(root_.accounts.size() + (k - live.size())));
    // `said` stays empty here, so nothing is saved or logged.
    if (lines.empty()) return {.ok = true, .text = "nothing changed: the file holds the accounts as they are\n"};
    if (const SettingsSave saved = saveSettingsWhole(next, joined(lines)); !saved.ok)
        return refused("nothing imported: " + saved.reason + "\n");
    // Saved: the list takes it at once, the engine account by account (each at its next login
    // or next pass of the job), one round trip to its loop each, without the view lock.
    const std::size_t firstAdded = root_.accounts.size();
    {
        std::lock_guard view(mutex_);
        for (const std::size_t k : changed) root_.accounts[live[k]] = std::move(next.accounts[k]);
        for (std::size_t k = live.size(); k < next.accounts.size(); ++k) {
            root_.accounts.push_back(std::move(next.accounts[k]));
            removed_.push_back(false);
        }
    }
    // The change lock still keeps other changes out, so the list can be read here without the view
    // lock.
    for (const std::size_t k : changed) engine_->changeAccount(live[k], root_.accounts[live[k]]);
    // An account the engine does not take is no refusal: the settings file already holds it, so
    // the reply just adds the reason.
    for (std::size_t row = firstAdded; row < root_.accounts.size(); ++row)
        if (const LiveResult added = engine_->addAccount(root_.accounts[row]); !added.ok)
            lines.push_back(shown(root_.accounts[row].name) + " logs in at the next start: " + added.reason);
    said = joined(lines);
    return {.ok = true, .text = said};
}

ControlReply LiveFleet::removeNames(const std::vector<std::string>& names, std::string& said) {
    std::vector<std::size_t> rows;
    for (const std::string& name : names) {
        std::size_t row = 0;
        // All names are looked up before anything changes, so one unknown name leaves the others
        // alone too.
        if (!findLive(name, row)) return refused("no account " + visibleExcerpt(name, 256) + "; nothing removed\n");
        rows.push_back(row);
    }
    // The new flags are built in a copy and take the place of removed_ after the save; a failed
    // save needs nothing undone.
    std::vector<bool> removed = removed_;
    std::vector<std::string> lines;
    for (const std::size_t row : rows) {
        removed[row] = true;
        lines.push_back("removed " + shown(root_.accounts[row].name) + " (row " + std::to_string(row) + ")");
    }
    CTavrelData next;
    copyLive(next, removed);
    if (const SettingsSave saved = saveSettingsWhole(next, joined(lines)); !saved.ok)
        return refused("nothing removed: " + saved.reason + "\n");
    {
        std::lock_guard view(mutex_);
        // Flagged before the accounts are emptied below, so an export in between leaves them out
        // instead of writing blank ones.
        removed_ = std::move(removed);
    }
    bool pausedChanged = false;
    for (const std::size_t row : rows) {
        // The erase stands left of the ||, or it would be skipped once one name had been found.
        // The name must go from the list, or an account imported under it later would start
        // paused.
        pausedChanged = paused_.erase(pausedNameKey(root_.accounts[row].name)) != 0 || pausedChanged;
        engine_->holdAccount(row, AccountHold::removed);
        // The row keeps its place and its name, nothing more: the engine let go of the rest.
        std::lock_guard view(mutex_);
        // The new value is built in full before it is assigned, so the name moves out and back in
        // while password, room and tasks are dropped.
        root_.accounts[row] = CAcc{.name = std::move(root_.accounts[row].name)};
    }
    std::string error;
    // Too late to refuse: the settings are saved without these accounts, so the failure is added
    // to the reply.
    if (pausedChanged && !writePaused(error)) lines.push_back("the paused list was not written: " + error);
    said = joined(lines);
    return {.ok = true, .text = said};
}

ControlReply LiveFleet::pauseNames(const std::vector<std::string>& names, bool pause, std::string& said) {
    std::vector<std::size_t> rows;
    for (const std::string& name : names) {
        std::size_t row = 0;
        if (!findLive(name, row))
            return refused("no account " + visibleExcerpt(name, 256) + "; nothing " + (pause ? "paused" : "resumed") +
                           "\n");
        rows.push_back(row);
    }
    // Serves twice: to see whether the list changes at all, and to go back to if the write fails.
    const std::set<std::string> before = paused_;
    for (const std::size_t row : rows) {
        if (pause) {
            paused_.insert(pausedNameKey(root_.accounts[row].name));
        } else {
            paused_.erase(pausedNameKey(root_.accounts[row].name));
        }
    }
    std::string error;
    if (paused_ != before) {
        // Kept whole by a second stop signal, as a settings write is.
        std::lock_guard lock(settingsWriteMutex());
        if (!writePaused(error)) {
            // Memory goes back to what it was before the request, and the engine has not been told
            // yet.
            paused_ = before;
            return refused(std::string("nothing ") + (pause ? "paused" : "resumed") + ": " + error + "\n");
        }
        // A text of its own for the in-flight note, which is made before the engine is asked; the
        // caller's `said` is filled below from the engine's answers.
        std::string said;
        for (const std::size_t row : rows)
            said += (pause ? "paused " : "resumed ") + shown(root_.accounts[row].name) + "\n";
        ControlInFlight::process().saved(said);
    }
    std::vector<std::string> lines;
    for (const std::size_t row : rows) {
        // Asked even when the list did not change, so pausing a paused account again still reaches
        // the engine. If the engine declines, its reason stands in that account's line and the
        // reply stays ok.
        const LiveResult result = engine_->holdAccount(row, pause ? AccountHold::paused : AccountHold::none);
        const std::string name = shown(root_.accounts[row].name);
        lines.push_back(result.ok ? (pause ? "paused " : "resumed ") + name : name + ": " + result.reason);
    }
    said = joined(lines);
    return {.ok = true, .text = said};
}

// The caller holds the view lock and has checked that engine_ is set; it is dereferenced here
// unchecked.
StatusSnapshot LiveFleet::snapshotLocked(const std::vector<std::size_t>& globalIndex) const {
    std::vector<std::size_t> removedRows;
    for (std::size_t row = 0; row < removed_.size(); ++row)
        if (removed_[row]) removedRows.push_back(row);
    StatusSnapshot s = runnerSnapshot(*engine_, root_, globalIndex, std::move(removedRows));
    s.liveChannel = true;
    for (const auto& [command, count] : counts_) s.liveChanges.emplace_back(command, count);
    s.liveChangesRefused = refused_;
    return s;
}

StatusSnapshot LiveFleet::snapshot(const std::vector<std::size_t>& globalIndex) const {
    std::lock_guard lock(mutex_);
    if (!engine_) return {};
    return snapshotLocked(globalIndex);
}

ControlReply LiveFleet::statusText(bool json) const {
    std::lock_guard lock(mutex_);
    if (!engine_) return refused("the runner is not running an engine\n");
    const StatusSnapshot s = snapshotLocked({});
    if (json) return {.ok = true, .text = accountsJson(s) + "\n"};
    std::size_t online = 0, paused = 0;
    std::uint64_t logins = 0, drops = 0;
    for (const StatusSnapshot::Account& a : s.accounts) {
        online += a.online ? 1 : 0;
        logins += static_cast<std::uint64_t>(a.presence.logins);
        drops += static_cast<std::uint64_t>(a.presence.drops);
    }
    // Counted from the engine's holds, not from paused_: pauseNames changes that set under the
    // change lock, which a view does not hold.
    for (const std::size_t row : liveRows(removed_)) paused += engine_->accountHold(row) == AccountHold::paused ? 1 : 0;
    const std::size_t removed = s.removedRows.size();
    std::ostringstream text;
    text << "engine: "
         << (s.running ? "running"
             : s.busy  ? "starting or stopping"
                       : "stopped")
         << "\n"
         << "accounts: " << s.accounts.size() << " (online " << online << ", paused " << paused << ", removed this run "
         << removed << ")\n"
         << "logins: " << logins << ", drops: " << drops << "\n"
         << "exchanges: " << s.exchanges << " (failed " << s.failedExchanges << ")\n"
         << "walks per address: " << (s.walksPerAddress ? "on" : "off") << ", failover: " << (s.failover ? "on" : "off")
         << "\n"
         << "live changes:";
    // The comma after each count leads on to the refusals, as in "live changes: pause 2, refused
    // 1"; without changes it reads "live changes: refused 0".
    for (const auto& [command, count] : s.liveChanges) text << " " << command << " " << count << ",";
    text << " refused " << s.liveChangesRefused << "\n";
    return {.ok = true, .text = text.str()};
}

ControlReply LiveFleet::connections() const {
    std::lock_guard lock(mutex_);
    if (!engine_) return refused("the runner is not running an engine\n");
    return {.ok = true, .text = connectionsText(snapshotLocked({}))};
}

// Unlike the status, this needs no engine: it reads the list alone and also answers before the
// start or after the logout.
ControlReply LiveFleet::exportCsv(bool withPasswords) const {
    std::lock_guard lock(mutex_);
    CTavrelData live;
    copyLive(live, removed_);
    return {.ok = true, .text = writeAccountCsv(live, withPasswords)};
}

void LiveFleet::record(const std::string& who, const std::string& command, const std::string& said) {
    if (said.empty()) return;
    // One line per change; the lines of a reply joined with "; ".
    std::string what = said;
    while (!what.empty() && what.back() == '\n') what.pop_back();
    // "removed A\nremoved B\n" becomes "removed A; removed B". This comes before the escaping
    // below, which would otherwise meet our own line breaks as well.
    for (std::size_t at = what.find('\n'); at != std::string::npos; at = what.find('\n', at)) what.replace(at, 1, "; ");
    // Nothing that reaches the log raw: a name with a CR or an ESC would forge a line of it.
    what = visibleText(what);
    const std::string shownCommand = visibleExcerpt(command, 64);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    const std::string line = std::string(stamp) + " " + who + " " + shownCommand + ": " + what + "\n";
    // Not blocked by a FIFO in its place, nor written into anything but a file.
    const int fd = ::open((folder_ / kLogFileName).c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd >= 0) {
        // Checks the opened descriptor rather than the path, so the file checked is the file
        // written. A log that cannot be opened or written does not fail the change, which is
        // already made.
        if (struct stat st{}; ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            [[maybe_unused]] const bool written = writeAll(fd, line);
        }
        ::close(fd);
    }
    // The runner's output says it as a message line.
    std::lock_guard lock(mutex_);
    // Without an engine there are no rows to show the message on, and the log file alone has it.
    if (engine_) engine_->rows().showMessage(fromUtf8("live change by " + who + ": " + shownCommand + ": " + what));
}

}  // namespace tavrel
