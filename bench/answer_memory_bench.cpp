// Peak memory of one exchange's answer path against the answer's size: the bytes allocated by the
// exchanging thread at their highest, divided by the body size (counter "peak/body"). The
// simulator answers with a padded page of the given size; its own threads are not counted, nor
// libcurl's small buffers (malloc, not operator new). "Whole" measures the former path, the body
// kept whole and then decoded (bytes, GBK decode, CR/LF removal), for comparison.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "net/curl_session.h"
#include "local_game.h"
#include "net/game_connection.h"
#include "net/http_exchange.h"
#include "net/wire_format.h"

namespace {

thread_local bool counting = false;
thread_local std::size_t current = 0;
thread_local std::size_t peak = 0;

void* allocate(std::size_t size) {
    // A header in front of each block remembers its size for the count on release.
    auto* block = static_cast<std::size_t*>(std::malloc(size + 16));
    if (!block) throw std::bad_alloc();
    *block = counting ? size : 0;
    if (counting) {
        current += size;
        if (current > peak) peak = current;
    }
    return reinterpret_cast<char*>(block) + 16;
}

void release(void* p) {
    if (!p) return;
    auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(p) - 16);
    if (counting && *block <= current) current -= *block;
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace {

using namespace tavrel;

void measure(benchmark::State& state, bool whole) {
    bench::LocalGame& env = bench::localGame();
    const std::size_t body = static_cast<std::size_t>(state.range(0)) << 20;
    env.simulator.setFault("chat/savevalue.asp", sim::Fault{.kind = sim::FaultKind::HugeBody, .hugeBytes = body});
    std::size_t worst = 0;
    for (auto _ : state) {
        current = peak = 0;
        counting = true;
        bool ok = false;
        if (whole) {
            HttpSession session(CurlRoute{.connectTo = "game.example.com:80:" + env.authority});
            CurlRequest request{.url = "http://game.example.com/chat/savevalue.asp"};
            CurlResponse response;
            ok = session.perform(request, response);
            const std::u16string answer = decodeAnswer(response.body);
            benchmark::DoNotOptimize(answer.data());
        } else {
            std::u16string answer;
            ok = httpExchange(*env.connection, HttpVerb::Get, u"chat/savevalue.asp", u"", true, answer, u"", -1);
            benchmark::DoNotOptimize(answer.data());
        }
        counting = false;
        if (!ok) state.SkipWithError("exchange failed");
        if (peak > worst) worst = peak;
    }
    env.simulator.clearFaults();
    state.counters["body_MB"] = static_cast<double>(body) / (1 << 20);
    state.counters["peak_MB"] = static_cast<double>(worst) / (1 << 20);
    state.counters["peak/body"] = static_cast<double>(worst) / static_cast<double>(body);
}

void BM_AnswerPeakStreamed(benchmark::State& state) { measure(state, false); }
void BM_AnswerPeakWhole(benchmark::State& state) { measure(state, true); }

// Resident memory kept after large answers: `threads` engine-like threads one after another each
// take an answer of the given size and drop it; "rss_kept_MB" is what resident memory grew by
// once all are done (the answers are gone, so nothing should stay).
std::size_t residentBytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long size = 0, resident = 0;
    const int read = std::fscanf(f, "%lu %lu", &size, &resident);
    std::fclose(f);
    return read == 2 ? resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

void BM_AnswerResidentAfter(benchmark::State& state) {
    bench::LocalGame& env = bench::localGame();
    const std::size_t body = static_cast<std::size_t>(state.range(0)) << 20;
    constexpr int kThreads = 8;
    env.simulator.setFault("chat/savevalue.asp", sim::Fault{.kind = sim::FaultKind::HugeBody, .hugeBytes = body});
    // One small exchange first, so that the session and its buffers exist before the count.
    {
        std::u16string answer;
        httpExchange(*env.connection, HttpVerb::Get, u"chat/jhlt.asp", u"", true, answer, u"", -1);
    }
    double kept = 0;
    for (auto _ : state) {
        const std::size_t before = residentBytes();
        std::atomic<int> failed{0};
        for (int t = 0; t < kThreads; ++t) {
            std::thread([&] {
                std::u16string answer;
                if (!httpExchange(*env.connection, HttpVerb::Get, u"chat/savevalue.asp", u"", true, answer, u"", -1))
                    ++failed;
                benchmark::DoNotOptimize(answer.data());
            }).join();
        }
        if (failed > 0) state.SkipWithError("exchange failed");
        const std::size_t after = residentBytes();
        kept = std::max(kept, (static_cast<double>(after) - static_cast<double>(before)) / (1 << 20));
    }
    env.simulator.clearFaults();
    state.counters["body_MB"] = static_cast<double>(body) / (1 << 20);
    state.counters["rss_kept_MB"] = kept;
}

BENCHMARK(BM_AnswerResidentAfter)->Arg(8)->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_AnswerPeakStreamed)->Arg(1)->Arg(4)->Arg(15)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnswerPeakWhole)->Arg(1)->Arg(4)->Arg(15)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
