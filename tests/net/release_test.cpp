// Logout closes the connection while workers are in the middle of exchanges: those exchanges end
// as failures, at once, and nothing touches a closed session.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "game_fixture.h"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;

constexpr int kThreads = 16;

bool waitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(Release, ExchangesWaitingForAnAnswerFailAtOnce) {
    // The server never answers; only the close can end these exchanges before the 15 s time-out.
    GameFixture game([](const RawRequest&) { return Reply{"", Reply::After::Silent}; });
    std::atomic<int> finished{0}, succeeded{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::u16string answer;
            if (httpExchange(game.conn(), HttpVerb::Post, u"p.asp", u"a=1", true, answer, u"", t % 3 - 1)) ++succeeded;
            ++finished;
        });
    ASSERT_TRUE(waitFor([&] { return game.server.requests().size() == kThreads; }));
    const auto start = std::chrono::steady_clock::now();
    game.conn().close();
    for (auto& t : threads) t.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(finished.load(), kThreads);
    EXPECT_EQ(succeeded.load(), 0);
}

TEST(Release, ReleaseDuringBusyTrafficEndsEveryWorker) {
    GameFixture game([](const RawRequest& r) {
        if (r.target() == "/slow.asp") std::this_thread::sleep_for(5ms);
        return httpReply("ok\r\n");
    });
    std::atomic<int> exchanges{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Bounded: ends at the first failure, which the close brings.
            for (int i = 0; i < 100000; ++i) {
                std::u16string answer, captured;
                const bool ok = (i + t) % 2 ? httpExchange(game.conn(), HttpVerb::Get, u"slow.asp", u"", true, answer,
                                                           u"A=B", t - 1, &captured)
                                            : httpExchange(game.conn(), HttpVerb::Post, u"fast.asp", u"x=y", false,
                                                           answer, u"", t - 1);
                if (!ok) return;
                ++exchanges;
            }
        });
    ASSERT_TRUE(waitFor([&] { return exchanges.load() >= 200; }));
    game.conn().close();
    for (auto& t : threads) t.join();
    std::u16string answer;
    EXPECT_FALSE(game.get(u"p.asp", answer));

    // A new run opens a new connection that works.
    game.reopen();
    ASSERT_EQ(game.created, 0);
    EXPECT_TRUE(game.get(u"fast.asp", answer));
    EXPECT_EQ(answer, u"ok");
}

}  // namespace
}  // namespace tavrel::test
