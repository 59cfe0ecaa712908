// The status endpoint's answers for 10,000 accounts: the time to build /accounts.json from a
// snapshot and to send it (the whole answer, gzip or not, as the server writes it), and its size.
// Goals: under 50 ms and under 3 MB.
//
// Two lists: "typical" (most accounts online, one in ten with a failure whose answer is a game
// page) and "all failing" (the game is down or changed its login page: every account carries a
// failure with a long answer).
#include <benchmark/benchmark.h>

#include <string>

#include "headless/status_report.h"
#include "headless/status_server.h"
#include "status_list.h"

namespace {

using tavrel::StatusSnapshot;
using tavrel::bench::makeSnapshot;

void report(benchmark::State& state, std::size_t bytes) {
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_AccountsJson(benchmark::State& state) {
    const StatusSnapshot s = makeSnapshot(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string json = tavrel::accountsJson(s);
        bytes = json.size();
        benchmark::DoNotOptimize(json.data());
    }
    report(state, bytes);
}

// The whole answer as the server sends it: snapshot copy, JSON, headers and gzip when asked.
void BM_AccountsAnswer(benchmark::State& state) {
    const StatusSnapshot s = makeSnapshot(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const bool gzip = state.range(2) != 0;
    const std::string head = std::string("GET /accounts.json HTTP/1.1\r\nHost: 127.0.0.1\r\n") +
                             (gzip ? "Accept-Encoding: gzip\r\n" : "") + "\r\n";
    const auto snapshot = [&] { return s; };
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string answer = tavrel::statusAnswer(head, "", snapshot);
        bytes = answer.size();
        benchmark::DoNotOptimize(answer.data());
    }
    report(state, bytes);
}

void BM_Metrics(benchmark::State& state) {
    const StatusSnapshot s = makeSnapshot(static_cast<int>(state.range(0)), 10);
    for (auto _ : state) benchmark::DoNotOptimize(tavrel::metricsText(s));
}

// {accounts, one failing in N (1: all)}, and gzip off/on for the whole answer.
BENCHMARK(BM_AccountsJson)->Args({10000, 10})->Args({10000, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AccountsAnswer)
    ->Args({10000, 10, 0})
    ->Args({10000, 10, 1})
    ->Args({10000, 1, 0})
    ->Args({10000, 1, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Metrics)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
