// httpExchange GETs on keep-alive connections to the local simulator, against a bare libcurl
// loop sending the same requests on one reused easy handle per thread. Counters: exchanges per
// second (wall clock) and client CPU microseconds per exchange (the calling thread's own CPU time;
// the in-process simulator's threads are not counted).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <time.h>

#include <memory>
#include <string>

#include "codec/gbk.h"
#include "local_game.h"
#include "net/game_connection.h"
#include "net/http_exchange.h"

namespace {

using namespace tavrel;

// Times the same GET of one page two ways, so that the difference between the rows is what
// httpExchange costs over plain libcurl. Both benchmarks take the simulator from localGame(), take
// a CPU reading after their setup, loop until the time is up or a transfer fails, and hand the
// reading to report(). The httpExchange threads share a single GameConnection, while each bare
// thread owns its handle, header lists and body buffer.
constexpr const char* kPage = "chat/savevalue.asp";

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Must run on the thread that read cpuStart, since the clock is per thread. Each thread divides by
// its own iterations, and kAvgThreads then averages the sum: 0.5 s over 10,000 exchanges is 50 us,
// and 16 such threads still show 50, not 800.
void report(benchmark::State& state, double cpuStart) {
    const double cpu = threadCpuSeconds() - cpuStart;
    state.counters["exchanges/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cpu_us/exchange"] = benchmark::Counter(
        cpu * 1e6 / static_cast<double>(state.iterations() ? state.iterations() : 1), benchmark::Counter::kAvgThreads);
}

void BM_HttpExchangeGet(benchmark::State& state) {
    bench::LocalGame& env = bench::localGame();
    const std::u16string path(kPage, kPage + std::char_traits<char>::length(kPage));
    std::u16string answer;
    const double cpuStart = threadCpuSeconds();
    for (auto _ : state) {
        if (!env.connection || !httpExchange(*env.connection, HttpVerb::Get, path, u"", true, answer, u"", -1)) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(answer.data());
    }
    report(state, cpuStart);
}

// libcurl may deliver a body in several pieces, hence the append; returning anything but the full
// byte count would abort the transfer.
size_t keep(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void BM_BareCurlGet(benchmark::State& state) {
    bench::LocalGame& env = bench::localGame();
    CURL* e = curl_easy_init();
    curl_slist* connectTo = curl_slist_append(nullptr, ("game.example.com:80:" + env.authority).c_str());
    curl_slist* headers = nullptr;
    // libcurl drops a custom header that has no value, so the empty Cookie line travels inside the
    // Cache-Control entry, after its CRLF.
    for (const char* h : {"Accept:  */*", "Referer: http://game.example.com/", "Accept-Language: zh-CN",
                          "Content-Type: application/x-www-form-urlencoded", "DNT: 1", "Connection: Keep-Alive",
                          "Cache-Control: no-cache\r\nCookie: "})
        headers = curl_slist_append(headers, h);
    const std::string userAgent = toGbk(kUserAgent);
    std::string body;
    curl_easy_setopt(e, CURLOPT_URL, (std::string("http://game.example.com/") + kPage).c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // An empty string also overrides proxy environment variables, which could otherwise divert the
    // requests.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_CONNECT_TO, connectTo);
    curl_easy_setopt(e, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
    const double cpuStart = threadCpuSeconds();
    for (auto _ : state) {
        body.clear();
        if (curl_easy_perform(e) != CURLE_OK) {
            state.SkipWithError("transfer failed");
            break;
        }
        benchmark::DoNotOptimize(body.data());
    }
    report(state, cpuStart);
    // The handle goes first because libcurl keeps pointers to both lists instead of copying them.
    curl_easy_cleanup(e);
    curl_slist_free_all(headers);
    curl_slist_free_all(connectTo);
}

// Interleaved so that both see the same machine state.
BENCHMARK(BM_BareCurlGet)->Threads(1)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_HttpExchangeGet)->Threads(1)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BareCurlGet)->Threads(16)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_HttpExchangeGet)->Threads(16)->UseRealTime()->MinTime(2.0);

}  // namespace
