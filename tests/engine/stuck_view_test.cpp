// The engine never waits for a view: a host whose view thread is stuck does not hold a pass.
#include <mutex>
#include <thread>

#include "engine/feed_waker.h"
#include "engine_fixture.h"

namespace tavrel::test {
namespace {

// Takes the feed on a thread of its own, which waits at `stuck` before every take.
class StuckViewHost final : public EngineHost {
public:
    explicit StuckViewHost(int rows) : rows_(rows), view_([this] { view(); }) {}
    ~StuckViewHost() override {
        attachRows(nullptr);
        waker_.stop();
        view_.join();
    }
    void attachRows(RowStore* rows) override {
        std::lock_guard lock(mutex_);
        if (store_) store_->setListener(nullptr);
        store_ = rows;
        if (store_) store_->setListener(waker_.listener());
    }
    int rowCount() const override { return rows_; }

    std::mutex stuck;
    std::atomic<std::size_t> taken{0};

private:
    void view() {
        while (waker_.wait()) {
            std::lock_guard held(stuck);
            std::lock_guard lock(mutex_);
            if (store_) taken += store_->take().size();
        }
    }

    int rows_;
    std::mutex mutex_;
    RowStore* store_ = nullptr;
    FeedWaker waker_;
    std::thread view_;
};

TEST_F(EngineTest, APassNeverWaitsForAStuckView) {
    addAccount(u"hero01", u"pass01", u"武林广场");
    addAccount(u"hero02", u"pass02");
    addAccount(u"hero03", u"pass03");
    StuckViewHost view(3);
    std::unique_lock stuck(view.stuck);
    {
        EngineOptions options = engineOptions(timeouts, connectTo);
        options.manualTimers = true;
        Engine stuckEngine(root, view, *log, std::move(options));
        stuckEngine.clock().setScale(kTestScale);
        stuckEngine.startEngine();
        // The whole first pass ends while the view has not taken a single change.
        ASSERT_TRUE(waitFor([&] { return stuckEngine.rows().controlEnabled(ids::kLogoutAll) == true; }, 60s));
        EXPECT_TRUE(stuckEngine.running());
        EXPECT_EQ(view.taken.load(), 0u);
        for (int row = 0; row < 3; ++row) {
            EXPECT_EQ(stuckEngine.rows().cell(row, ids::kColumnState), u"在线") << row;
            EXPECT_EQ(stuckEngine.rows().rowColor(row).value_or(0), kOnlineColor) << row;
        }
        EXPECT_EQ(stuckEngine.rows().cell(0, ids::kColumnLog), u"切换房间:完成");
        // Once the view moves again it gets every change, the logout's too.
        stuck.unlock();
        ASSERT_TRUE(waitFor([&] { return view.taken.load() > 0; }));
        stuckEngine.logoutAll();
        ASSERT_TRUE(stuckEngine.waitIdle(60s));
        ASSERT_TRUE(waitFor([&] { return view.taken.load() == stuckEngine.rows().written(); }));
    }
}

}  // namespace
}  // namespace tavrel::test
