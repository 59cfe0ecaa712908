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
#include "support/utf.h"

namespace {

using tavrel::StatusSnapshot;

StatusSnapshot makeSnapshot(int accounts, int failingEvery) {
    StatusSnapshot s;
    s.running = s.busy = true;
    s.takenAt = 1765850000;
    s.engineThreads = 40;
    std::u16string page;
    while (page.size() < tavrel::kFailureAnswerLimit)
        page += u"<html><head><title>江湖</title></head><body><p>对不起，您的账号或密码错误，请重新登陆。</p>";
    page.resize(tavrel::kFailureAnswerLimit);
    for (int i = 0; i < accounts; ++i) {
        StatusSnapshot::Account a;
        a.index = static_cast<std::size_t>(i);
        a.name = "hero" + std::to_string(100000 + i);
        const bool failing = failingEvery > 0 && i % failingEvery == 0;
        a.online = !failing;
        a.operationTime = "12:34:56";
        a.operationLog = failing ? "登陆失败:账号或密码错误" : "花园:操作完成";
        a.color = failing ? 0xffe1ff : 0xb4eeb4;
        tavrel::PresenceNumbers& p = a.presence;
        p.onlineSince = failing ? 0 : 1765840000 + i;
        p.onlineSeconds = 9000 + i;
        p.logins = 3;
        p.drops = 2;
        p.loginsToday = 3;
        p.dropsToday = 1;
        if (failing) {
            p.lastFailure = u"登陆:账号或密码错误";
            p.lastFailureTime = 1765849000;
            p.lastFailureKind = tavrel::FailureKind::Login;
            p.lastFailurePage = u"login.asp";
            p.lastFailureAnswer = page;
        }
        s.accounts.push_back(std::move(a));
    }
    return s;
}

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
