// Live changes at scale as the runner applies them (its fleet: checked, the settings file written
// whole, handed to a running engine), against tavrel-sim in its own process:
//
//   BM_ChangeOneAccount      one account's room changed 2,000 times: heap kept per change (bytes)
//   BM_AddThenRemove/N       N accounts imported in one request, then removed in one: heap and
//                            resident memory (after malloc_trim) before, with them, and after
//                            (20,000: the runner looks each removed name up in the whole list)
//   BM_OneChangeAt/N         one account's password changed with N accounts in the fleet: the
//                            time of that one change (ms), the settings file rewritten whole
//
// Each engine starts with one account logged in; the accounts added never log in (no pass runs).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "feed_host.h"
#include "headless/live_fleet.h"
#include "log/operation_log.h"
#include "sim_process.h"
#include "support/utf.h"

namespace tavrel {
namespace {

using Clock = std::chrono::steady_clock;

class QuietHost final : public bench::InlineHost {
public:
    QuietHost() : InlineHost(1) {}

private:
    void changed(const RowChange&) override {}
};

double heapBytes() {
    malloc_trim(0);
    return static_cast<double>(mallinfo2().uordblks);
}

double residentMb() {
    malloc_trim(0);
    std::ifstream in("/proc/self/statm");
    long size = 0, resident = 0;
    in >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

std::string name(long i) { return "m" + std::to_string(100000 + i); }

// One running engine with its fleet, in a folder of its own.
class Fleet {
public:
    Fleet() {
        char pattern[] = "/tmp/tavrel-bench-live-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        sim_ = std::make_unique<bench::SimProcess>(dir_, "[rooms]\n1 = 大厅\n[account m0]\npassword = pw\n");
        log_ = std::make_unique<OperationLog>(dir_);
        root_.settingsFolder = dir_;
        root_.parameter.loginPage = u"http://game.example.com/";
        root_.parameter.chatRoomPage = u"http://game.example.com/chat/jhlt.asp";
        root_.flowerPig.pigFarmPage = u"http://game.example.com/pig/hua.asp";
        root_.accounts.push_back(CAcc{.name = u"m0", .password = u"pw"});
        EngineOptions options;
        options.connectTo = ConnectOverride{"127.0.0.1", sim_->port};
        options.manualTimers = true;
        engine_ = std::make_unique<Engine>(root_, host_, *log_, std::move(options));
        fleet_ = std::make_unique<LiveFleet>(root_, dir_);
        fleet_->attach(engine_.get());
        engine_->startEngine();
        engine_->waitIdle(std::chrono::minutes(2));
    }
    ~Fleet() {
        fleet_->close();
        fleet_->attach(nullptr);
        engine_->logoutAll();
        engine_->waitIdle(std::chrono::minutes(10));
        engine_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    bool running() const { return !sim_->port.empty() && engine_->running(); }
    bool apply(const std::string& command, const std::string& body) {
        const bool ok = fleet_->handle({.command = command, .body = body}, "bench").ok;
        engine_->waitIdle(std::chrono::minutes(10));
        return ok;
    }

private:
    std::filesystem::path dir_;
    std::unique_ptr<bench::SimProcess> sim_;
    std::unique_ptr<OperationLog> log_;
    CTavrelData root_;
    QuietHost host_;
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<LiveFleet> fleet_;
};

std::string csvOf(long first, long count, const std::string& password) {
    std::string csv = "name,password,room,tasks\n";
    for (long i = first; i < first + count; ++i) csv += name(i) + "," + password + ",大厅,\n";
    return csv;
}

void BM_ChangeOneAccount(benchmark::State& state) {
    constexpr int kChanges = 2000;
    double perChange = 0;
    for (auto _ : state) {
        Fleet fleet;
        if (!fleet.running()) {
            state.SkipWithError("the engine did not start");
            return;
        }
        fleet.apply("import", "name,password,room,tasks\nm0,pw,大厅,\n");
        const double before = heapBytes();
        for (int n = 0; n < kChanges; ++n)
            fleet.apply("import", "name,password,room,tasks\nm0,pw,房间" + std::to_string(n) + ",\n");
        perChange = (heapBytes() - before) / kChanges;
    }
    state.counters["heap_bytes_per_change"] = perChange;
}
BENCHMARK(BM_ChangeOneAccount)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_AddThenRemove(benchmark::State& state) {
    const long count = state.range(0);
    double heapBefore = 0, heapWith = 0, heapAfter = 0, rssBefore = 0, rssWith = 0, rssAfter = 0;
    for (auto _ : state) {
        Fleet fleet;
        if (!fleet.running()) {
            state.SkipWithError("the engine did not start");
            return;
        }
        heapBefore = heapBytes();
        rssBefore = residentMb();
        if (!fleet.apply("import", csvOf(0, count, std::string(16, 'p')))) state.SkipWithError("import refused");
        heapWith = heapBytes();
        rssWith = residentMb();
        std::string names;
        for (long i = 0; i < count; ++i) names += name(i) + "\n";
        if (!fleet.apply("remove", names)) state.SkipWithError("remove refused");
        heapAfter = heapBytes();
        rssAfter = residentMb();
    }
    state.counters["heap_MB_before"] = heapBefore / 1e6;
    state.counters["heap_MB_with"] = heapWith / 1e6;
    state.counters["heap_MB_after"] = heapAfter / 1e6;
    state.counters["heap_bytes_kept_per_removed"] = (heapAfter - heapBefore) / static_cast<double>(count);
    state.counters["rss_MB_before"] = rssBefore;
    state.counters["rss_MB_with"] = rssWith;
    state.counters["rss_MB_after"] = rssAfter;
}
BENCHMARK(BM_AddThenRemove)->Arg(20000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_OneChangeAt(benchmark::State& state) {
    const long count = state.range(0);
    Fleet fleet;
    if (!fleet.running() || !fleet.apply("import", csvOf(0, count - 1, "pw"))) {
        state.SkipWithError("the fleet did not start");
        return;
    }
    int n = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        fleet.apply("import",
                    "name,password,room,tasks\n" + name(count / 2) + ",pw" + std::to_string(++n) + ",大厅,\n");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_OneChangeAt)->Arg(8000)->Arg(100000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
}  // namespace tavrel
