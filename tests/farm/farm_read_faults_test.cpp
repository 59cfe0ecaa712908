// Server faults on the farm page read: the pass sends nothing, ends saying it could not read the
// page, with the failure as its result, and the farm goes on: the other account's pass is untouched, and once the
// fault is gone the next sweep reads and tends the farm again.
#include <algorithm>
#include <ostream>

#include "fault_cases.h"
#include "farm_fixture.h"

namespace tavrel::test {
namespace {

const std::string kRead = "actid=-1&flowerid=-1";

struct Row {
    FaultCase fault;
    std::u16string cell;  // 操作日志 of the faulty account once its pass ends
    std::u16string lastResult;  // its tooltip text then
    std::int64_t colour;  // its row colour then
};

void PrintTo(const Row& row, std::ostream* os) { *os << faultName(row.fault); }

// Every fault leaves the page unread (a gateway page has no seed count either); the row stays as
// the login left it.
const Row kRows[] = {
    {FaultCase::Trickle, u"花园:读取农场页面失败", u"花园异常", kOnlineColor},
    {FaultCase::OverSize, u"花园:读取农场页面失败", u"花园异常", kOnlineColor},
    {FaultCase::CloseMidAnswer, u"花园:读取农场页面失败", u"花园异常", kOnlineColor},
    {FaultCase::BadGateway, u"花园:读取农场页面失败", u"花园异常", kOnlineColor},
    {FaultCase::Garbage, u"花园:读取农场页面失败", u"花园异常", kOnlineColor},
};

class FarmReadFaults : public FarmTest, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        FarmTest::SetUp();
        if (HasFatalFailure()) return;
        shortenForFault(timeouts, GetParam().fault);
        addAccount(u"hero01", u"pass01", u"", {4});
        addAccount(u"hero02", u"pass02", u"", {4});
        root.flowerPig.plotCount = u"2";
        root.flowerPig.checkInterval = u"5";  // a sweep every 300 ms here
    }

    bool waitForResult(std::size_t account, const std::u16string& text) {
        return waitFor([&] { return rt(account).lastResult.get() == text; });
    }
    std::vector<std::u16string> farmLogOf(const std::u16string& name) {
        std::vector<std::u16string> out;
        for (const auto& line : farmLog(u"花园"))
            if (line.rfind(u"〖" + name + u"〗", 0) == 0) out.push_back(line);
        return out;
    }
};

const std::u16string kTended = u"位置0:空,0成熟度｜位置1:空,0成熟度｜";

TEST_P(FarmReadFaults, PassShowsTheFaultAndTheFarmGoesOn) {
    const Row& row = GetParam();
    sim().setFault("garden/huaok.asp", simFault(row.fault, "hero01", kRead));
    startFarming();

    // The faulty account's pass: its cell, result and colour, no action and no log.
    ASSERT_TRUE(waitForLogText(0, row.cell));
    ASSERT_TRUE(waitForResult(0, row.lastResult)) << toUtf8(rt(0).lastResult.get());
    EXPECT_EQ(host->color(0), row.colour);
    for (const std::string& body : bodies(farmRequests("garden", "hero01"))) EXPECT_EQ(body, kRead);
    EXPECT_TRUE(farmLogOf(u"hero01").empty());
    // The other account's pass read and planted its farm.
    ASSERT_TRUE(waitForResult(1, kTended)) << toUtf8(rt(1).lastResult.get());
    // The result is the run's at once; the cell reaches the host through the row store's feed.
    EXPECT_TRUE(waitForCell(1, ids::kColumnLog, u"花园:操作完成")) << toUtf8(host->cell(1, ids::kColumnLog));
    EXPECT_EQ(host->color(1), kOnlineColor);
    EXPECT_EQ(rt(0).online.load(), 1);

    // With the fault gone a later sweep tends the farm again.
    sim().clearFaults();
    ASSERT_TRUE(waitForResult(0, kTended)) << toUtf8(rt(0).lastResult.get());
    EXPECT_TRUE(waitFor([&] { return !farmLogOf(u"hero01").empty(); }));
    EXPECT_EQ(farmLogOf(u"hero01").front(), u"〖hero01〗花园:" + kTended);
    const auto requests = bodies(farmRequests("garden", "hero01"));
    EXPECT_NE(std::find(requests.begin(), requests.end(), "actid=7&flowerid=0"), requests.end());
    EXPECT_EQ(host->color(0), kOnlineColor);
    EXPECT_TRUE(engine->running());
}

INSTANTIATE_TEST_SUITE_P(FaultTable, FarmReadFaults, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return faultName(info.param.fault); });

}  // namespace
}  // namespace tavrel::test
