#pragma once
// What the engine learns and keeps while it runs, with the run's plan of the settings: made by
// each start, dropped by the logout. Threads of a run hold it through a shared pointer, so a thread
// that outlives its run still finds its state (and sees from the run number that it is stale).
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/chat_pacer.h"
#include "engine/connection_health.h"
#include "engine/presence.h"
#include "engine/run_plan.h"
#include "loop/async_token.h"
#include "loop/cancellation.h"
#include "loop/timed_wait.h"
#include "net/game_connection.h"
#include "settings/records.h"
#include "support/shared_value.h"

namespace tavrel {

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
    RunState(std::uint64_t run, std::shared_ptr<const RunPlan> plan, std::shared_ptr<Cancellation> cancel)
        : run(run),
          plan_(std::move(plan)),
          cancel_(std::move(cancel)),
          accountCount_(plan_->accounts.size()),
          accounts_(std::make_unique<AccountRuntime[]>(accountCount_)),
          connectionCount_(plan_->proxySetting.proxies.size() + 1),
          health_(std::make_unique<ConnectionHealth[]>(connectionCount_)) {}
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
        const int via = accounts_[i].via.load();
        return via >= 0 ? via : connectionOf(groupOf(i));
    }
    // Proxies that no group of the list travels over, in list order (none without proxies in
    // use). Groups grow with the accounts' places, so the last account has the highest.
    std::vector<int> spareConnections() const {
        std::vector<int> spares;
        if (!connection || accountCount_ == 0 || plan_->proxySetting.useProxy == 0) return spares;
        const int highest = connectionOf(groupOf(accountCount_ - 1));
        for (int k = highest + 1; k < static_cast<int>(connectionCount_); ++k) spares.push_back(k);
        return spares;
    }
    LoginsUnderWay loginsUnderWay;

    // Empty until the discovery of this run ends.
    std::shared_ptr<const DiscoveredPages> discovered() const { return discovered_.get(); }
    void publish(DiscoveredPages pages) { discovered_.set(std::make_shared<const DiscoveredPages>(std::move(pages))); }

    std::size_t accountCount() const { return accountCount_; }
    AccountRuntime& account(std::size_t i) const { return accounts_[i]; }
    // Group of account i: integer division of its place in the whole list by accountGroupSize.
    int groupOf(std::size_t i) const {
        const std::size_t place = i < globalIndex.size() ? globalIndex[i] : i;
        return static_cast<int>(place) / (accountGroupSize < 1 ? 1 : accountGroupSize);
    }

    // The run's end as one event: its passes' pauses, token waits and exchanges end with it.
    Cancellation& cancel() const { return *cancel_; }

private:
    const std::shared_ptr<const RunPlan> plan_;
    const std::shared_ptr<Cancellation> cancel_;
    const std::size_t accountCount_;
    std::unique_ptr<AccountRuntime[]> accounts_;
    const std::size_t connectionCount_;  // the direct one and one per listed proxy
    std::unique_ptr<ConnectionHealth[]> health_;
    Shared<std::shared_ptr<const DiscoveredPages>> discovered_;
};

}  // namespace tavrel
