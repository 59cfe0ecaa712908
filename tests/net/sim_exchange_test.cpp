// The exchange against the game simulator: a login as the engine makes it, the exact header lines
// the game receives, a room link with Chinese text, and the simulator's faults.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>

#include "net/connect_override.h"
#include "net/curl_session.h"
#include "net/game_connection.h"
#include "net/http_exchange.h"
#include "sim/sim_fixture.h"
#include "support/utf.h"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;

class SimExchange : public sim::SimulatorTest {
protected:
    std::shared_ptr<GameConnection> connection;

    void start(SessionTimeouts timeouts = {}) {
        if (connection) connection->close();
        int error = -1;
        connection = GameConnection::open(
            GameConnectionSettings{.gameHost = u"game.example.com",
                                   .timeouts = timeouts,
                                   .connectTo = parseConnectOverride("127.0.0.1:" + std::to_string(port()))},
            error);
        ASSERT_TRUE(connection) << error;
        connection->setGateOpen(true);
    }
    void TearDown() override {
        if (connection) connection->close();
        sim::SimulatorTest::TearDown();
    }
    std::u16string login(const char16_t* name, const char16_t* password) {
        std::u16string answer, cookie;
        EXPECT_TRUE(httpExchange(*connection, HttpVerb::Post, u"login.asp",
                                 u"name=" + std::u16string(name) + u"&pass=" + password, true, answer, u"", 0,
                                 &cookie));
        return cookie;
    }
};

TEST_F(SimExchange, LoginCookieOpensTheChatRoomOnOneKeptConnection) {
    start();
    std::u16string answer;
    ASSERT_TRUE(httpExchange(*connection, HttpVerb::Get, u"", u"", true, answer, u"", -1));
    EXPECT_NE(answer.find(u"action=\"login.asp\""), std::u16string::npos);

    const std::u16string cookie = login(u"hero01", u"pass01");
    ASSERT_TRUE(cookie.starts_with(u"ASPSESSIONID")) << toUtf8(cookie);

    ASSERT_TRUE(httpExchange(*connection, HttpVerb::Get, u"chat/jhlt.asp", u"", true, answer, cookie, 0));
    EXPECT_NE(answer.find(u"online.asp"), std::u16string::npos);
    EXPECT_EQ(answer.find(u'\n'), std::u16string::npos);
    ASSERT_TRUE(httpExchange(*connection, HttpVerb::Get, u"chat/savevalue.asp", u"", true, answer, cookie, 0));
    EXPECT_NE(answer.find(u"保存"), std::u16string::npos);
    EXPECT_TRUE(game().account("hero01").loggedIn);

    const auto saves = journal().entriesFor("chat/savevalue.asp");
    ASSERT_EQ(saves.size(), 1u);
    const std::vector<std::string> expected = {
        "Host: game.example.com",
        "User-Agent: " + toUtf8(kUserAgent),
        "Accept:  */*",
        "Referer: http://game.example.com/",
        "Accept-Language: zh-CN",
        "Content-Type: application/x-www-form-urlencoded",
        "DNT: 1",
        "Connection: Keep-Alive",
        "Cache-Control: no-cache",
        "Cookie: " + toUtf8(cookie),
    };
    EXPECT_EQ(saves[0].headerLines, expected);
    std::set<std::uint64_t> connections;
    for (const auto& e : journal().entries()) connections.insert(e.connection);
    EXPECT_EQ(connections.size(), 1u);
}

TEST_F(SimExchange, WrongPasswordStillAnswersButTheSessionIsNotLoggedIn) {
    start();
    const std::u16string cookie = login(u"hero02", u"wrong");
    std::u16string answer;
    ASSERT_TRUE(httpExchange(*connection, HttpVerb::Get, u"chat/savevalue.asp", u"", true, answer, cookie, 0));
    EXPECT_EQ(answer.find(u"保存"), std::u16string::npos);
}

TEST_F(SimExchange, RoomLinkWithChineseNameMovesTheAccount) {
    start();
    const std::u16string cookie = login(u"hero03", u"pass03");
    std::u16string answer;
    ASSERT_TRUE(httpExchange(*connection, HttpVerb::Get, u"chat/changeroom.asp?roomsn=2&chatroomname=江湖客栈", u"",
                             true, answer, cookie, 0));
    EXPECT_EQ(game().account("hero03").room, 2);
}

TEST_F(SimExchange, SimulatorFaults) {
    // Faults that must end by a time limit meet short ones; the others get the program's own
    // limits, which a machine with a load average of 80 keeps, so that only the fault decides
    // the outcome. A normal answer never has to arrive under the short limits.
    SessionTimeouts tight;
    tight.receive = 300ms;
    tight.wholeExchange = 1500ms;
    const SessionTimeouts patient;
    const struct {
        sim::Fault fault;
        bool ok;
        const char16_t* answerHas;
        bool byLimit = false;
    } cases[] = {
        {{.kind = sim::FaultKind::BadGateway}, true, u"502 Bad Gateway"},
        {{.kind = sim::FaultKind::CloseMidAnswer}, false, nullptr},
        {{.kind = sim::FaultKind::CloseWithoutAnswer}, false, nullptr},
        {{.kind = sim::FaultKind::Garbage}, false, nullptr},
        {{.kind = sim::FaultKind::None, .delay = 2s}, false, nullptr, true},
        {{.kind = sim::FaultKind::HugeBody, .hugeBytes = 1u << 20}, true, u"</html>"},
        // Past the answer limit: a failure like any other.
        {{.kind = sim::FaultKind::HugeBody, .hugeBytes = kMaxAnswerBytes}, false, nullptr},
        // Never silent for the receive time-out; the whole-exchange deadline ends it.
        {{.kind = sim::FaultKind::Trickle, .trickleEvery = 50ms}, false, nullptr, true},
    };
    for (const auto& c : cases) {
        const SessionTimeouts& limits = c.byLimit ? tight : patient;
        start(limits);
        sim().setFault("chat/savevalue.asp", c.fault);
        std::u16string answer;
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(httpExchange(*connection, HttpVerb::Get, u"chat/savevalue.asp", u"", true, answer, u"", -1), c.ok)
            << static_cast<int>(c.fault.kind);
        // No fault holds an exchange past its whole-exchange deadline (plus a wide margin for a
        // loaded machine); a fault that ends the connection ends the exchange long before that.
        EXPECT_LT(std::chrono::steady_clock::now() - began, limits.wholeExchange + 15s)
            << static_cast<int>(c.fault.kind);
        if (c.answerHas) {
            EXPECT_NE(answer.find(c.answerHas), std::u16string::npos) << static_cast<int>(c.fault.kind);
        }
        sim().clearFaults();
        // The route works again after the fault: the same connection where its limits allow a
        // normal answer on a loaded machine, a patient one after a short-limit row.
        if (c.byLimit) start(patient);
        EXPECT_TRUE(httpExchange(*connection, HttpVerb::Get, u"chat/savevalue.asp", u"", true, answer, u"", -1))
            << "after " << static_cast<int>(c.fault.kind);
    }
}

}  // namespace
}  // namespace tavrel::test
