// Exchanges in flight at once on the engine's loop, against the in-process simulator with its
// answers held back, over the engine's connection limits. Counters, for one burst:
//
//   descriptors_added  most open descriptors of this process seen during the burst, less those
//                      before it (the simulator's ends of the connections count too: it runs in
//                      this process)
//   connections        connections curl opened (at most the engine's limit per address)
//   channels_created   channels the session made over two such bursts one after the other (a
//                      pool that serves its demand makes one per exchange of the first burst only)
//
// Run with --benchmark_filter=InFlight.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "engine/engine_context.h"
#include "local_game.h"
#include "loop/cancellation.h"
#include "loop/event_loop.h"
#include "net/curl_multi.h"
#include "net/http_exchange.h"
#include "support/descriptors.h"

namespace tavrel {
namespace {

using namespace std::chrono_literals;

Task<void> exchangeOnce(GameConnection& connection, CurlMulti& multi, Cancellation& cancel,
                        std::shared_ptr<std::promise<bool>> done) {
    std::u16string answer;
    const bool ok = co_await httpExchange(connection, multi, cancel, {.path = u"chat/savevalue.asp"}, &answer);
    done->set_value(ok);
}

template <typename T>
T onLoop(EventLoop& loop, const std::function<T()>& read) {
    std::promise<T> value;
    loop.post([&] { value.set_value(read()); });
    return value.get_future().get();
}

// One burst of `count` exchanges; the most descriptors they added at once, or -1 when they did
// not all start and succeed.
int burst(EventLoop& loop, CurlMulti& multi, Cancellation& cancel, GameConnection& connection, int count) {
    const auto started = [&] { return onLoop<std::size_t>(loop, [&] { return multi.transfersStarted(); }); };
    const std::size_t before = started();
    const int descriptorsBefore = openDescriptorCount();
    std::vector<std::future<bool>> results;
    for (int i = 0; i < count; ++i) {
        auto done = std::make_shared<std::promise<bool>>();
        results.push_back(done->get_future());
        loop.spawn("exchange", exchangeOnce(connection, multi, cancel, done));
    }
    bool all = false;
    int peak = 0;
    for (int i = 0; i < 3000 && !all; ++i) {
        all = started() - before == static_cast<std::size_t>(count);
        peak = std::max(peak, openDescriptorCount());
        if (!all) std::this_thread::sleep_for(1ms);
    }
    int succeeded = 0;
    for (auto& r : results) {
        while (r.wait_for(1ms) != std::future_status::ready) peak = std::max(peak, openDescriptorCount());
        succeeded += r.get() ? 1 : 0;
    }
    return all && succeeded == count ? peak - descriptorsBefore : -1;
}

void BM_ExchangesInFlight(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    bench::LocalGame& env = bench::localGame();
    if (!env.connection) {
        state.SkipWithError("the simulator did not start");
        return;
    }
    // Long enough that the whole burst is in flight before the first answer.
    env.simulator.setFault("*", {.delay = 1s});
    int added = 0;
    std::size_t connections = 0, created = 0;
    for (auto _ : state) {
        int error = 0;
        const auto connection = GameConnection::open(
            GameConnectionSettings{.gameHost = u"game.example.com", .connectTo = parseConnectOverride(env.authority)},
            error);
        connection->setGateOpen(true);
        EventLoop loop;
        auto cancel = std::make_shared<Cancellation>(loop);
        auto multi = std::make_unique<CurlMulti>(loop, EngineOptions().connections);
        added = burst(loop, *multi, *cancel, *connection, count);
        const int second = burst(loop, *multi, *cancel, *connection, count);
        if (added < 0 || second < 0) state.SkipWithError("the exchanges did not all succeed");
        connections = onLoop<std::size_t>(loop, [&] { return multi->connectionsOpened(); });
        created = connection->route(0)->session->channelsCreated();
        onLoop<bool>(loop, [&] {
            multi.reset();
            return true;
        });
        connection->close();
    }
    env.simulator.clearFaults();
    state.counters["descriptors_added"] = added;
    state.counters["connections"] = static_cast<double>(connections);
    state.counters["channels_created"] = static_cast<double>(created);
}
BENCHMARK(BM_ExchangesInFlight)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tavrel
