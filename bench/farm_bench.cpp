// Farm passes of every account with all three farm kinds, the seed refresh and the work job on,
// against tavrel-sim in its own process, at a small time scale. After the first login pass the
// engine farms for one sweep interval; then:
//
//   cpu_ms_per_pass     this process's CPU while farming / farm passes finished
//   cpu_share_real      CPU per pass × every account's three passes, spread over the unscaled
//                       interval: the share of one core the engine needs at real time (goal < 0.05)
//   peak_threads        most threads of this process seen while farming
//   peak_descriptors    most open descriptors of this process seen while farming
//   kb_per_account      resident memory growth from before the start to the end of the sweep,
//                       per account (goal < 64)
//   passes_in_interval  passes finished within the interval / passes started (goal 1)
//
// Run with --benchmark_filter=1000 or =10000 (or /667: 2,001 farm passes at once); the account
// count is the benchmark's argument.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "feed_host.h"
#include "support/descriptors.h"
#include "sim_process.h"
#include "log/operation_log.h"
#include "support/utf.h"
#include "wiring/engine_wiring.h"

namespace tavrel {
namespace {

using Clock = std::chrono::steady_clock;
constexpr double kScale = 0.1;
constexpr int kPlots = 4;
constexpr int kIntervalMinutes = 5;

// Counts the finished farm passes; keeps nothing else.
class CountingHost final : public bench::InlineHost {
public:
    explicit CountingHost(int rows) : InlineHost(rows) {}
    std::atomic<long> passes{0};
    std::atomic<bool> running{false};

private:
    void changed(const RowChange& c) override {
        switch (c.kind) {
        case RowChange::Kind::Cell:
            if (c.column == 4 && c.text.size() > 5 && c.text.compare(c.text.size() - 5, 5, u":操作完成") == 0) ++passes;
            break;
        case RowChange::Kind::Enable:
            if (c.row == 1006 && c.column != 0) running = true;
            break;
        case RowChange::Kind::Message: std::fprintf(stderr, "message: %s\n", toUtf8(c.text).c_str()); break;
        case RowChange::Kind::Color: break;
        }
    }
};

std::string accountName(int i) { return "f" + std::to_string(100000 + i); }

// The world of the benchmark: `accounts` accounts, every farm with kPlots plots and no care.
std::string worldText(int accounts) {
    std::string text = "[rooms]\n1 = 大厅\n";
    for (const char* farm : {"garden", "pig", "herb"})
        text += std::string("[farm ") + farm + "]\nplots = " + std::to_string(kPlots) + "\ncare_every_minutes = 0\n";
    for (int i = 0; i < accounts; ++i) text += "[account " + accountName(i) + "]\npassword = pw\n";
    return text;
}

long statusValue(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    return 0;
}

void configure(CTavrelData& root, const std::filesystem::path& dir, int accounts) {
    root.settingsFolder = dir;
    root.parameter.loginPage = u"http://game.example.com/";
    root.parameter.chatRoomPage = u"http://game.example.com/chat/jhlt.asp";
    root.parameter.icePage = u"http://game.example.com/ice/icemain.asp";
    CFlowerPig& f = root.flowerPig;
    f.gardenPage = u"http://game.example.com/garden/hua.asp";
    f.pigFarmPage = u"http://game.example.com/pig/hua.asp";
    f.herbFarmPage = u"http://game.example.com/ctyc/hua.asp";
    f.plotCount = std::u16string(1, static_cast<char16_t>(u'0' + kPlots));
    f.checkInterval = std::u16string(1, static_cast<char16_t>(u'0' + kIntervalMinutes));
    f.refreshSeeds = f.refreshPiglets = f.refreshHerbSeeds = 1;
    root.accounts.resize(static_cast<std::size_t>(accounts));
    for (int i = 0; i < accounts; ++i) {
        CAcc& a = root.accounts[static_cast<std::size_t>(i)];
        a.name = fromUtf8(accountName(i));
        a.password = u"pw";
        a.taskIds = {0, 4, 5, 6};
    }
}

// The simulator's pages, as the job page discovery finds them.
DiscoveredPages simPages() {
    DiscoveredPages p;
    p.gardenActionPath = u"garden/huaok.asp?username=";
    p.pigFarmActionPath = u"pig/huaok.asp?username=";
    p.herbFarmActionPath = u"ctyc/huaok.asp?username=";
    p.gardenCropNames = {u"扶郎", u"丹思", u"玫瑰", u"牡丹", u"百合"};
    p.pigFarmKindNames = {u"黑猪", u"白猪", u"花猪"};
    p.herbFarmKindNames = {u"人参", u"灵芝", u"何首乌", u"当归"};
    return p;
}

void BM_FarmSweep(benchmark::State& state) {
    const int accounts = static_cast<int>(state.range(0));
    char pattern[] = "/tmp/tavrel-bench-farm-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(pattern);
    bench::SimProcess sim(dir, worldText(accounts));
    if (sim.port.empty()) {
        state.SkipWithError("tavrel-sim did not start");
        return;
    }
    OperationLog log(dir);
    EngineOptions options = engineOptions({}, ConnectOverride{"127.0.0.1", sim.port});
    options.manualTimers = true;  // as before: no pass or claim timer ticks during the measure
    // Keep a discovery the wiring brings; without one, publish the simulator's pages.
    if (!options.launchers.discoverJobPages)
        options.launchers.discoverJobPages = [](EngineContext&, RunToken token, JobFlags) {
            token.state->publish(simPages());
            return noWait();
        };

    double cpuPerPass = 0, cpuShare = 0, kbPerAccount = 0, inInterval = 0;
    long peakThreads = 0;
    int peakDescriptors = 0;
    for (auto _ : state) {
        CTavrelData root;
        configure(root, dir, accounts);
        CountingHost host(accounts);
        const long before = statusValue("VmRSS");
        Engine engine(root, host, log, options);
        engine.clock().setScale(kScale);
        engine.startEngine();
        while (!host.running) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto interval = engine.clock().toReal(std::chrono::minutes(kIntervalMinutes));
        const double cpuStart = bench::processCpuSeconds();
        const auto start = Clock::now();
        const long expected = 3L * accounts;
        while (Clock::now() - start < interval) {
            peakThreads = std::max(peakThreads, statusValue("Threads"));
            peakDescriptors = std::max(peakDescriptors, openDescriptorCount());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const double cpu = bench::processCpuSeconds() - cpuStart;
        const long finished = host.passes.load();
        kbPerAccount = static_cast<double>(statusValue("VmRSS") - before) / accounts;
        cpuPerPass = finished > 0 ? cpu * 1e3 / static_cast<double>(finished) : 0;
        // Unscaled, every account's three passes fall into one interval of engine time.
        const double engineSeconds = static_cast<double>(interval.count()) / 1e3 / kScale;
        cpuShare =
            finished > 0 ? cpu / static_cast<double>(finished) * static_cast<double>(expected) / engineSeconds : 0;
        inInterval = static_cast<double>(finished) / static_cast<double>(expected);
        engine.clock().setScale(1e-5);  // the logout's 600 ms per account is not the farm's work
        engine.logoutAll();
        engine.waitIdle(std::chrono::minutes(10));
    }
    state.counters["cpu_ms_per_pass"] = cpuPerPass;
    state.counters["cpu_share_real"] = cpuShare;
    state.counters["peak_threads"] = static_cast<double>(peakThreads);
    state.counters["peak_descriptors"] = peakDescriptors;
    state.counters["kb_per_account"] = kbPerAccount;
    state.counters["passes_in_interval"] = inInterval;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(BM_FarmSweep)->Arg(667)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tavrel
