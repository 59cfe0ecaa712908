// How passes start: a login pass holds the pass slot it took and gives back only that one, and a
// pass started by another (the workers at the end of the first pass) begins outside its
// starter's run scope.
#include <map>
#include <mutex>

#include "engine/engine_context.h"
#include "engine_fixture.h"
#include "support/hold_mark.h"

namespace tavrel::test {
namespace {

// The first pass gives its slot back when its walks are over, before it waits out the 3000 ms
// before the workers. A later pass that took the slot meanwhile keeps it when the first pass ends:
// a tick while that later pass still walks is skipped.
TEST_F(EngineTest, APassGivesBackOnlyTheSlotItTook) {
    addAccount(u"hero01", u"pass01");
    makeEngine(WorkerLaunchers{});  // no workers: login passes are the only passes
    PauseRecorder pauses(engine->clock());
    // The later pass's save point is held, so it walks long after the first pass has ended.
    sim().setFault("chat/savevalue.asp", {.kind = sim::FaultKind::None, .delay = 3000ms});
    pauses.onceAt(3000ms, [e = engine.get()] { e->onTimer(ids::kPassTimer); });
    engine->startEngine();
    ASSERT_TRUE(waitForRequests("chat/savevalue.asp", 1));
    ASSERT_TRUE(waitFor([&] { return engine->passCount() == 1; }));
    EXPECT_EQ(pauses.count("login-pass", 3000ms), 1u);
    engine->onTimer(ids::kPassTimer);
    ASSERT_TRUE(engine->waitIdle(30s));
    EXPECT_EQ(countPath("chat/savevalue.asp"), 1u);
    // Once that pass has ended, the next tick runs one.
    sim().clearFaults();
    runPass();
    EXPECT_EQ(countPath("chat/savevalue.asp"), 2u);
}

// What locks the thread holds as a started pass begins, by the pass's name.
struct HeldAtStart {
    std::mutex mutex;
    std::map<std::string, int> held;
};

Task<void> noteHeld(std::shared_ptr<HeldAtStart> record, std::string name) {
    const int held = HoldMark::heldOnThisThread();
    std::lock_guard lock(record->mutex);
    record->held[name] = held;
    co_return;
}

// beginRunning starts the salary claim and the seed refresh, and later the work job, while it
// holds the run scope; a pass that began inside it would take the scope a second time on the
// loop's thread as soon as it writes a result.
TEST_F(EngineTest, WorkersBeginOutsideTheFirstPassesRunScope) {
    if (!HoldMark::checking()) GTEST_SKIP() << "this build does not check";
    addAccount(u"hero01", u"pass01", u"", {0});
    root.parameter.salaryEnabled = 1;
    root.flowerPig.refreshPiglets = 1;
    auto record = std::make_shared<HeldAtStart>();
    const auto starter = [record](std::string name) {
        return [record, name](EngineContext& context, const RunToken&) {
            context.spawnPass(name, noteHeld(record, name));
        };
    };
    WorkerLaunchers launchers;
    launchers.claim = [record](EngineContext& context, const RunToken&, int) {
        context.spawnPass("claim", noteHeld(record, "claim"));
    };
    launchers.seedRefresh = starter("refresh");
    launchers.workJob = starter("work");
    makeEngine(launchers);
    startFirstPass();
    ASSERT_TRUE(engine->waitIdle(30s));
    std::lock_guard lock(record->mutex);
    EXPECT_EQ(record->held, (std::map<std::string, int>{{"claim", 0}, {"refresh", 0}, {"work", 0}}));
}

}  // namespace
}  // namespace tavrel::test
