// The first pass of a run: logins (good, wrong password), the after-login chat line, room
// switches with GBK names, job collection, the log, and the move to Running.
#include "engine_fixture.h"
#include "sim/http_server.h"
#include "sim/wire.h"

namespace tavrel::test {
namespace {

const std::string kTalkTail = "&towho=%B4%F3%BC%D2&addwordcolor=0000FF&saycolor=8888FF&addsays=%B6%D4";

TEST_F(EngineTest, FirstPassLogsInSwitchesRoomsAndStartsRunning) {
    addAccount(u"hero01", u"pass01", u"武林广场");
    addAccount(u"hero02", u"wrong", u"大厅");
    addAccount(u"侠客11", u"pass11", u"桃花岛");
    addAccount(u"hero03", u"pass03", u"没有的房间");
    addAccount(u"hero04", u"pass04");
    root.parameter.afterLoginCommandEnabled = 1;
    root.parameter.afterLoginCommand = u"/用卡$ 福神卡";
    startFirstPass();

    // hero01: login post, chat room with the captured cookie, chat line, room list, room switch.
    const std::u16string cookie = rt(0).cookie.get();
    ASSERT_FALSE(cookie.empty());
    EXPECT_EQ(run().siteCookie.get().empty(), false);
    const auto logins = journal().entriesFor("login.asp");
    ASSERT_EQ(logins.size(), 5u);
    EXPECT_EQ(logins[0].method, "POST");
    EXPECT_EQ(logins[0].body, "name=hero01&pass=pass01");
    EXPECT_EQ(logins[0].header("Cookie"), "");
    EXPECT_EQ(logins[2].body, "name=%cf%c0%bf%cd11&pass=pass11");
    const auto hero = requestsWithCookie(cookie);
    EXPECT_EQ(describe(hero), (std::vector<std::string>{"GET chat/jhlt.asp", "POST chat/talk.asp",
                                                        "GET chat/selectchatroom.asp", "GET chat/changeroom.asp"}));
    ASSERT_EQ(hero.size(), 4u);
    EXPECT_EQ(hero[1].body, "sy=/%d3%c3%bf%a8$ %b8%a3%c9%f1%bf%a8&username=hero01" + kTalkTail);
    EXPECT_EQ(sim::percentDecode(hero[3].target, false),
              "/chat/changeroom.asp?roomsn=3&chatroomname=" + sim::utf8ToGbk("武林广场"));
    EXPECT_EQ(game().account("hero01").room, 3);
    EXPECT_TRUE(game().isLoggedIn("hero01"));

    // 侠客11 switched to the GBK-named room 桃花岛.
    EXPECT_EQ(game().account("侠客11").room, 4);
    EXPECT_EQ(host->cell(2, ids::kColumnLog), u"切换房间:完成");

    // hero02: wrong password: the chat-room page says nothing of online.asp.
    EXPECT_EQ(describe(requestsWithCookie(rt(1).cookie.get())), std::vector<std::string>{"GET chat/jhlt.asp"});
    EXPECT_EQ(rt(1).online.load(), 0);
    EXPECT_EQ(host->cell(1, ids::kColumnLog), u"登陆:失败，请检查账号信息");
    EXPECT_EQ(host->color(1), kDroppedColor);
    EXPECT_EQ(host->cell(1, ids::kColumnState), u"");

    // hero03: a room not on the list: no switch. hero04: no room, no room list.
    EXPECT_EQ(describe(requestsWithCookie(rt(3).cookie.get())),
              (std::vector<std::string>{"GET chat/jhlt.asp", "POST chat/talk.asp", "GET chat/selectchatroom.asp"}));
    EXPECT_EQ(host->cell(3, ids::kColumnLog), u"获取房间位置:失败,放弃切换房间");
    EXPECT_EQ(describe(requestsWithCookie(rt(4).cookie.get())),
              (std::vector<std::string>{"GET chat/jhlt.asp", "POST chat/talk.asp"}));
    EXPECT_EQ(host->cell(4, ids::kColumnLog), u"登陆:成功");

    for (int row : {0, 2, 3, 4}) {
        EXPECT_EQ(host->cell(row, ids::kColumnState), u"在线") << row;
        EXPECT_EQ(host->color(row), kOnlineColor) << row;
        EXPECT_EQ(rt(static_cast<std::size_t>(row)).online.load(), 1) << row;
        EXPECT_EQ(host->cell(row, ids::kColumnTime).size(), 8u) << row;
    }
    EXPECT_EQ(host->cellHistory(0, ids::kColumnLog),
              (std::vector<std::u16string>{u"登陆:成功", u"获取房间位置:成功", u"切换房间:完成"}));

    // The log of the pass, in order.
    const auto lines = logLines(u"登陆存点");
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[0].rfind(u"〖hero01〗登陆:", 0), 0u);
    EXPECT_NE(lines[0].find(u"online.asp"), std::u16string::npos);
    EXPECT_EQ(lines[1].rfind(u"〖hero01〗发言:", 0), 0u);
    EXPECT_EQ(lines[2], u"〖hero01〗获取房间位置:成功");
    EXPECT_EQ(lines[3].rfind(u"〖hero01〗切换房间:", 0), 0u);
    EXPECT_EQ(lines[4].rfind(u"〖hero02〗登陆:", 0), 0u);
    EXPECT_EQ(lines[5].rfind(u"〖侠客11〗登陆:", 0), 0u);
    EXPECT_EQ(lines[11], u"〖hero03〗获取房间位置:失败,放弃切换房间");
    EXPECT_EQ(lines[12].rfind(u"〖hero04〗登陆:", 0), 0u);
    EXPECT_EQ(lines[13].rfind(u"〖hero04〗发言:", 0), 0u);
    EXPECT_EQ(logText(u"登陆存点").substr(logText(u"登陆存点").size() - 2), u"\r\n");

    // Running: both timers with their (scaled) periods, 全部退出 enabled, discovery done.
    EXPECT_EQ(engine->timerPeriod(ids::kCoinTimer), 3605);
    EXPECT_EQ(engine->timerPeriod(ids::kPassTimer), 300);
    EXPECT_FALSE(engine->timerArmed(ids::kSalaryTimer));
    EXPECT_EQ(run().farmPagesDiscovered.load(), 1);
    EXPECT_EQ(host->controlChanges().back(), (std::pair<int, bool>{ids::kLogoutAll, true}));
}

TEST_F(EngineTest, AFailedLoginPostAndAMissingCookieEndTheAccount) {
    addAccount(u"hero01", u"pass01", u"大厅");
    addAccount(u"hero02", u"pass02", u"大厅");
    sim().setFault("login.asp", {.kind = sim::FaultKind::CloseMidAnswer, .times = 1});
    startFirstPass();
    EXPECT_EQ(host->cell(0, ids::kColumnLog), u"登陆:连接服务器失败");
    EXPECT_EQ(host->cell(1, ids::kColumnLog), u"切换房间:完成");
    const auto lines = logLines(u"登陆存点");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], u"〖hero01〗登陆:连接服务器失败");
    // Discovery ran after hero02's verified login, so the first pass still moved to Running.
    EXPECT_EQ(run().farmPagesDiscovered.load(), 1);
    EXPECT_TRUE(engine->running());
}

TEST_F(EngineTest, ALoginWithoutCapitalCookieShowsCookieFailure) {
    // A login page of a server that sets a lower-case cookie.
    sim::HttpServer server([](const sim::HttpRequest& request) {
        sim::HttpResponse r;
        if (request.target == "/login.asp") r.headers = {{"Set-Cookie", "session=abc; path=/"}};
        r.body = "<form action=\"login.asp\">";
        return r;
    });
    ASSERT_TRUE(server.start("127.0.0.1", 0));
    pointAt(server.port());
    addAccount(u"hero01", u"pass01");
    startFirstPass();
    EXPECT_EQ(host->cell(0, ids::kColumnLog), u"获取Cookie失败");
    EXPECT_TRUE(logLines(u"登陆存点").empty());
    // No verified login: no discovery yet, but the first pass still arms both timers.
    EXPECT_EQ(run().farmPagesDiscovered.load(), 0);
    EXPECT_TRUE(engine->timerArmed(ids::kCoinTimer));
    EXPECT_TRUE(engine->timerArmed(ids::kPassTimer));
    server.stop();
}

// The order and conditions of the workers started at the end of the first pass.
TEST_F(EngineTest, FirstPassStartsTheWorkersOnceInOrder) {
    root.tasks = {CTask{.name = u"巡逻", .roundInterval = u"10", .id = 7},
                  CTask{.name = u"闲聊", .roundInterval = u"10", .id = 8},
                  CTask{.name = u"未选", .roundInterval = u"10", .id = 9}};
    addAccount(u"hero01", u"pass01", u"", {0, 7});
    addAccount(u"hero02", u"pass02", u"", {7, 5});
    addAccount(u"hero03", u"pass03", u"", {8, 42});
    root.parameter.salaryEnabled = 1;
    root.flowerPig.refreshPiglets = 1;
    auto calls = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    auto note = [calls, mutex, this](std::string what) {
        std::lock_guard lock(*mutex);
        // Where in the host's events it happened: after which timer arms.
        int arms = 0;
        for (const auto& e : host->events()) arms += e.kind == HostEvent::Arm;
        calls->push_back(what + "@" + std::to_string(arms));
    };
    WorkerLaunchers launchers;
    launchers.claim = [note](EngineContext&, const RunToken&, int id) { note("claim" + std::to_string(id)); };
    launchers.seedRefresh = [note](EngineContext&, const RunToken&) { note("refresh"); };
    launchers.workJob = [note](EngineContext&, const RunToken&) { note("work"); };
    launchers.farmScheduler = [note](EngineContext&, const RunToken&) { note("farm"); };
    launchers.userTask = [note](EngineContext&, const RunToken&, const CTask& t) {
        note("task" + std::to_string(t.id));
    };
    makeEngine(launchers);
    startFirstPass();
    EXPECT_EQ(*calls,
              (std::vector<std::string>{"claim100000002@1", "refresh@2", "work@2", "farm@2", "task7@2", "task8@2"}));
    EXPECT_EQ(rt(0).taskFlags[0].load(), 1);
    EXPECT_EQ(rt(1).taskFlags[5].load(), 1);
    EXPECT_EQ(rt(2).taskFlags[0].load(), 0);
    // Later passes start no workers.
    runPass();
    EXPECT_EQ(calls->size(), 6u);
}

TEST_F(EngineTest, NoWorkerStartsWithoutItsCondition) {
    addAccount(u"hero01", u"pass01", u"", {9});
    int started = 0;
    WorkerLaunchers launchers;
    launchers.claim = [&](EngineContext&, const RunToken&, int) { ++started; };
    launchers.seedRefresh = [&](EngineContext&, const RunToken&) { ++started; };
    launchers.workJob = [&](EngineContext&, const RunToken&) { ++started; };
    launchers.farmScheduler = [&](EngineContext&, const RunToken&) { ++started; };
    launchers.userTask = [&](EngineContext&, const RunToken&, const CTask&) { ++started; };
    makeEngine(launchers);
    startFirstPass();
    EXPECT_EQ(started, 0);
}

}  // namespace
}  // namespace tavrel::test
