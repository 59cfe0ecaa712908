#pragma once
// Workers of a running engine against the simulator: the engine fixture plus a record of the
// engine clock's pauses (which thread paused, for how long, when), and the chat posts.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_fixture.h"

namespace tavrel::test {

using std::chrono::milliseconds;

struct PauseRecord {
    std::thread::id thread;
    milliseconds engineTime;
    std::chrono::system_clock::time_point at;
};

class PauseLog {
public:
    void attach(EngineClock& clock) {
        clock.setObserver([this](milliseconds t) {
            std::function<void()> hook;
            {
                std::lock_guard lock(mutex_);
                records_.push_back({std::this_thread::get_id(), t, std::chrono::system_clock::now()});
                if (hook_ && hookAt_ == t) hook.swap(hook_);
                changed_.notify_all();
            }
            if (hook) hook();
        });
    }
    // Runs `hook` once, on the pausing thread, as the first pause of that length begins.
    void onceAt(milliseconds engineTime, std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        hookAt_ = engineTime;
        hook_ = std::move(hook);
    }
    std::vector<PauseRecord> all() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    // The pauses, in order, of the thread that first paused for `marker`.
    std::vector<milliseconds> ofThreadPausing(milliseconds marker) const {
        std::lock_guard lock(mutex_);
        std::vector<milliseconds> out;
        const auto first = std::find_if(records_.begin(), records_.end(),
                                        [&](const PauseRecord& r) { return r.engineTime == marker; });
        if (first == records_.end()) return out;
        for (const auto& r : records_)
            if (r.thread == first->thread) out.push_back(r.engineTime);
        return out;
    }
    // Waits (real time) until some pause of that length was seen `count` times.
    bool waitFor(milliseconds engineTime, std::size_t count = 1, milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            return static_cast<std::size_t>(std::count_if(records_.begin(), records_.end(), [&](const PauseRecord& r) {
                       return r.engineTime == engineTime;
                   })) >= count;
        });
    }
    std::size_t count(milliseconds engineTime) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count_if(records_.begin(), records_.end(),
                                                      [&](const PauseRecord& r) { return r.engineTime == engineTime; }));
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<PauseRecord> records_;
    milliseconds hookAt_{-1};
    std::function<void()> hook_;
};

class WorkersTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (HasFatalFailure()) return;
        // Chat gaps and claim periods look to the engine as they would unscaled.
        matchEngineClock(kTestScale);
    }

    void makeEngineWithPauses(std::optional<WorkerLaunchers> launchers = std::nullopt) {
        makeEngine(std::move(launchers));
        pauses.attach(engine->clock());
    }

    // Starts the engine and waits until the run is Running (its workers may go on).
    void startRun() {
        makeEngineWithPauses();
        engine->startEngine();
        ASSERT_TRUE(host->waitFor([](const std::vector<HostEvent>& events) {
            return std::any_of(events.begin(), events.end(), [](const HostEvent& e) {
                return e.kind == HostEvent::Enable && e.a == ids::kLogoutAll && e.b;
            });
        }));
        ASSERT_TRUE(host->messages().empty());
        run();
    }

    // Starts the engine and waits until the first pass and everything it started have ended.
    void startAndSettle() {
        makeEngineWithPauses();
        startFirstPass();
    }

    // A tick of a claim timer, and the claim's end.
    void tick(int timerId) {
        host->fireTimer(timerId);
        ASSERT_TRUE(engine->waitIdle(30s));
    }

    CTask& addTask(const std::u16string& name, std::int32_t id, const std::u16string& roundInterval,
                   std::vector<CNode> nodes) {
        root.tasks.push_back(CTask{.name = name, .roundInterval = roundInterval, .nodes = std::move(nodes), .id = id});
        return root.tasks.back();
    }

    // Chat posts whose body contains `part`, in arrival order.
    std::vector<sim::JournalEntry> talks(const std::string& part = "") {
        std::vector<sim::JournalEntry> out;
        for (const auto& e : journal().entriesFor("chat/talk.asp"))
            if (e.body.find(part) != std::string::npos) out.push_back(e);
        return out;
    }
    bool waitTalks(const std::string& part, std::size_t count, milliseconds timeout = 30s) {
        return journal().waitUntil(
            [&](const std::vector<sim::JournalEntry>& entries) {
                return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [&](const auto& e) {
                           return e.path == "chat/talk.asp" && e.body.find(part) != std::string::npos;
                       })) >= count;
            },
            timeout);
    }

    std::vector<std::u16string> cellTexts(int row) const { return host->cellHistory(row, ids::kColumnLog); }
    // How often the 操作日志 cell of the row was set to text.
    long cellCount(int row, std::u16string_view text) const {
        const auto cells = cellTexts(row);
        return static_cast<long>(std::count(cells.begin(), cells.end(), text));
    }

    PauseLog pauses;
};

inline std::vector<std::string> usernames(const std::vector<sim::JournalEntry>& posts) {
    std::vector<std::string> out;
    for (const auto& e : posts) {
        const auto at = e.body.find("&username=");
        const auto end = e.body.find('&', at + 1);
        out.push_back(e.body.substr(at + 10, end - at - 10));
    }
    return out;
}

}  // namespace tavrel::test
