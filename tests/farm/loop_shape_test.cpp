// The engine's passes on one loop: a fixed number of threads whatever the number of accounts and
// jobs, a logout that ends every exchange in flight at once and writes nothing after, and
// accounts that never wait on another account's stuck exchange.

#include <atomic>
#include <thread>

#include "farm_fixture.h"

namespace tavrel::test {
namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define TAVREL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define TAVREL_SANITIZED 1
#endif
#endif

// Sanitizers run the same shape about ten times slower: a smaller list keeps it in bounds.
#ifdef TAVREL_SANITIZED
constexpr int kManyAccounts = 300;
#else
constexpr int kManyAccounts = 2000;
#endif

// The highest thread count of the process while it lives, sampled every few milliseconds.
class ThreadPeak {
public:
    ThreadPeak()
        : sampler_([this] {
              while (!stop_.load()) {
                  peak_.store(std::max(peak_.load(), processThreadCount()));
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~ThreadPeak() { stop(); }
    // The peak, without the sampler's own thread.
    int stop() {
        stop_.store(true);
        if (sampler_.joinable()) sampler_.join();
        return peak_.load() - 1;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> peak_{0};
    std::thread sampler_;
};

std::u16string accountName(int i) { return u"acct" + fromUtf8(std::to_string(10000 + i)); }

class ManyAccounts : public FarmTest {
protected:
    virtual int accounts() const { return kManyAccounts; }

    sim::World makeWorld() override {
        sim::World w = FarmTest::makeWorld();
        for (auto& f : w.farms) f.plots = 1;
        w.accounts.clear();
        for (int i = 0; i < accounts(); ++i)
            w.accounts.push_back(sim::AccountSetup{.name = toUtf8(accountName(i)), .password = "pw"});
        return w;
    }

    void SetUp() override {
        FarmTest::SetUp();
        root.flowerPig.plotCount = u"1";
    }

    // Until every account's row has shown "<farm>:操作完成" for each of the farms. Each look
    // reads only the events that came since the last one.
    bool sweepDone(const std::vector<std::u16string>& cells, std::chrono::milliseconds timeout) {
        std::vector<std::size_t> done(static_cast<std::size_t>(accounts()), 0);
        std::size_t seen = 0, rowsDone = 0;
        return host->waitFor(
            [&](const std::vector<HostEvent>& events) {
                for (; seen < events.size(); ++seen) {
                    const HostEvent& e = events[seen];
                    if (e.kind == HostEvent::Cell && e.b == ids::kColumnLog &&
                        std::find(cells.begin(), cells.end(), e.text) != cells.end() &&
                        ++done[static_cast<std::size_t>(e.a)] == cells.size())
                        ++rowsDone;
                }
                return rowsDone == done.size();
            },
            timeout);
    }
};

// Every job on (work, the three farms, a user task that speaks, coin and salary claims): a farm
// sweep over the whole list and the logout after it, on the same few threads as one account.
TEST_F(ManyAccounts, EveryJobOnRunsOnAFixedNumberOfThreads) {
    root.parameter.salaryEnabled = 1;
    root.tasks.push_back(
        CTask{.name = u"闲聊",
              .roundInterval = u"60",
              .nodes = {CNode{.content = u"大家好", .interval = u"3", .count = u"1", .type = 1, .target = u"大家"}},
              .id = 7});
    for (int i = 0; i < accounts(); ++i) addAccount(accountName(i), u"pw", u"", {i % 4, 4, 5, 6, 7});
    makeEngine(farmLaunchers());
    const int before = processThreadCount();
    ThreadPeak peak;

    startFarming();
    engine->onTimer(ids::kCoinTimer);
    engine->onTimer(ids::kSalaryTimer);
    ASSERT_TRUE(sweepDone({u"花园:操作完成", u"猪场:操作完成", u"药场:操作完成"}, 600s));
    EXPECT_GE(engine->passCount(), 4);  // the work job, the scheduler, the task, a claim at least
    engine->logoutAll();
    ASSERT_TRUE(engine->waitIdle(600s));
    const int most = peak.stop();

    // The loop, and at moments the start's thread: nothing per account, pass or tick.
    EXPECT_LE(most - before, 3) << "threads before the start: " << before << ", at most: " << most;
    for (int i = 0; i < accounts(); ++i) ASSERT_EQ(rt(static_cast<std::size_t>(i)).online.load(), 0) << i;
    EXPECT_EQ(host->cell(accounts() - 1, ids::kColumnLog), u"退出江湖:完成");
}

class LogoutInFlight : public ManyAccounts {
protected:
    int accounts() const override { return 500; }
};

// Every account's farm page answers only after 100 s: the logout ends the 500 exchanges waiting
// for it at once, and no farm result is written after it began.
TEST_F(LogoutInFlight, ALogoutEndsEveryExchangeInFlightAndWritesNothingAfter) {
    for (int i = 0; i < accounts(); ++i) addAccount(accountName(i), u"pw", u"", {4});
    timeouts.receive = 200s;
    timeouts.wholeExchange = 200s;
    sim().setFault("garden/huaok.asp", {.delay = 100s});
    startFarming();
    // The scheduler, and a farm pass per account waiting for its page.
    ASSERT_TRUE(waitFor([&] { return engine->passCount() >= accounts() + 1; }, 120s));
    const std::size_t began = host->events().size();
    engine->logoutAll();
    ASSERT_TRUE(engine->waitIdle(60s));  // long before the first answer could come

    const auto events = host->events();
    for (std::size_t k = began; k < events.size(); ++k) {
        const HostEvent& e = events[k];
        if (e.kind != HostEvent::Cell) continue;
        EXPECT_TRUE(e.b != ids::kColumnLog || e.text == u"退出江湖:完成") << toUtf8(e.text);
    }
    for (int i = 0; i < accounts(); ++i) EXPECT_EQ(host->cell(i, ids::kColumnLog), u"退出江湖:完成") << i;
}

// One account's farm page never answers in time: the other account's pass goes on, pauses
// included, and ends.
TEST_F(FarmTest, AStuckExchangeOfOneAccountDelaysNoOtherAccount) {
    addAccount(u"hero01", u"pass01", u"", {4});
    addAccount(u"hero02", u"pass02", u"", {4});
    root.flowerPig.plotCount = u"1";
    timeouts.receive = 200s;
    timeouts.wholeExchange = 200s;
    sim().setFault("garden/huaok.asp", {.delay = 100s, .account = "hero01"});
    recordPauses();
    startFarming();
    ASSERT_TRUE(waitForLogText(1, u"花园:操作完成", 1, 30s));
    EXPECT_NE(host->cell(0, ids::kColumnLog), u"花园:操作完成");
    // hero02's pass made its farm-request pauses meanwhile.
    EXPECT_GE(recorder->count("farm-pass", 2300ms), 2u);
}

}  // namespace
}  // namespace tavrel::test
