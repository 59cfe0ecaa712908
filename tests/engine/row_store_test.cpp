// The engine's row store: latest values for anyone, an ordered feed for the host that listens,
// and a wake-up that is never lost however writers and the reader interleave.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/row_store.h"

namespace tavrel::test {
namespace {

TEST(RowStore, LatestValuesAndTheFeedInOrder) {
    RowStore rows;
    int wakes = 0;
    rows.setListener([&] { ++wakes; });
    rows.setCellText(0, 4, u"登陆:成功");
    rows.setRowColor(0, 0xB4EEB4);
    rows.setCellText(0, 4, u"切换房间:完成");
    rows.enableControl(1006, true);
    rows.showMessage(u"提示文字");
    EXPECT_EQ(wakes, 1);  // only as the feed turned from empty
    EXPECT_EQ(rows.cell(0, 4), u"切换房间:完成");
    EXPECT_EQ(rows.cell(1, 4), u"");
    EXPECT_EQ(rows.rowColor(0), std::optional<std::uint32_t>(0xB4EEB4));
    EXPECT_EQ(rows.rowColor(1), std::nullopt);
    EXPECT_EQ(rows.controlEnabled(1006), std::optional<bool>(true));
    const auto feed = rows.take();
    ASSERT_EQ(feed.size(), 5u);
    EXPECT_EQ(feed[0].kind, RowChange::Kind::Cell);
    EXPECT_EQ(feed[0].text, u"登陆:成功");
    EXPECT_EQ(feed[1].kind, RowChange::Kind::Color);
    EXPECT_EQ(feed[2].text, u"切换房间:完成");
    EXPECT_EQ(feed[3].kind, RowChange::Kind::Enable);
    EXPECT_EQ(feed[3].row, 1006);
    EXPECT_EQ(feed[3].column, 1);
    EXPECT_EQ(feed[4].kind, RowChange::Kind::Message);
    EXPECT_TRUE(rows.take().empty());
    rows.setCellText(1, 1, u"在线");
    EXPECT_EQ(wakes, 2);
}

TEST(RowStore, NoListenerKeepsNoFeed) {
    RowStore rows;
    for (int i = 0; i < 1000; ++i) rows.setCellText(i, 4, u"x");
    EXPECT_TRUE(rows.take().empty());
    EXPECT_EQ(rows.cell(999, 4), u"x");
    EXPECT_EQ(rows.written(), 1000u);
    rows.setListener([] {});
    rows.setCellText(0, 4, u"y");
    rows.setListener(nullptr);  // what waits goes with the listener
    EXPECT_TRUE(rows.take().empty());
}

// Writers on eight threads, a reader woken only by the listener: every change arrives once, and
// each writer's changes in its own order.
TEST(RowStore, NoWakeUpIsLost) {
    constexpr int kWriters = 8;
    constexpr int kEach = 5000;
    RowStore rows;
    std::atomic<int> wakes{0};
    std::vector<std::vector<int>> got(kWriters);
    std::mutex reading;
    const auto read = [&] {
        std::lock_guard lock(reading);
        for (const RowChange& c : rows.take()) got[static_cast<std::size_t>(c.row)].push_back(c.column);
    };
    rows.setListener([&] {
        ++wakes;
        read();
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&rows, w] {
            for (int i = 0; i < kEach; ++i) rows.setCellText(w, i, u"");
        });
    for (std::thread& t : writers) t.join();
    for (int w = 0; w < kWriters; ++w) {
        ASSERT_EQ(got[static_cast<std::size_t>(w)].size(), static_cast<std::size_t>(kEach)) << w;
        for (int i = 0; i < kEach; ++i) ASSERT_EQ(got[static_cast<std::size_t>(w)][static_cast<std::size_t>(i)], i);
    }
    EXPECT_GE(wakes.load(), 1);
    rows.setListener(nullptr);
}

}  // namespace
}  // namespace tavrel::test
