#include "log/queued_log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Records each batch the writer hands over.
class Batches final : public tavrel::LogSink {
public:
    void append(std::u16string_view category, std::u16string_view text) override {
        const tavrel::LogEntry entry{std::u16string(category), std::u16string(text)};
        appendAll({&entry, 1});
    }
    void appendAll(std::span<const tavrel::LogEntry> entries) override {
        std::lock_guard lock(mutex_);
        std::vector<std::u16string> batch;
        for (const auto& e : entries) batch.push_back(e.category + u":" + e.text);
        batches_.push_back(std::move(batch));
    }
    std::vector<std::vector<std::u16string>> batches() const {
        std::lock_guard lock(mutex_);
        return batches_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<std::u16string>> batches_;
};

}  // namespace

// Entries that come while the writer gathers go out as one batch, in order. A flush does not wait
// out the gathering, and neither does the end.
TEST(QueuedLogTest, EntriesGatherIntoOneBatchAndAFlushCutsTheGatheringShort) {
    Batches sink;
    {
        tavrel::QueuedLog log(sink, 1h);
        for (int i = 0; i < 50; ++i) log.append(u"农场", std::u16string(u"行") + static_cast<char16_t>(u'0' + i % 10));
        ASSERT_TRUE(log.flush(30s));  // an hour's gathering would time this out
        const auto batches = sink.batches();
        ASSERT_EQ(batches.size(), 1u);
        ASSERT_EQ(batches[0].size(), 50u);
        EXPECT_EQ(batches[0][0], u"农场:行0");
        EXPECT_EQ(batches[0][49], u"农场:行9");
        log.append(u"打工", u"末");
    }  // the end writes what is left without waiting an hour
    const auto batches = sink.batches();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1], std::vector<std::u16string>{u"打工:末"});
}
