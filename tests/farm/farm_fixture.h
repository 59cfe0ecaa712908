#pragma once
// The engine with its farm workers against the simulator: a small deterministic world (no growth,
// no care requests unless a test sets them, no refresh yield), the discovered pages of that world
// handed to the run as the job page discovery would, and helpers to read the farm traffic.
#include <algorithm>

#include "engine_fixture.h"
#include "engine/run_state.h"
#include "sim/wire.h"

namespace tavrel::test {

inline const std::u16string kSite = u"http://game.example.com/";

class FarmTest : public EngineTest {
protected:
    sim::World makeWorld() override {
        sim::World w = sim::defaultWorld();
        for (auto& f : w.farms) {
            f.plots = 7;
            f.growthPerMinute = 0;
            f.careEveryMinutes = 0;
            f.startSeeds = 0;
            f.refreshEvery = 0;
        }
        for (auto& a : w.accounts) a.plots = {};
        return w;
    }

    void SetUp() override {
        EngineTest::SetUp();
        if (HasFatalFailure()) return;
        matchEngineClock(kTestScale);
        CFlowerPig& f = root.flowerPig;
        f.gardenPage = kSite + u"garden/hua.asp";
        f.pigFarmPage = kSite + u"pig/hua.asp";
        f.herbFarmPage = kSite + u"ctyc/hua.asp";
        f.plotCount = u"7";
        f.checkInterval = u"600";  // one sweep within a test
        f.cardShopPage = kSite + u"hcjs/card/card.asp";
        f.pawnPage = kSite + u"hcjs/jhjs/dan.asp";
        f.exchangePage = kSite + u"jhsc/index.asp";
        pages.gardenActionPath = u"garden/huaok.asp?username=";
        pages.pigFarmActionPath = u"pig/huaok.asp?username=";
        pages.herbFarmActionPath = u"ctyc/huaok.asp?username=";
        pages.gardenCropNames = {u"扶郎", u"丹思", u"玫瑰", u"牡丹", u"百合"};
        pages.pigFarmKindNames = {u"黑猪", u"白猪", u"花猪"};
        pages.herbFarmKindNames = {u"人参", u"灵芝", u"何首乌", u"当归"};
        pages.gardenBuyPath = u"garden/buyzz.asp?sl=";
        pages.pigFarmBuyPath = u"pig/buyzz.asp?sl=";
        pages.pawnDirectory = u"hcjs/jhjs/";
        pages.exchangePath = u"jhsc/jhscok.asp";
        pages.exchangeFormId = u"12";
    }

    void TearDown() override {
        // The recorder sits on the engine's clock: it goes once the engine's threads are done
        // and before the engine itself.
        if (engine && engine->busy()) {
            engine->logoutAll();
            engine->waitIdle(60s);
        }
        recorder.reset();
        EngineTest::TearDown();
    }

    // Card mode buys through the card shop's links.
    void cardMode() {
        root.flowerPig.buyMode = 1;
        pages.gardenBuyPath = u"hcjs/card/buycard.asp?id=1";
        pages.pigFarmBuyPath = u"hcjs/card/buycard.asp?id=2";
    }

    // The wiring's workers, with `pages` published as this run's discovery.
    WorkerLaunchers farmLaunchers() {
        WorkerLaunchers l = workerLaunchers();
        l.discoverJobPages = [p = pages](EngineContext&, RunToken token, JobFlags) {
            token.state->publish(p);
            return noWait();
        };
        return l;
    }

    // Starts the engine (the farm workers begin at the end of the first pass) and waits until
    // it runs.
    void startFarming(std::optional<WorkerLaunchers> launchers = std::nullopt) {
        makeEngine(launchers ? std::move(launchers) : farmLaunchers());
        engine->startEngine();
        ASSERT_TRUE(host->waitFor(
            [](const std::vector<HostEvent>& events) {
                return std::any_of(events.begin(), events.end(), [](const HostEvent& e) {
                    return e.kind == HostEvent::Enable && e.a == ids::kLogoutAll && e.b == 1;
                });
            },
            60s))
            << "the first pass did not end";
        run();
    }

    // Waits until row's 操作日志 cell has shown `text` `times` times.
    bool waitForLogText(int row, const std::u16string& text, std::size_t times = 1,
                        std::chrono::milliseconds timeout = 60s) {
        return host->waitFor(
            [&](const std::vector<HostEvent>& events) {
                std::size_t seen = 0;
                for (const auto& e : events)
                    if (e.kind == HostEvent::Cell && e.a == row && e.b == ids::kColumnLog && e.text == text) ++seen;
                return seen >= times;
            },
            timeout);
    }

    // How often row's 操作日志 cell was set to text.
    long cellCount(int row, std::u16string_view text) const {
        const auto cells = host->cellHistory(row, ids::kColumnLog);
        return static_cast<long>(std::count(cells.begin(), cells.end(), text));
    }

    // Farm page requests (path "dir/huaok.asp") of one account, in arrival order.
    std::vector<sim::JournalEntry> farmRequests(const std::string& dir, const std::string& name) {
        std::vector<sim::JournalEntry> out;
        for (const auto& e : journal().entriesFor(dir + "/huaok.asp"))
            if (sim::gbkToUtf8(sim::percentDecode(e.target, false)).find("username=" + name) != std::string::npos)
                out.push_back(e);
        return out;
    }
    static std::vector<std::string> bodies(const std::vector<sim::JournalEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.body);
        return out;
    }

    // The lines of a farm log without their time, empty lines kept.
    std::vector<std::u16string> farmLog(const std::u16string& category) {
        std::vector<std::u16string> lines;
        if (!logExists(category)) return lines;
        const std::u16string text = logText(category);
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t end = text.find(u"\r\n", pos);
            if (end == std::u16string::npos) end = text.size();
            const std::u16string line = text.substr(pos, end - pos);
            lines.push_back(line.size() >= 9 && line[8] == u':' ? line.substr(9) : line);
            pos = end + 2;
        }
        return lines;
    }

    // Records the engine clock's pauses by thread name from now on.
    PauseRecorder& recordPauses() {
        makeEngine(farmLaunchers());
        recorder = std::make_unique<PauseRecorder>(engine->clock());
        return *recorder;
    }
    std::size_t pausesOf(const std::string& thread, std::chrono::milliseconds length) const {
        const auto all = recorder->of(thread);
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), length));
    }

    DiscoveredPages pages;
    std::unique_ptr<PauseRecorder> recorder;
};

}  // namespace tavrel::test
