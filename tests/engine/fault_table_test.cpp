// Server faults on each step of the login pass: what the faulty account's row shows, and that the
// engine goes on: the other account is untouched, and once the fault is gone the next pass finds
// the faulty account online again.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>

#include "engine_fixture.h"
#include "fault_cases.h"

namespace tavrel::test {
namespace {

enum class Step {
    LoginPost,  // the login form's post
    ChatRoom,  // the chat-room page that verifies the login
    RoomList,  // the room list, looked up for the account's room
    RoomSwitch,  // the switch to that room
    SavePoint,  // the save point of a later pass
};

std::string stepName(Step step) {
    switch (step) {
    case Step::LoginPost: return "LoginPost";
    case Step::ChatRoom: return "ChatRoom";
    case Step::RoomList: return "RoomList";
    case Step::RoomSwitch: return "RoomSwitch";
    case Step::SavePoint: return "SavePoint";
    }
    return "Unknown";
}

// The faulty account's path and filter for a step: only its requests are hit.
void applyFault(sim::GameSimulator& sim, Step step, FaultCase fault) {
    switch (step) {
    case Step::LoginPost: sim.setFault("login.asp", simFault(fault, "", "name=hero01&")); return;
    case Step::ChatRoom: sim.setFault("chat/jhlt.asp", simFault(fault, "hero01")); return;
    case Step::RoomList: sim.setFault("chat/selectchatroom.asp", simFault(fault, "hero01")); return;
    case Step::RoomSwitch: sim.setFault("chat/changeroom.asp", simFault(fault, "hero01")); return;
    case Step::SavePoint: sim.setFault("chat/savevalue.asp", simFault(fault, "hero01")); return;
    }
}

constexpr std::int64_t kUncoloured = -1;  // as the list starts (white)
const std::u16string kLoggedIn = u"切换房间:完成";  // the last cell of a whole login with a room
const std::u16string kSaved = u"存点:完成";

struct Row {
    Step step;
    FaultCase fault;
    std::u16string cell;  // 操作日志 of the faulty account right after the step
    std::int64_t colour;  // its row colour then
    bool online;  // whether it is online then
    std::optional<std::u16string> logLine;  // start of its last pass-log line after 〖name〗; none: no line
};

void PrintTo(const Row& row, std::ostream* os) { *os << stepName(row.step) << "/" << faultName(row.fault); }

const std::u16string kLoginFailed = u"登陆:连接服务器失败";
const std::u16string kRoomListFailed = u"获取房间位置:连接服务器失败";
const std::u16string kSwitchFailed = u"切换房间:连接服务器失败";
const std::u16string kSaveFailed = u"存点:连接服务器失败";

const Row kRows[] = {
    // A login post without an answer leaves the account offline and the row as it was.
    {Step::LoginPost, FaultCase::Trickle, kLoginFailed, kUncoloured, false, kLoginFailed},
    {Step::LoginPost, FaultCase::OverSize, kLoginFailed, kUncoloured, false, kLoginFailed},
    {Step::LoginPost, FaultCase::CloseMidAnswer, kLoginFailed, kUncoloured, false, kLoginFailed},
    // A gateway page is an answer, but it sets no session cookie.
    {Step::LoginPost, FaultCase::BadGateway, u"获取Cookie失败", kUncoloured, false, std::nullopt},
    {Step::LoginPost, FaultCase::Garbage, kLoginFailed, kUncoloured, false, kLoginFailed},

    {Step::ChatRoom, FaultCase::Trickle, kLoginFailed, kUncoloured, false, kLoginFailed},
    {Step::ChatRoom, FaultCase::OverSize, kLoginFailed, kUncoloured, false, kLoginFailed},
    {Step::ChatRoom, FaultCase::CloseMidAnswer, kLoginFailed, kUncoloured, false, kLoginFailed},
    // A chat-room page without "online.asp" is a refused login.
    {Step::ChatRoom, FaultCase::BadGateway, u"登陆:失败，请检查账号信息", kDroppedColor, false, u"登陆:502BadGateway"},
    {Step::ChatRoom, FaultCase::Garbage, kLoginFailed, kUncoloured, false, kLoginFailed},

    // The login stands; only the room switch is given up.
    {Step::RoomList, FaultCase::Trickle, kRoomListFailed, kOnlineColor, true, kRoomListFailed},
    {Step::RoomList, FaultCase::OverSize, kRoomListFailed, kOnlineColor, true, kRoomListFailed},
    {Step::RoomList, FaultCase::CloseMidAnswer, kRoomListFailed, kOnlineColor, true, kRoomListFailed},
    {Step::RoomList, FaultCase::BadGateway, u"获取房间位置:失败,放弃切换房间", kOnlineColor, true,
     u"获取房间位置:失败,放弃切换房间"},
    {Step::RoomList, FaultCase::Garbage, kRoomListFailed, kOnlineColor, true, kRoomListFailed},

    {Step::RoomSwitch, FaultCase::Trickle, kSwitchFailed, kOnlineColor, true, kSwitchFailed},
    {Step::RoomSwitch, FaultCase::OverSize, kSwitchFailed, kOnlineColor, true, kSwitchFailed},
    {Step::RoomSwitch, FaultCase::CloseMidAnswer, kSwitchFailed, kOnlineColor, true, kSwitchFailed},
    // Any answer to the switch counts as done.
    {Step::RoomSwitch, FaultCase::BadGateway, kLoggedIn, kOnlineColor, true, u"切换房间:502BadGateway"},
    {Step::RoomSwitch, FaultCase::Garbage, kSwitchFailed, kOnlineColor, true, kSwitchFailed},

    // A failed save point keeps the account online; a gateway page counts as present.
    {Step::SavePoint, FaultCase::Trickle, kSaveFailed, kOnlineColor, true, kSaveFailed},
    {Step::SavePoint, FaultCase::OverSize, kSaveFailed, kOnlineColor, true, kSaveFailed},
    {Step::SavePoint, FaultCase::CloseMidAnswer, kSaveFailed, kOnlineColor, true, kSaveFailed},
    {Step::SavePoint, FaultCase::BadGateway, kSaved, kOnlineColor, true, u"存点:502BadGateway"},
    {Step::SavePoint, FaultCase::Garbage, kSaveFailed, kOnlineColor, true, kSaveFailed},
};

class LoginPassFaults : public EngineTest, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (HasFatalFailure()) return;
        shortenForFault(timeouts, GetParam().fault);
        addAccount(u"hero01", u"pass01", u"江湖客栈");
        addAccount(u"hero02", u"pass02", u"江湖客栈");
    }

    // The last pass-log line of an account, without its time.
    std::optional<std::u16string> lastLineOf(const std::u16string& name) const {
        const auto lines = logLines(u"登陆存点");
        const std::u16string prefix = u"〖" + name + u"〗";
        const auto it = std::find_if(lines.rbegin(), lines.rend(),
                                     [&](const std::u16string& line) { return line.rfind(prefix, 0) == 0; });
        if (it == lines.rend()) return std::nullopt;
        return *it;
    }

    // An account that is online, green, and whose last step showed `cell`.
    void expectOnline(int row, const std::u16string& cell) {
        SCOPED_TRACE("row " + std::to_string(row));
        EXPECT_EQ(rt(static_cast<std::size_t>(row)).online.load(), 1);
        EXPECT_EQ(host->cell(row, ids::kColumnState), u"在线");
        EXPECT_EQ(host->color(row), kOnlineColor);
        EXPECT_EQ(host->cell(row, ids::kColumnLog), cell);
    }
};

TEST_P(LoginPassFaults, RowShowsTheFaultAndTheEngineGoesOn) {
    const Row& row = GetParam();
    const bool laterPass = row.step == Step::SavePoint;
    if (laterPass) {
        startFirstPass();
        expectOnline(0, kLoggedIn);
        applyFault(sim(), row.step, row.fault);
        runPass();
    } else {
        applyFault(sim(), row.step, row.fault);
        startFirstPass();
    }

    // The faulty account's row.
    EXPECT_EQ(host->cell(0, ids::kColumnLog), row.cell);
    EXPECT_EQ(host->color(0), row.colour);
    EXPECT_EQ(rt(0).online.load(), row.online ? 1 : 0);
    EXPECT_EQ(host->cell(0, ids::kColumnState), row.online ? u"在线" : u"");
    const auto line = lastLineOf(u"hero01");
    if (row.logLine) {
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(line->rfind(u"〖hero01〗" + *row.logLine, 0), 0u) << toUtf8(*line);
    } else {
        EXPECT_FALSE(line.has_value()) << toUtf8(*line);
    }
    // The other account went through the same pass untouched.
    expectOnline(1, laterPass ? kSaved : kLoggedIn);
    EXPECT_TRUE(engine->running());

    // With the fault gone the next pass brings the account back (or keeps it).
    sim().clearFaults();
    runPass();
    expectOnline(0, row.online ? kSaved : kLoggedIn);
    expectOnline(1, kSaved);
    EXPECT_TRUE(game().isLoggedIn("hero01"));
}

INSTANTIATE_TEST_SUITE_P(FaultTable, LoginPassFaults, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return stepName(info.param.step) + "_" + faultName(info.param.fault);
                         });

// The login page read by the start: no run, a message, the settings buttons back; the next start
// goes through.
struct StartRow {
    FaultCase fault;
    std::u16string message;
};

void PrintTo(const StartRow& row, std::ostream* os) { *os << faultName(row.fault); }

const StartRow kStartRows[] = {
    {FaultCase::Trickle, u"连接服务器失败，程序终止！"},
    {FaultCase::OverSize, u"连接服务器失败，程序终止！"},
    {FaultCase::CloseMidAnswer, u"连接服务器失败，程序终止！"},
    // A gateway page has no login form.
    {FaultCase::BadGateway, u"获取登陆验证页面失败，程序终止！"},
    {FaultCase::Garbage, u"连接服务器失败，程序终止！"},
};

class LoginPageFaults : public EngineTest, public ::testing::WithParamInterface<StartRow> {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (HasFatalFailure()) return;
        shortenForFault(timeouts, GetParam().fault);
        addAccount(u"hero01", u"pass01", u"江湖客栈");
    }
};

TEST_P(LoginPageFaults, StartShowsTheFaultAndTheNextStartGoesOn) {
    sim().setFault("index.asp", simFault(GetParam().fault, ""));
    makeEngine();
    engine->startEngine();
    ASSERT_TRUE(engine->waitIdle(30s));
    EXPECT_EQ(host->messages(), std::vector<std::u16string>{GetParam().message});
    EXPECT_FALSE(engine->busy());
    EXPECT_EQ(host->controlChanges().back(), std::make_pair(ids::kLoginAll, true));
    EXPECT_EQ(countPath("login.asp"), 0u);
    EXPECT_EQ(host->cell(0, ids::kColumnLog), u"");

    sim().clearFaults();
    host->clear();
    startFirstPass();
    EXPECT_EQ(host->cell(0, ids::kColumnState), u"在线");
    EXPECT_EQ(host->color(0), kOnlineColor);
    EXPECT_EQ(host->cell(0, ids::kColumnLog), kLoggedIn);
}

INSTANTIATE_TEST_SUITE_P(FaultTable, LoginPageFaults, ::testing::ValuesIn(kStartRows),
                         [](const ::testing::TestParamInfo<StartRow>& info) { return faultName(info.param.fault); });

// A trickle that would hold a pass for the whole-exchange deadline ends at the logout's start.
using TrickleAtLogout = EngineTest;

TEST_F(TrickleAtLogout, TheLogoutEndsTheExchangeAndLogsEveryAccountOut) {
    addAccount(u"hero01", u"pass01");
    addAccount(u"hero02", u"pass02");
    startFirstPass();
    sim().setFault("chat/savevalue.asp", simFault(FaultCase::Trickle, "hero01"));
    const std::size_t saves = countPath("chat/savevalue.asp");
    engine->onTimer(ids::kPassTimer);
    ASSERT_TRUE(waitForRequests("chat/savevalue.asp", saves + 1));
    logout();
    EXPECT_FALSE(engine->busy());
    for (const int row : {0, 1}) {
        EXPECT_EQ(host->cell(row, ids::kColumnLog), u"退出江湖:完成") << row;
        EXPECT_EQ(host->color(row), kOfflineColor) << row;
    }
    // The gate was shut before the next account's save point.
    EXPECT_EQ(countPath("chat/savevalue.asp"), saves + 1);
}

}  // namespace
}  // namespace tavrel::test
