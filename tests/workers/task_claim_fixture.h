#pragma once
// User tasks and claims of a running engine against the simulator: the engine fixture with the
// engine clock's pauses recorded, and the chat posts.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_fixture.h"

namespace tavrel::test {

using std::chrono::milliseconds;

inline const std::string kTaskPass = "user-task";
inline const std::string kClaimPass = "claim";

class TaskClaimTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (HasFatalFailure()) return;
        // Chat gaps and claim periods look to the engine as they would unscaled.
        matchEngineClock(kTestScale);
    }

    void TearDown() override {
        // The recorder lets go of the clock before the engine goes.
        if (engine && engine->busy()) {
            engine->logoutAll();
            engine->waitIdle(60s);
        }
        pauses.reset();
        EngineTest::TearDown();
    }

    void makeEngineWithPauses(std::optional<WorkerLaunchers> launchers = std::nullopt) {
        makeEngine(std::move(launchers));
        if (!pauses) pauses = std::make_unique<PauseRecorder>(engine->clock());
    }

    // Until a thread of that name began a pause of that length.
    bool waitForPause(const std::string& thread, milliseconds time, std::size_t count = 1) {
        return waitFor([&] { return pauses->count(thread, time) >= count; });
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

    // Starts the engine and waits until the first pass and everything it started have ended
    // (for runs without looping workers).
    void startAndSettle() {
        makeEngineWithPauses();
        startFirstPass();
        ASSERT_TRUE(engine->waitIdle(30s));
    }

    // A tick of a claim timer, and the claim's end.
    void tick(int timerId) {
        engine->onTimer(timerId);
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
    bool waitTalks(const std::string& part, std::size_t count) {
        return waitFor([&] { return talks(part).size() >= count; });
    }

    std::vector<std::u16string> cellTexts(int row) const { return host->cellHistory(row, ids::kColumnLog); }
    // How often the 操作日志 cell of the row was set to text.
    long cellCount(int row, std::u16string_view text) const {
        const auto cells = cellTexts(row);
        return static_cast<long>(std::count(cells.begin(), cells.end(), text));
    }

    std::unique_ptr<PauseRecorder> pauses;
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
