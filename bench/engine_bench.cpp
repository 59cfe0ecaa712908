// First login pass over 1,000 accounts against tavrel-sim (its own process, so that its work and
// memory are not counted here).
//
//   overhead_ratio   wall time of the first pass (its first cell to 全部退出 enabled) / sum of
//                    the times of the same exchanges made one after another by a bare loop over
//                    the same sessions (goal < 1.1)
//   kb_per_account   growth of this process's resident memory from before the start to the end
//                    of the first pass, per online account, with no workers (goal < 64)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "engine/feed_waker.h"
#include "feed_host.h"
#include "sim_process.h"
#include "net/http_exchange.h"
#include "log/operation_log.h"
#include "codec/url.h"
#include "support/utf.h"

namespace tavrel {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kAccounts = 1000;
const std::u16string kRoom = u"江湖客栈";

// Keeps nothing; notes when the pass wrote its first cell and when it enabled 全部退出, which
// brackets the pass itself (not the settings file write and the login page fetch before it).
class NullHost final : public bench::InlineHost {
public:
    NullHost() : InlineHost(kAccounts) {}
    std::atomic<long> cells{0};
    Clock::time_point firstCell, passEnd;

private:
    void changed(const RowChange& c) override {
        switch (c.kind) {
        case RowChange::Kind::Cell:
            if (cells++ == 0) firstCell = Clock::now();
            break;
        case RowChange::Kind::Enable:
            if (c.row == 1006 && c.column != 0) passEnd = Clock::now();
            break;
        case RowChange::Kind::Message: std::fprintf(stderr, "message: %s\n", toUtf8(c.text).c_str()); break;
        case RowChange::Kind::Color: break;
        }
    }
};

std::string accountName(int i) { return std::string("b").append(std::to_string(10000 + i)); }

// The world of the benchmark: kAccounts accounts, two rooms.
std::string worldText() {
    std::string text = "[rooms]\n1 = 大厅\n2 = 江湖客栈\n";
    for (int i = 0; i < kAccounts; ++i) text += "[account " + accountName(i) + "]\npassword = pw\n";
    return text;
}

long residentKb() {
    std::ifstream in("/proc/self/statm");
    long size = 0, resident = 0;
    in >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void configure(CTavrelData& root, const std::filesystem::path& dir) {
    root.settingsFolder = dir;
    root.parameter.loginPage = u"http://game.example.com/";
    root.parameter.chatRoomPage = u"http://game.example.com/chat/jhlt.asp";
    root.flowerPig.pigFarmPage = u"http://game.example.com/pig/hua.asp";
    root.accounts.resize(kAccounts);
    for (int i = 0; i < kAccounts; ++i) {
        root.accounts[static_cast<std::size_t>(i)].name = fromUtf8(accountName(i));
        root.accounts[static_cast<std::size_t>(i)].password = u"pw";
        root.accounts[static_cast<std::size_t>(i)].room = kRoom;
    }
}

// The same exchanges as a first pass, one after another, each timed on its own.
double bareExchangeSeconds(const CTavrelData& root, GameConnection& connection) {
    double total = 0;
    std::u16string answer, cookie;
    auto timed = [&](HttpVerb verb, const std::u16string& path, const std::u16string& body, const std::u16string& c,
                     std::u16string* captured) {
        const auto start = Clock::now();
        httpExchange(connection, verb, path, body, true, answer, c, 0, captured);
        total += std::chrono::duration<double>(Clock::now() - start).count();
    };
    for (const CAcc& a : root.accounts) {
        timed(HttpVerb::Post, u"login.asp", u"name=" + urlEncode(a.name) + u"&pass=" + urlEncode(a.password), u"",
              &cookie);
        timed(HttpVerb::Get, u"chat/jhlt.asp", u"", cookie, nullptr);
        timed(HttpVerb::Get, u"chat/selectchatroom.asp", u"", cookie, nullptr);
        timed(HttpVerb::Get, u"chat/changeroom.asp?roomsn=2&chatroomname=" + kRoom, u"", cookie, nullptr);
    }
    return total;
}

void BM_FirstPass1000(benchmark::State& state) {
    char pattern[] = "/tmp/tavrel-bench-engine-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(pattern);
    bench::SimProcess sim(dir, worldText());
    if (sim.port.empty()) {
        state.SkipWithError("tavrel-sim did not start");
        return;
    }
    OperationLog log(dir);
    EngineOptions options;
    options.connectTo = ConnectOverride{"127.0.0.1", sim.port};
    options.manualTimers = true;  // at this scale the pass timer would tick every millisecond

    double passSeconds = 0, bareSeconds = 0, kbPerAccount = 0, passCpu = 0, bareCpu = 0;
    for (auto _ : state) {
        CTavrelData root;
        configure(root, dir);
        NullHost host;
        long before = 0;
        {
            Engine engine(root, host, log, options);
            engine.clock().setScale(1e-6);  // the fixed 3000 ms before the workers is not the engine's work
            before = residentKb();
            const double cpuStart = bench::processCpuSeconds();
            engine.startEngine();
            engine.waitIdle(std::chrono::minutes(10));
            passCpu = bench::processCpuSeconds() - cpuStart;
            passSeconds = std::chrono::duration<double>(host.passEnd - host.firstCell).count();
            kbPerAccount = static_cast<double>(residentKb() - before) / kAccounts;
            int online = 0;
            for (std::size_t i = 0; i < root.accounts.size(); ++i) online += engine.accountOnline(i) ? 1 : 0;
            if (online != kAccounts) state.SkipWithError("not every account came online");
            // The same exchanges over the same sessions, as a yardstick.
            const double bareStart = bench::processCpuSeconds();
            bareSeconds = bareExchangeSeconds(root, *engine.runState()->connection);
            bareCpu = bench::processCpuSeconds() - bareStart;
            engine.logoutAll();
            engine.waitIdle(std::chrono::minutes(10));
        }
    }
    state.counters["pass_s"] = passSeconds;
    state.counters["exchanges_s"] = bareSeconds;
    state.counters["overhead_ratio"] = passSeconds / bareSeconds;
    state.counters["kb_per_account"] = kbPerAccount;
    // CPU of this process per account: the whole start and first pass, and the bare exchanges.
    state.counters["cpu_us_per_account_pass"] = passCpu * 1e6 / kAccounts;
    state.counters["cpu_us_per_account_bare"] = bareCpu * 1e6 / kAccounts;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(BM_FirstPass1000)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// A view as the window's: woken by the feed, it lets changes gather for 200 ms, takes them,
// keeps the latest value per cell and then "repaints" for 1 ms, on a thread of its own.
class SlowViewHost final : public EngineHost {
public:
    SlowViewHost() : viewer_([this] { view(); }) {}
    ~SlowViewHost() override {
        attachRows(nullptr);
        waker_.stop();
        viewer_.join();
    }
    void attachRows(RowStore* rows) override {
        std::lock_guard lock(mutex_);
        if (store_) store_->setListener(nullptr);
        store_ = rows;
        if (store_) store_->setListener(waker_.listener());
    }
    int rowCount() const override { return kAccounts; }
    long repaints = 0;
    std::size_t cellsShown = 0;

private:
    void view() {
        while (waker_.wait() && waker_.gather(std::chrono::milliseconds(200))) {
            {
                std::lock_guard lock(mutex_);
                std::vector<RowChange> batch = store_ ? store_->take() : std::vector<RowChange>();
                for (RowChange& c : batch)
                    if (c.kind == RowChange::Kind::Cell) shown_[{c.row, c.column}] = std::move(c.text);
                cellsShown = shown_.size();
                ++repaints;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::mutex mutex_;
    RowStore* store_ = nullptr;
    FeedWaker waker_;
    std::map<std::pair<int, int>, std::u16string> shown_;
    std::thread viewer_;
};

// A host that reads nothing: the store keeps latest values only.
class NoViewHost final : public EngineHost {
public:
    void attachRows(RowStore*) override {}
    int rowCount() const override { return kAccounts; }
};

// The first pass of 1,000 accounts (start to Running, wall time) with no view at all (arg 0) and
// with a window-like view on the feed that takes 1 ms per repaint (arg 1): the engine never waits
// for the view, so both should take the same time.
void BM_FirstPassWithView(benchmark::State& state) {
    const bool withView = state.range(0) != 0;
    char pattern[] = "/tmp/tavrel-bench-view-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(pattern);
    bench::SimProcess sim(dir, worldText());
    if (sim.port.empty()) {
        state.SkipWithError("tavrel-sim did not start");
        return;
    }
    OperationLog log(dir);
    EngineOptions options;
    options.connectTo = ConnectOverride{"127.0.0.1", sim.port};
    options.manualTimers = true;
    options.saveSettingsAtStart = false;
    double passSeconds = 0;
    long repaints = 0;
    for (auto _ : state) {
        CTavrelData root;
        configure(root, dir);
        std::unique_ptr<EngineHost> host;
        if (withView) {
            host = std::make_unique<SlowViewHost>();
        } else {
            host = std::make_unique<NoViewHost>();
        }
        {
            Engine engine(root, *host, log, options);
            engine.clock().setScale(1e-6);
            const auto start = Clock::now();
            engine.startEngine();
            while (!engine.running() && engine.busy()) std::this_thread::sleep_for(std::chrono::microseconds(200));
            passSeconds = std::chrono::duration<double>(Clock::now() - start).count();
            if (!engine.running()) state.SkipWithError("the first pass did not end in Running");
            state.SetIterationTime(passSeconds);
            engine.waitIdle(std::chrono::minutes(10));
            engine.logoutAll();
            engine.waitIdle(std::chrono::minutes(10));
        }
        if (withView) repaints = static_cast<SlowViewHost&>(*host).repaints;
    }
    state.counters["pass_s"] = passSeconds;
    state.counters["repaints"] = static_cast<double>(repaints);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(BM_FirstPassWithView)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
}  // namespace tavrel
