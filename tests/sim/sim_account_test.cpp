// Login, presence, rooms, chat and work pages of the simulator, through real HTTP.
#include <gtest/gtest.h>

#include <regex>

#include "sim/sim_fixture.h"
#include "sim_test_util.h"

namespace tavrel::sim {
namespace {

using testing::login;
using namespace std::chrono_literals;

// Drives the account-side pages with real requests and checks each result twice, in the returned
// page and in the simulator's own account state. A test usually logs in to get a cookie, sends
// that cookie with later page requests, and looks for a marker word in the answer. The fixture
// supplies the shared simulator: port() for the client, game() to arrange state, move simulated
// time and read accounts, and journal() for requests as they arrived. Markers are searched in
// text() as UTF-8, while body holds the GBK bytes that were sent.
class SimAccountTest : public SimulatorTest {};

TEST_F(SimAccountTest, LoginPageNamesAnAspFormAction) {
    SimClient c(port());
    SimReply r = c.get("/");
    ASSERT_TRUE(r.ok);
    EXPECT_NE(r.text().find("action=\"login.asp\""), std::string::npos);
}

struct LoginCase {
    const char* name;
    const char* pass;
    bool loggedIn;
};

TEST_F(SimAccountTest, LoginAlwaysSetsAnAspCookieButOnlyTheRightPasswordLogsIn) {
    // The rows cover a right password, a wrong one for an existing account, another account's
    // password under an unknown name, and a name that has to travel as GBK.
    const LoginCase cases[] = {
        {"hero01", "pass01", true},
        {"hero02", "wrong", false},
        {"nobody", "pass01", false},
        {"侠客11", "pass11", true},
    };
    for (const LoginCase& lc : cases) {
        SCOPED_TRACE(lc.name + std::string("/") + lc.pass);
        SimClient c(port());
        SimReply r = c.post("/login.asp", encodeForm({{"name", lc.name}, {"pass", lc.pass}}));
        ASSERT_TRUE(r.ok);
        // What the engine captures: the first run of capitals, "=", capitals, directly followed by ";".
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.head, m, std::regex("([A-Z]+=[A-Z]+);")));
        std::string cookie = m[1];
        EXPECT_EQ(cookie, r.cookie());
        // rfind with position 0 can match only at the start, so this is a prefix test: the cookie
        // must begin with the game's own cookie name.
        EXPECT_EQ(cookie.rfind(game().cookieName() + "=", 0), 0u);

        // Two markers tell the pages apart. The room page links online.asp only for a live
        // session, and the save page shows its own word but never that link, so a room page served
        // in its place would be noticed.
        std::string room = c.get("/chat/jhlt.asp", cookie).text();
        EXPECT_EQ(room.find("online.asp") != std::string::npos, lc.loggedIn);
        std::string save = c.get("/chat/savevalue.asp", cookie).text();
        EXPECT_EQ(save.find("保存") != std::string::npos, lc.loggedIn);
        EXPECT_EQ(save.find("online.asp"), std::string::npos);
        EXPECT_EQ(game().isLoggedIn(lc.name), lc.loggedIn);
    }
}

TEST_F(SimAccountTest, ASessionEndsByExitDropOrANewerLogin) {
    SimClient c(port());
    std::string first = login(c, "hero02", "pass02");
    ASSERT_NE(c.get("/chat/savevalue.asp", first).text().find("保存"), std::string::npos);

    std::string second = login(c, "hero02", "pass02");
    // Without a fresh cookie value, the next two checks could not tell the replaced session from
    // the current one.
    EXPECT_NE(first, second);
    EXPECT_EQ(c.get("/chat/savevalue.asp", first).text().find("保存"), std::string::npos);
    EXPECT_NE(c.get("/chat/savevalue.asp", second).text().find("保存"), std::string::npos);

    game().dropSessions("hero02");
    EXPECT_EQ(c.get("/chat/savevalue.asp", second).text().find("保存"), std::string::npos);
    EXPECT_FALSE(game().isLoggedIn("hero02"));

    std::string third = login(c, "hero02", "pass02");
    c.get("/exit.asp", third);
    EXPECT_EQ(c.get("/chat/savevalue.asp", third).text().find("保存"), std::string::npos);
    // Only two of the five save requests carried a cookie that was live at the time, one with the
    // first and one with the second. The three refused ones must not add a point.
    EXPECT_EQ(game().account("hero02").savePoints, 2);
}

TEST_F(SimAccountTest, LockedAndDeadAccountsNeedSelfRescueAndRevive) {
    SimClient c(port());
    game().setLocked("hero03", true);
    game().setDead("hero04", true);
    std::string body3 = encodeForm({{"name", "hero03"}, {"pass", "pass03"}});
    std::string body4 = encodeForm({{"name", "hero04"}, {"pass", "pass04"}});
    // Logging in here does not open the room: the cookie from a locked or dead account still gets
    // a page without the online.asp link.
    EXPECT_EQ(c.get("/chat/jhlt.asp", login(c, "hero03", "pass03")).text().find("online.asp"), std::string::npos);
    EXPECT_EQ(c.get("/chat/jhlt.asp", login(c, "hero04", "pass04")).text().find("online.asp"), std::string::npos);

    // Both recovery pages are posted without a cookie. They identify the account by the name and
    // password in the body, which is why the login form's fields are reused.
    EXPECT_NE(c.post("/yamen/closeok.asp", body3).text().find("自救成功"), std::string::npos);
    EXPECT_NE(c.post("/yamen/fuhuook.asp", body4).text().find("复活"), std::string::npos);
    // The test logs in again after recovery, so it makes no claim about the cookies obtained while
    // the accounts were locked or dead.
    EXPECT_NE(c.get("/chat/jhlt.asp", login(c, "hero03", "pass03")).text().find("online.asp"), std::string::npos);
    EXPECT_NE(c.get("/chat/jhlt.asp", login(c, "hero04", "pass04")).text().find("online.asp"), std::string::npos);
    EXPECT_EQ(game().account("hero03").selfRescues, 1);
    EXPECT_EQ(game().account("hero04").revives, 1);
}

TEST_F(SimAccountTest, RoomLinksCarryGbkNamesAndBothTargetFormsSwitchRooms) {
    SimClient c(port());
    std::string cookie = login(c, "hero05", "pass05");
    SimReply list = c.get("/chat/selectchatroom.asp", cookie);
    // The link is converted to GBK and searched in the raw body, because the request below has to
    // repeat exactly the bytes that the page offers.
    std::string gbkLink = utf8ToGbk("changeroom.asp?roomsn=2&chatroomname=江湖客栈");
    EXPECT_NE(list.body.find(gbkLink), std::string::npos);

    // Raw GBK bytes on the request line.
    c.get("/chat/" + gbkLink, cookie);
    EXPECT_EQ(game().account("hero05").room, 2);
    // Percent-escaped GBK.
    c.get("/chat/changeroom.asp?roomsn=3&chatroomname=%CE%E4%C1%D6%B9%E3%B3%A1", cookie);
    EXPECT_EQ(game().account("hero05").room, 3);
    // The journal is looked up by path without leading slash or query, yet each entry keeps its
    // target as sent. The raw and the escaped form must therefore stay different here, although
    // both switched the room.
    auto entries = journal().entriesFor("chat/changeroom.asp");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].target, "/chat/" + gbkLink);
    EXPECT_EQ(entries[1].target, "/chat/changeroom.asp?roomsn=3&chatroomname=%CE%E4%C1%D6%B9%E3%B3%A1");
}

TEST_F(SimAccountTest, TalkRecordsDecodedFieldsAndRefusesLinesThatComeTooFast) {
    // The gap is measured on the simulated clock, so advanceTime(3s) below replaces a real wait.
    game().setTalkMinGap(3000ms);
    SimClient c(port());
    std::string cookie = login(c, "侠客12", "pass12");
    // encodeForm with an empty key gives "=value", and substr(1) drops that "=" to leave the
    // encoded value alone. The text holds a space, "+" and "&" on purpose: left unescaped, "&"
    // would end the field early and "+" would be read as a space.
    std::string body = "sy=" + encodeForm({{"", "你好 a+b&c"}}).substr(1) +
                       "&username=" + encodeForm({{"", "侠客12"}}).substr(1) +
                       "&towho=%B4%F3%BC%D2&addwordcolor=0000FF&saycolor=8888FF&addsays=%B6%D4&cutizi=1";
    EXPECT_EQ(c.post("/chat/talk.asp", body, cookie).text().find("发言速度太快"), std::string::npos);
    EXPECT_NE(c.post("/chat/talk.asp", body, cookie).text().find("发言速度太快"), std::string::npos);
    game().advanceTime(3s);
    EXPECT_EQ(c.post("/chat/talk.asp", body, cookie).text().find("发言速度太快"), std::string::npos);

    auto lines = game().chatLines();
    // The refused second line is recorded too, with accepted set to false, so three posts give
    // three lines.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].sy, "你好 a+b&c");
    EXPECT_EQ(lines[0].username, "侠客12");
    EXPECT_EQ(lines[0].account, "侠客12");
    EXPECT_EQ(lines[0].towho, "大家");
    EXPECT_EQ(lines[0].addsays, "对");
    EXPECT_EQ(lines[0].addwordcolor, "0000FF");
    EXPECT_TRUE(lines[0].bold);
    EXPECT_TRUE(lines[0].accepted);
    EXPECT_FALSE(lines[1].accepted);
    EXPECT_TRUE(lines[2].accepted);
}

TEST_F(SimAccountTest, ChatCommandsUseCardsAndClaimCoinsOncePerHour) {
    // With no minimum gap, the commands sent back to back below cannot be refused for speed.
    game().setTalkMinGap(0ms);
    SimClient c(port());
    std::string cookie = login(c, "hero06", "pass06");
    game().setPlot("hero06", Farm::Garden, 4, {10, 1, 0});
    auto say = [&](const std::string& text) {
        return c.post("/chat/talk.asp",
                      "sy=" + encodeForm({{"", text}}).substr(1) + "&username=hero06&towho=%B4%F3%BC%D2", cookie);
    };
    say("/用卡$种花卡");  // as the farm pass writes it
    say("/用卡$ 种花卡");  // as a typed command with a space
    // This copy is taken after two uses. The cards are gone from the map altogether, and the plot
    // went from 10 to 60, which is 50 points for the two cards together.
    AccountView a = game().account("hero06");
    EXPECT_EQ(a.cards.count("种花卡"), 0u);
    EXPECT_EQ(a.farms[0].plots[4].ripeness, 60);
    EXPECT_NE(say("/用卡$ 种花卡").text().find("你没有种花卡"), std::string::npos);

    int gold = a.gold;
    say("/申领金币$ ");
    // The second claim falls in the same simulated hour and pays nothing, so the total is 100 and
    // not 200. Moving on 61 minutes passes the hour and allows one more.
    say("/申领金币$ ");
    EXPECT_EQ(game().account("hero06").gold, gold + 100);
    game().advanceTime(61min);
    say("/申领金币$ ");
    EXPECT_EQ(game().account("hero06").gold, gold + 200);
}

TEST_F(SimAccountTest, WorkPagesLeadFromShowToTheFormThatCountsTotals) {
    SimClient c(port());
    std::string cookie = login(c, "hero07", "pass07");
    std::string show = c.get("/work/mine/show.asp", cookie).text();
    EXPECT_NE(show.find("action=\"MINEjl.asp\""), std::string::npos);
    EXPECT_NE(show.find("href='jl.asp'"), std::string::npos);
    // The record page's form posts back to the record page itself, unlike the form on the show
    // page.
    EXPECT_NE(c.get("/work/mine/jl.asp", cookie).text().find("action=\"jl.asp\""), std::string::npos);

    EXPECT_NE(c.post("/work/mine/MINEjl.asp", "fmsl=0", cookie).text().find("总数"), std::string::npos);
    EXPECT_NE(c.post("/work/ice/icejl.asp", "fmsl=0", cookie).text().find("总数"), std::string::npos);
    EXPECT_EQ(c.post("/work/ice/icejl.asp", "fmsl=0", "").text().find("总数"), std::string::npos);
    AccountView a = game().account("hero07");
    // Index 0 is ice and index 1 is mine. Each had one post that counted, since the second ice
    // post came without a cookie.
    EXPECT_EQ(a.work[0], 3);
    EXPECT_EQ(a.work[1], 2);
}

TEST_F(SimAccountTest, SalaryOncePerSimulatedDay) {
    SimClient c(port());
    std::string cookie = login(c, "hero08", "pass08");
    int gold = game().account("hero08").gold;
    c.get("/jhmp/moneyok.asp", cookie);
    // The repeat on the same day adds nothing: 500 after two requests, then 1000 once 24 simulated
    // hours have passed.
    c.get("/jhmp/moneyok.asp", cookie);
    EXPECT_EQ(game().account("hero08").gold, gold + 500);
    game().advanceTime(24h);
    c.get("/jhmp/moneyok.asp", cookie);
    EXPECT_EQ(game().account("hero08").gold, gold + 1000);
}

}  // namespace
}  // namespace tavrel::sim
