#include "net/curl_multi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/loopback_server.h"
#include "loop/pause.h"

using namespace std::chrono_literals;
using tavrel::Cancellation;
using tavrel::CurlMulti;
using tavrel::EventLoop;
using tavrel::Task;
using tavrel::TransferWatch;
using tavrel::test::LoopbackServer;
using tavrel::test::RawRequest;
using tavrel::test::Reply;

namespace {

// One GET on its own easy handle, the body collected.
struct Get {
    CURL* easy = curl_easy_init();
    std::string body;
    std::atomic<std::size_t> bytes{0};
    explicit Get(const std::string& url) {
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(
            easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
                auto& me = *static_cast<Get*>(user);
                me.body.append(data, size * count);
                me.bytes += size * count;
                return size * count;
            });
    }
    ~Get() { curl_easy_cleanup(easy); }
    TransferWatch watch(std::chrono::milliseconds receive = 10s) {
        return {.deadline = std::chrono::steady_clock::now() + 30s,
                .sendLimit = 10s,
                .receiveLimit = receive,
                .started = [] { return true; },
                .bytesIn = [this] { return bytes.load(); }};
    }
};

Task<void> fetch(CurlMulti& multi, Get& get, TransferWatch watch, std::shared_ptr<Cancellation> cancel,
                 std::shared_ptr<std::promise<int>> result) {
    result->set_value(co_await multi.perform(get.easy, watch, *cancel));
}

// The multi handle belongs to the loop: it goes there, before the test's easy handles.
void dropOnLoop(EventLoop& loop, std::unique_ptr<CurlMulti>& multi) {
    std::promise<void> gone;
    loop.post([&] {
        multi.reset();
        gone.set_value();
    });
    gone.get_future().get();
}

std::string urlOf(const LoopbackServer& server, int i) {
    return "http://" + server.authority() + "/page" + std::to_string(i);
}

}  // namespace

// Many transfers at once on the loop's one thread, over a bounded pool of connections: beyond
// the pool they queue instead of opening more.
TEST(CurlMultiTest, ManyTransfersShareOneThreadAndABoundedPool) {
    LoopbackServer server([](const RawRequest& r) { return tavrel::test::httpReply("answer " + r.target()); });
    EventLoop loop;
    auto multi =
        std::make_unique<CurlMulti>(loop, tavrel::MultiLimits{.maxHostConnections = 4, .maxTotalConnections = 4});
    auto cancel = std::make_shared<Cancellation>(loop);
    constexpr int kTransfers = 300;
    std::vector<std::unique_ptr<Get>> gets;
    std::vector<std::future<int>> results;
    for (int i = 0; i < kTransfers; ++i) {
        gets.push_back(std::make_unique<Get>(urlOf(server, i)));
        auto promise = std::make_shared<std::promise<int>>();
        results.push_back(promise->get_future());
        loop.spawn("get", fetch(*multi, *gets.back(), gets.back()->watch(), cancel, promise));
    }
    for (int i = 0; i < kTransfers; ++i) {
        ASSERT_EQ(results[i].get(), CURLE_OK) << i;
        EXPECT_EQ(gets[i]->body, "answer /page" + std::to_string(i));
    }
    EXPECT_LE(server.connectionsAccepted(), 4);
    std::promise<std::pair<std::size_t, std::size_t>> counts;
    loop.post([&] { counts.set_value({multi->connectionsOpened(), multi->transfersStarted()}); });
    const auto [opened, started] = counts.get_future().get();
    EXPECT_LE(opened, 4u);
    EXPECT_EQ(started, static_cast<std::size_t>(kTransfers));
    EXPECT_TRUE(loop.waitIdle(10s));
    dropOnLoop(loop, multi);
}

// The run's end ends every transfer in flight at once; a silent server meets its receive limit.
TEST(CurlMultiTest, CancelEndsEveryTransferInFlightAndSilenceMeetsTheLimit) {
    LoopbackServer server([](const RawRequest&) { return Reply{.bytes = "", .after = Reply::After::Silent}; });
    EventLoop loop;
    auto multi = std::make_unique<CurlMulti>(loop);
    auto cancel = std::make_shared<Cancellation>(loop);
    constexpr int kTransfers = 50;
    std::vector<std::unique_ptr<Get>> gets;
    std::vector<std::future<int>> results;
    for (int i = 0; i < kTransfers; ++i) {
        gets.push_back(std::make_unique<Get>(urlOf(server, i)));
        auto promise = std::make_shared<std::promise<int>>();
        results.push_back(promise->get_future());
        loop.spawn("get", fetch(*multi, *gets.back(), gets.back()->watch(1h), cancel, promise));
    }
    // Every request reached the server before the cancel.
    for (int i = 0; i < 3000 && server.requests().size() < kTransfers; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(server.requests().size(), static_cast<std::size_t>(kTransfers));
    cancel->cancel();
    for (auto& r : results) EXPECT_EQ(r.get(), CURLE_ABORTED_BY_CALLBACK);

    Get silent(urlOf(server, 0));
    auto promise = std::make_shared<std::promise<int>>();
    auto open = std::make_shared<Cancellation>(loop);
    loop.spawn("silent", fetch(*multi, silent, silent.watch(300ms), open, promise));
    EXPECT_EQ(promise->get_future().get(), CURLE_OPERATION_TIMEDOUT);
    EXPECT_TRUE(loop.waitIdle(10s));
    dropOnLoop(loop, multi);
}

// A stuck exchange never holds up another account's pause: both share the loop.
TEST(CurlMultiTest, AStuckTransferDelaysNoPause) {
    LoopbackServer server([](const RawRequest&) { return Reply{.bytes = "", .after = Reply::After::Silent}; });
    EventLoop loop;
    auto multi = std::make_unique<CurlMulti>(loop);
    auto cancel = std::make_shared<Cancellation>(loop);
    Get stuck(urlOf(server, 1));
    auto result = std::make_shared<std::promise<int>>();
    loop.spawn("stuck", fetch(*multi, stuck, stuck.watch(1h), cancel, result));
    tavrel::EngineClock clock(0.001);
    std::promise<int> paused;
    auto pauses = [](tavrel::EngineClock& clock, std::shared_ptr<Cancellation> cancel,
                     std::promise<int>& done) -> Task<void> {
        int n = 0;
        for (int i = 0; i < 20; ++i) {
            const bool slept = co_await tavrel::pause(clock, 1000ms, *cancel);
            if (slept) ++n;
        }
        done.set_value(n);
    };
    loop.spawn("pauser", pauses(clock, cancel, paused));
    auto pausedResult = paused.get_future();
    EXPECT_EQ(pausedResult.get(), 20);  // all twenty ended while the transfer still hangs
    EXPECT_EQ(result->get_future().wait_for(0s), std::future_status::timeout);
    cancel->cancel();
    EXPECT_TRUE(loop.waitIdle(10s));
    dropOnLoop(loop, multi);
}

TEST(CurlMultiTest, ARefusedConnectionFails) {
    EventLoop loop;
    auto multi = std::make_unique<CurlMulti>(loop);
    auto cancel = std::make_shared<Cancellation>(loop);
    Get get("http://127.0.0.1:" + std::to_string(tavrel::test::closedPort()) + "/");
    auto result = std::make_shared<std::promise<int>>();
    loop.spawn("refused", fetch(*multi, get, get.watch(), cancel, result));
    EXPECT_EQ(result->get_future().get(), CURLE_COULDNT_CONNECT);
    EXPECT_TRUE(loop.waitIdle(10s));
    dropOnLoop(loop, multi);
}

namespace {

// Sockets this process has open (the test's server's included).
std::size_t openSockets() {
    std::size_t sockets = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec).string().starts_with("socket:")) ++sockets;
    }
    return sockets;
}

}  // namespace

// A kept-alive connection stays with the loop while idle. The server closing it makes the next
// transfer open a new one; the multi handle's end closes what is left, and nothing leaks.
TEST(CurlMultiTest, IdleConnectionsStayWatchedUntilCurlClosesThem) {
    std::atomic<bool> closeAfter{false};
    LoopbackServer server([&](const RawRequest& r) {
        Reply reply = tavrel::test::httpReply("answer " + r.target());
        if (closeAfter.load()) reply.after = Reply::After::Close;
        return reply;
    });
    EventLoop loop;
    auto multi = std::make_unique<CurlMulti>(loop);
    auto cancel = std::make_shared<Cancellation>(loop);
    const auto getOne = [&](int i) {
        Get get(urlOf(server, i));
        auto promise = std::make_shared<std::promise<int>>();
        loop.spawn("get", fetch(*multi, get, get.watch(), cancel, promise));
        const int result = promise->get_future().get();
        EXPECT_EQ(get.body, "answer /page" + std::to_string(i));
        std::promise<std::size_t> sockets;
        loop.post([&] { sockets.set_value(multi->socketsOpen()); });
        return std::pair{result, sockets.get_future().get()};
    };
    struct Step {
        bool serverCloses;  // after its answer
        int connectionsAfter;  // accepted by the server so far
    };
    const Step steps[] = {{false, 1}, {false, 1}, {true, 1}, {false, 2}, {true, 2}, {true, 3}, {false, 4}};
    for (std::size_t n = 0; n < std::size(steps); ++n) {
        closeAfter.store(steps[n].serverCloses);
        const auto [result, sockets] = getOne(static_cast<int>(n));
        EXPECT_EQ(result, CURLE_OK) << n;
        EXPECT_EQ(sockets, 1u) << n;  // the one connection, idle in curl's cache
        EXPECT_EQ(server.connectionsAccepted(), steps[n].connectionsAfter) << n;
    }
    EXPECT_TRUE(loop.waitIdle(10s));
    dropOnLoop(loop, multi);
    // Only the server's listening socket is left; its side of each connection closes once it
    // reads the client's end.
    for (int i = 0; i < 500 && openSockets() != 1; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(openSockets(), 1u);
}
