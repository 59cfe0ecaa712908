// Why an exchange on the loop got no answer: an address that does not take it (refused, its name
// unknown, a proxy that denies us or whose handshake hangs) is unreachable; a game that answers
// slowly or not at all once the request went out is reached, only late.
#include <gtest/gtest.h>

#include <future>

#include "common/loopback_server.h"
#include "exchange_on_loop.h"
#include "net/game_connection.h"
#include "sim/sim_fixture.h"
#include "support/utf.h"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;
using sim::ProxyKind;
using sim::ProxyMode;

Task<void> exchangeWithFault(GameConnection& connection, std::promise<ExchangeFault>& done) {
    auto& shared = ExchangeLoop::instance();
    ExchangeFault fault;
    std::u16string answer;
    const bool ok = co_await httpExchange(connection, *shared.multi, *shared.never,
                                          {.path = u"chat/savevalue.asp", .group = 0}, &answer, nullptr, &fault);
    if (ok) fault.text = "answered";
    done.set_value(fault);
}

class ExchangeFaults : public sim::SimulatorTest {
protected:
    // One exchange of group 0 over the given route ("" direct to `directPort`), and its fault.
    ExchangeFault faultOver(const std::string& proxy, std::uint16_t directPort) {
        GameConnectionSettings settings{.gameHost = u"game.example.com", .useProxy = !proxy.empty()};
        if (!proxy.empty()) {
            ProxyEntry entry;
            std::string reason;
            EXPECT_TRUE(parseProxyLine(proxy, entry, reason)) << proxy << ": " << reason;
            settings.pool = {entry};
        }
        settings.timeouts = {.connect = 300ms, .send = 300ms, .receive = 300ms, .wholeExchange = 1500ms};
        settings.connectTo = ConnectOverride{"127.0.0.1", std::to_string(directPort)};
        int error = 0;
        const auto connection = GameConnection::open(settings, error);
        if (!connection) {
            ADD_FAILURE() << error;
            return {};
        }
        connection->setGateOpen(true);
        std::promise<ExchangeFault> done;
        auto result = done.get_future();
        ExchangeLoop::instance().loop.spawn("exchange", exchangeWithFault(*connection, done));
        const ExchangeFault fault = result.get();
        connection->close();
        return fault;
    }
};

enum class Route { Direct, Http, Socks5 };

TEST_F(ExchangeFaults, OnlyAnAddressThatIsNotReachedIsUnreachable) {
    const struct {
        const char* what;
        Route route;
        ProxyMode proxyMode;
        sim::Fault gameFault;
        bool unreachable;
        bool timedOut;
        bool closedPort = false;
        bool unknownName = false;
    } cases[] = {
        {"refused", Route::Direct, ProxyMode::Normal, {}, true, false, true},
        {"proxy refused", Route::Http, ProxyMode::Refuse, {}, true, false},
        {"proxy name unknown", Route::Http, ProxyMode::Normal, {}, true, false, false, true},
        {"http proxy wants credentials", Route::Http, ProxyMode::Deny, {}, true, false},
        {"socks5 proxy wants credentials", Route::Socks5, ProxyMode::Deny, {}, true, false},
        {"socks5 handshake hangs", Route::Socks5, ProxyMode::Hang, {}, true, true},
        {"slow game", Route::Direct, ProxyMode::Normal, {.delay = 3s}, false, true},
        {"slow game over http", Route::Http, ProxyMode::Normal, {.delay = 3s}, false, true},
        {"slow game over socks5", Route::Socks5, ProxyMode::Normal, {.delay = 3s}, false, true},
        {"trickling game",
         Route::Direct,
         ProxyMode::Normal,
         {.kind = sim::FaultKind::Trickle, .trickleEvery = 50ms},
         false,
         true},
        // An HTTP proxy has no handshake of its own: one that takes the request and keeps silent
        // cannot be told from a slow game behind it.
        {"http proxy silent after the request", Route::Http, ProxyMode::Hang, {}, false, true},
        {"closed without an answer",
         Route::Direct,
         ProxyMode::Normal,
         {.kind = sim::FaultKind::CloseWithoutAnswer},
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string proxy;
        if (c.unknownName) {
            proxy = "http://nowhere.invalid:8080";
        } else if (c.route != Route::Direct) {
            const std::uint16_t carrier =
                sim().addProxy({.kind = c.route == Route::Http ? ProxyKind::Http : ProxyKind::Socks5});
            ASSERT_NE(carrier, 0);
            ASSERT_TRUE(sim().setProxyMode(carrier, c.proxyMode));
            proxy = (c.route == Route::Http ? "http://127.0.0.1:" : "socks5h://127.0.0.1:") + std::to_string(carrier);
        }
        sim().setFault("chat/savevalue.asp", c.gameFault);
        const std::uint16_t direct = c.closedPort ? static_cast<std::uint16_t>(closedPort()) : port();
        const ExchangeFault fault = faultOver(proxy, direct);
        sim().clearFaults();
        EXPECT_NE(fault.text, "answered");
        EXPECT_FALSE(fault.text.empty());
        EXPECT_EQ(fault.unreachable, c.unreachable) << fault.text;
        EXPECT_EQ(fault.timedOut, c.timedOut) << fault.text;
    }
}

}  // namespace
}  // namespace tavrel::test
