// What exchanges in flight on the loop cost a session: a channel (an easy handle) each but no
// descriptor of their own, and channels kept for the next exchanges however many ran at once.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "game_fixture.h"
#include "loop/cancellation.h"
#include "loop/event_loop.h"
#include "net/curl_multi.h"
#include "net/http_exchange.h"
#include "support/descriptors.h"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;

// Far more than the 64 channels a session kept idle before, so that keeping fewer shows.
constexpr int kInFlight = 200;
constexpr long kConnections = 4;

// Holds the answers back while closed. Bounded: a gate the test forgets opens after 30 s.
class Gate {
public:
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 30s, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
};

Task<void> exchangeOnce(std::shared_ptr<GameConnection> connection, CurlMulti& multi,
                        std::shared_ptr<Cancellation> cancel, std::shared_ptr<std::promise<bool>> done) {
    std::u16string answer;
    const bool ok = co_await httpExchange(*connection, multi, *cancel, {.path = u"p.asp"}, &answer);
    done->set_value(ok && answer == u"ok");
}

class ChannelPool : public ::testing::Test {
protected:
    void SetUp() override {
        int error = 0;
        connection = openGameConnection(server.authority(), error);
        ASSERT_TRUE(connection) << error;
        multi = std::make_unique<CurlMulti>(
            loop, MultiLimits{.maxHostConnections = kConnections, .maxTotalConnections = kConnections});
    }
    void TearDown() override {
        gate.open();
        // The multi handle belongs to the loop: it goes there, before the sessions.
        std::promise<void> gone;
        loop.post([&] {
            multi.reset();
            gone.set_value();
        });
        gone.get_future().get();
        if (connection) connection->close();
    }

    std::size_t transfersStarted() {
        std::promise<std::size_t> count;
        loop.post([&] { count.set_value(multi->transfersStarted()); });
        return count.get_future().get();
    }

    // Starts kInFlight exchanges behind the closed gate and returns, once every one of them is
    // in curl's hands, the descriptors they added; then lets them finish. -1 when they did not
    // all start or not all succeeded.
    int wave() {
        gate.close();
        const std::size_t before = transfersStarted();
        const int descriptorsBefore = openDescriptorCount();
        std::vector<std::future<bool>> results;
        for (int i = 0; i < kInFlight; ++i) {
            auto done = std::make_shared<std::promise<bool>>();
            results.push_back(done->get_future());
            loop.spawn("exchange", exchangeOnce(connection, *multi, cancel, done));
        }
        bool started = false;
        for (int i = 0; i < 3000 && !started; ++i) {
            started = transfersStarted() - before == static_cast<std::size_t>(kInFlight);
            if (!started) std::this_thread::sleep_for(10ms);
        }
        const int added = openDescriptorCount() - descriptorsBefore;
        gate.open();
        int succeeded = 0;
        for (auto& r : results) succeeded += r.get() ? 1 : 0;
        return started && succeeded == kInFlight ? added : -1;
    }

    Gate gate;
    LoopbackServer server{[this](const RawRequest&) {
        gate.pass();
        return httpReply("ok");
    }};
    EventLoop loop;
    std::shared_ptr<Cancellation> cancel = std::make_shared<Cancellation>(loop);
    std::shared_ptr<GameConnection> connection;
    std::unique_ptr<CurlMulti> multi;
};

// Waiting exchanges hold no descriptor: only the connections (both ends, as the server is in this
// process) and a few of the loop's own come and go.
TEST_F(ChannelPool, ExchangesInFlightAddNoDescriptorsBeyondTheirConnections) {
    const int added = wave();
    ASSERT_GE(added, 0) << "the exchanges did not all start and succeed";
    EXPECT_LE(added, 2 * kConnections + 8);
}

// However many ran at once, the next as many find their channels in the pool.
TEST_F(ChannelPool, ChannelsAreKeptForAsManyExchangesAsRanAtOnce) {
    ASSERT_GE(wave(), 0);
    const HttpSession& session = *connection->route(0)->session;
    EXPECT_EQ(session.channelsCreated(), static_cast<std::size_t>(kInFlight));
    ASSERT_GE(wave(), 0);
    EXPECT_EQ(session.channelsCreated(), static_cast<std::size_t>(kInFlight));
}

}  // namespace
}  // namespace tavrel::test
