// The status endpoint's view of a running fleet, in process: a snapshot never waits for a live
// change (which waits on the engine's loop once per account), and removed accounts are neither
// listed nor counted.
#include <future>
#include <thread>

#include "../engine/engine_fixture.h"
#include "headless/live_fleet.h"
#include "headless/status_report.h"

namespace tavrel::test {
namespace {

class FleetStatus : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (HasFatalFailure()) return;
        addAccount(u"hero01", u"pass01");
        addAccount(u"hero02", u"pass02");
        root.saveSettings();
        startFirstPass();
        fleet = std::make_unique<LiveFleet>(root, folder);
        fleet->attach(engine.get());
    }
    void TearDown() override {
        if (fleet) fleet->attach(nullptr);
        EngineTest::TearDown();
    }
    ControlReply change(const std::string& command, const std::string& body) {
        return fleet->handle(ControlRequest{.command = command, .body = body}, "test");
    }
    std::vector<std::string> names(const StatusSnapshot& s) {
        std::vector<std::string> out;
        for (const auto& a : s.accounts) out.push_back(a.name);
        return out;
    }

    std::unique_ptr<LiveFleet> fleet;
};

// The engine's loop is held while an import is applied: the import has saved the file and waits
// for the loop with its change under way, and a snapshot is still taken, with the imported
// account listed.
TEST_F(FleetStatus, ASnapshotIsTakenWhileAChangeWaitsForTheLoop) {
    std::promise<void> held, release;
    std::shared_future<void> released = release.get_future().share();
    std::thread holder([&] {
        engine->runOnLoop([&] {
            held.set_value();
            released.wait_for(60s);
        });
    });
    ASSERT_EQ(held.get_future().wait_for(30s), std::future_status::ready);

    std::atomic<bool> changed{false};
    ControlReply reply;
    std::thread importer([&] {
        reply = change("import", "name,password,room,tasks\nhero03,pass03,,\n");
        changed = true;
    });
    std::atomic<bool> listed{false};
    StatusSnapshot seen;
    std::thread reader([&] {
        for (int i = 0; i < 20000 && !listed; ++i) {
            StatusSnapshot s = fleet->snapshot({});
            if (s.accounts.size() == 3) {
                seen = std::move(s);
                listed = true;
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
    });
    const bool answered = waitFor([&] { return listed.load(); }, 20s);
    const bool changeUnderWay = !changed;
    release.set_value();
    reader.join();
    importer.join();
    holder.join();

    ASSERT_TRUE(answered) << "the snapshot waited for the change";
    EXPECT_TRUE(changeUnderWay);
    EXPECT_EQ(names(seen), (std::vector<std::string>{"hero01", "hero02", "hero03"}));
    EXPECT_NE(metricsText(seen).find("\ntavrel_accounts 3\n"), std::string::npos);
    EXPECT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(engine->accountCount(), 3u);
}

// A removed account keeps its row in the engine, but /accounts.json, /metrics and `status` leave
// it out; the others keep their place in the whole list.
TEST_F(FleetStatus, RemovedAccountsAreNeitherListedNorCounted) {
    ASSERT_TRUE(change("import", "name,password,room,tasks\nhero03,pass03,,\n").ok);
    const ControlReply removed = change("remove", "hero02\n");
    ASSERT_TRUE(removed.ok) << removed.text;

    const StatusSnapshot s = fleet->snapshot({});
    EXPECT_EQ(names(s), (std::vector<std::string>{"hero01", "hero03"}));
    EXPECT_EQ(s.removedRows, (std::vector<std::size_t>{1}));
    const std::string json = accountsJson(s);
    EXPECT_EQ(json.find("hero02"), std::string::npos) << json;
    EXPECT_NE(json.find("{\"index\":2,\"name\":\"hero03\""), std::string::npos) << json;
    EXPECT_NE(metricsText(s).find("\ntavrel_accounts 2\n"), std::string::npos);
    const ControlReply status = change("status", "");
    EXPECT_NE(status.text.find("accounts: 2 (online "), std::string::npos) << status.text;
    EXPECT_NE(status.text.find("removed this run 1)"), std::string::npos) << status.text;
    EXPECT_EQ(change("status-json", "").text.find("hero02"), std::string::npos);
}

}  // namespace
}  // namespace tavrel::test
