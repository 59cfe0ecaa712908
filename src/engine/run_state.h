#pragma once
// What the engine learns and keeps while it runs, with the run's plan of the settings: made by
// each start, dropped by the logout. Threads of a run hold it through a shared pointer, so a thread
// that outlives its run still finds its state (and sees from the run number that it is stale).
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/chat_pacer.h"
#include "engine/connection_health.h"
#include "engine/growing_table.h"
#include "engine/presence.h"
#include "engine/run_plan.h"
#include "engine/worker_launch.h"
#include "loop/async_token.h"
#include "loop/cancellation.h"
#include "loop/timed_wait.h"
#include "net/game_connection.h"
#include "settings/records.h"
#include "support/shared_value.h"

namespace tavrel {

// An account the runner keeps out of the run: its jobs and the login pass skip it.
enum class AccountHold : int { none = 0, paused = 1, removed = 2 };

// One version of an account's settings as the passes read them: the stored record and its parsed
// choices. Never edited: a live change makes a new one, and the old one goes once nothing that
// read it still holds it.
struct AccountVersion {
    CAcc settings;
    AccountPlan plan;
};

// One account while the engine runs. `online` and `cookie` are written by the login pass and
// read by the workers; `lastResult` is the 操作日志 cell's tooltip.
struct AccountRuntime {
    std::atomic<int> online{0};
    SharedText cookie;
    SharedText lastResult;
    std::array<std::atomic<int>, 7> taskFlags{};  // built-in task k chosen (set by the first pass)
    AsyncToken speakFree;  // one chat post at a time (loop only)
    AsyncToken farmActionFree;  // one farm page request at a time (loop only)
    ChatPacer chatPacer;  // spacing of the account's chat posts
    // A login post of the run reached the game, but the run ended before the login was verified:
    // the game holds the account (with `cookie`), so the logout sends its exit too.
    std::atomic<int> loggedInLate{0};
    // The spare connection its session travels over since a failover login; -1: its group's own.
    std::atomic<int> via{-1};
    AccountPresence presence;
    // The account's settings now (loop only): the start's until a live change replaces them
    // whole. A step keeps the versions it read (AccountStep), so what it holds across a wait
    // stays valid while nothing else keeps an old one.
    std::shared_ptr<const AccountVersion> version;
    std::atomic<int> hold{0};  // AccountHold
    // Bumped at every change of the hold (loop only): a step that began before it leaves the
    // row to the hold.
    std::atomic<std::uint32_t> holdChanges{0};
};

// Work kinds, in the order they are always processed.
enum class WorkKind { Ice, Mine, Wood, Iron };
inline constexpr std::size_t kWorkKinds = 4;

// The pages the workers really talk to, read from the game once per run by the job page
// discovery, and published as a whole when it ends (and again when a later look found more).
struct DiscoveredPages {
    struct WorkPaths {
        Text first, second;
    };
    std::array<WorkPaths, kWorkKinds> work;
    TextList gardenCropNames, pigFarmKindNames, herbFarmKindNames;
    Text gardenActionPath, pigFarmActionPath, herbFarmActionPath;
    Text gardenBuyPath, pigFarmBuyPath;
    Text pawnDirectory;
    Text exchangePath, exchangeFormId;

    // The pages an exchange failed to read (one bit per step of the discovery), and the later
    // looks the run has taken for them. What a page that was read does not hold is not looked
    // for again.
    static constexpr int kLaterLooks = 3;
    std::uint32_t unread = 0;
    int laterLooks = 0;
    bool lookAgain() const { return unread != 0 && laterLooks < kLaterLooks; }
    // The built-in jobs whose pages the looks were for: a job a live change brings later gets a
    // look of its own.
    JobFlags lookedFor{};
};

// The jobs of a run and the workers that serve them (loop only). The end of the first pass
// starts the workers of the jobs chosen by then; afterwards a live change that brings a job no
// worker serves starts that worker. Each worker starts at most once a run.
struct RunJobs {
    JobFlags chosen{};  // built-in job k chosen by some account: the first pass's and live changes'
    std::vector<std::int32_t> tasks;  // user tasks chosen by some account, first met first
    bool begun = false;  // the first pass has started the workers
    bool workJob = false;  // the work job runs
    bool farmScheduler = false;  // the farm scheduler runs
    std::size_t tasksStarted = 0;  // tasks[0, tasksStarted) have their worker
};

// Login posts under way: sent and not yet answered and verified. The logout waits for them, so
// that an account the game logged in meanwhile is logged out as well. Loop only.
class LoginsUnderWay {
public:
    void begin() { ++count_; }
    void end() {
        if (--count_ == 0)
            for (TimedWait* wake : waiters_) wake->wake();
    }
    // Until none is under way, at most `timeout` (real time: network waits are never scaled),
    // and no longer than until `cancel` fires (the engine's end). False when some are still under
    // way. Any number may wait at once.
    Task<bool> waitNone(std::chrono::milliseconds timeout, Cancellation& cancel);
    int count() const { return count_; }
    std::size_t waiting() const { return waiters_.size(); }

private:
    int count_ = 0;
    std::list<TimedWait*> waiters_;
};

class RunState {
public:
    // The plan's accounts become the first versions of the run's accounts (the plan keeps none).
    RunState(std::uint64_t run, RunPlan plan, std::shared_ptr<Cancellation> cancel);
    RunState(const RunState&) = delete;
    RunState& operator=(const RunState&) = delete;

    const std::uint64_t run;

    // The settings of this run, read once at its start.
    const RunPlan& plan() const { return *plan_; }

    // Set by the start before the first pass begins; read-only afterwards.
    std::shared_ptr<GameConnection> connection;
    Text gameHost;
    Text loginActionPath, chatRoomPath, selfRescuePath, revivePath, salaryPath;
    int accountGroupSize = 1;
    std::vector<std::size_t> globalIndex;  // EngineOptions::globalIndex

    // 1 from the end of the first login pass until the logout begins.
    std::atomic<int> engineRunning{0};
    // The job page discovery has started in this run.
    std::atomic<int> farmPagesDiscovered{0};
    // The cookie of the latest login, used by the page discoveries.
    SharedText siteCookie;
    // Exchanges, failures and pass durations of this run.
    RunCounters counters;
    // How connection `index` (0 direct, k proxy k) fares: the workers' back-off and its down
    // state, so that one address that does not answer slows or stops only the accounts that
    // travel over it.
    ConnectionHealth& health(int index) const {
        const auto i = static_cast<std::size_t>(index);
        return health_[index < 0 || i >= connectionCount_ ? 0 : i];
    }
    std::size_t connectionCount() const { return connectionCount_; }
    // The connection an exchange of `group` travels over.
    int connectionOf(int group) const { return connection ? connection->connectionIndexFor(group) : 0; }
    // The connection account i travels over: a spare after a failover login, else its group's.
    int connectionOfAccount(std::size_t i) const {
        const int via = pin(i)->via.load();
        return via >= 0 ? via : connectionOf(groupOf(i));
    }
    // Proxies that no group of the list travels over, in list order (none without proxies in
    // use). Groups grow with the accounts' places, so the last account has the highest.
    std::vector<int> spareConnections() const {
        std::vector<int> spares;
        const std::size_t count = accountCount();
        if (!connection || count == 0 || plan_->proxySetting.useProxy == 0) return spares;
        const int highest = connectionOf(groupOf(count - 1));
        for (int k = highest + 1; k < static_cast<int>(connectionCount_); ++k) spares.push_back(k);
        return spares;
    }
    LoginsUnderWay loginsUnderWay;
    // The run's jobs and their workers (loop only).
    RunJobs jobs;
    // One look at the job pages at a time: each starts from what the one before published.
    AsyncToken pageLookFree;

    // Empty until the discovery of this run ends.
    std::shared_ptr<const DiscoveredPages> discovered() const { return discovered_.get(); }
    void publish(DiscoveredPages pages) { discovered_.set(std::make_shared<const DiscoveredPages>(std::move(pages))); }

    // Grows while the run goes on (accounts added live); an account never moves.
    std::size_t accountCount() const { return accounts_.size(); }
    // Account i now, on the loop (only the loop lets a runtime go): valid until the pass next
    // waits. What holds it across a wait pins it.
    AccountRuntime& account(std::size_t i) const {
        std::lock_guard lock(slotLock(i));
        return *accounts_[i];
    }
    // Account i now, kept while the pin is held (any thread).
    std::shared_ptr<AccountRuntime> pin(std::size_t i) const { return slot(i); }
    // The account's settings now (loop only): read them at each use, a live change replaces
    // them; valid until the pass next waits (AccountStep keeps what it read).
    const CAcc& settingsOf(std::size_t i) const { return account(i).version->settings; }
    const AccountPlan& planOf(std::size_t i) const { return account(i).version->plan; }
    bool held(std::size_t i) const { return account(i).hold.load() != 0; }
    // A live change (on the loop): an account added at the end (its index; nothing when the
    // table is full), or an account's settings replaced.
    std::optional<std::size_t> appendAccount(const CAcc& account);
    void replaceAccount(std::size_t i, const CAcc& account);
    // A removed account is let go of (loop only): its runtime and settings once nothing else
    // holds them, see reclaim(). Its place stays, rows never move while the run goes on; from
    // then on it reads as a removed account with nothing else kept.
    void retire(std::size_t i) { retiring_.push_back(i); }
    // Lets go of the retired accounts nothing holds any more; their indexes. Loop only, while the
    // run is current: the logout walks the accounts without pinning them.
    std::vector<std::size_t> reclaim();
    // Versions and runtimes alive now, held by the list or by a pass (what the run keeps).
    std::size_t versionsHeld() const { return held_->versions.load(); }
    std::size_t runtimesHeld() const { return held_->runtimes.load(); }
    // Group of account i: integer division of its place in the whole list by accountGroupSize.
    int groupOf(std::size_t i) const {
        const std::size_t place = i < globalIndex.size() ? globalIndex[i] : i;
        return static_cast<int>(place) / (accountGroupSize < 1 ? 1 : accountGroupSize);
    }

    // The run's end as one event: its passes' pauses, token waits and exchanges end with it.
    Cancellation& cancel() const { return *cancel_; }

private:
    struct Held {
        std::atomic<std::size_t> versions{0}, runtimes{0};
    };
    std::shared_ptr<const AccountVersion> makeVersion(CAcc settings, AccountPlan plan);
    std::shared_ptr<AccountRuntime> makeRuntime(std::shared_ptr<const AccountVersion> version);
    std::mutex& slotLock(std::size_t i) const { return slotLocks_[i % slotLocks_.size()]; }
    std::shared_ptr<AccountRuntime> slot(std::size_t i) const {
        std::lock_guard lock(slotLock(i));
        return accounts_[i];
    }

    // First: the counts outlive every version and runtime.
    const std::shared_ptr<Held> held_ = std::make_shared<Held>();
    std::shared_ptr<const RunPlan> plan_;
    const std::shared_ptr<Cancellation> cancel_;
    // One runtime per account; a removed one, once let go, shares `removed_`.
    GrowingTable<std::shared_ptr<AccountRuntime>> accounts_;
    // Slots are written on the loop and pinned from any thread.
    mutable std::array<std::mutex, 64> slotLocks_;
    std::shared_ptr<AccountRuntime> removed_;
    std::vector<std::size_t> retiring_;  // loop only
    const std::size_t connectionCount_;  // the direct one, one per listed proxy, one per pool entry
    std::unique_ptr<ConnectionHealth[]> health_;
    Shared<std::shared_ptr<const DiscoveredPages>> discovered_;
};

}  // namespace tavrel
