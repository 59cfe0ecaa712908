// The status endpoint's live view: the messages a client gets as rows change (without sockets),
// the upgrade's rules (without sockets), and a WebSocket client over loopback that subscribes
// with either token, gets the snapshot and then a delta of the changed row only, and is refused
// without a token, with a wrong one or from another origin.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "headless/changed_rows.h"
#include "headless/live_view.h"
#include "headless/status_report.h"
#include "headless/status_server.h"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr char kToken[] = "0123456789abcdef0123";
constexpr char kReadToken[] = "readonly-0123456789abcdef";

StatusSnapshot listOf(int accounts) {
    StatusSnapshot s;
    s.running = s.busy = true;
    s.takenAt = 1765850000;
    s.connections = {{.index = 0, .answered = 3}};
    for (int i = 0; i < accounts; ++i) {
        StatusSnapshot::Account a;
        a.index = static_cast<std::size_t>(100 + i);  // a shard's places in the whole list
        a.name = "hero" + std::to_string(i);
        a.online = true;
        a.operationLog = "存点:完成";
        a.color = 0xb4eeb4;
        s.accounts.push_back(std::move(a));
    }
    return s;
}

json parse(const std::shared_ptr<const std::string>& message) { return message ? json::parse(*message) : json(); }

std::vector<std::size_t> indexes(const json& doc) {
    std::vector<std::size_t> out;
    for (const json& a : doc["accounts"]) out.push_back(a["index"]);
    return out;
}

// Rounds as the server runs them, a second apart, against a list the test changes.
class Rounds : public ::testing::Test {
protected:
    std::shared_ptr<const std::string> next(LiveCursor& cursor) {
        now_ += 1s;
        LiveRound round(snapshot_, changes_, now_);
        return round.next(cursor);
    }
    void write(int row, const std::string& log) {
        list_.accounts[static_cast<std::size_t>(row)].operationLog = log;
        changes_.mark({row});
    }
    StatusSnapshot list_ = listOf(400);
    ChangedRows changes_;
    std::function<StatusSnapshot()> snapshot_ = [this] { return list_; };
    Clock::time_point now_ = Clock::now();
};

TEST_F(Rounds, ASnapshotThenOnlyTheRowsThatChangedEachOnce) {
    LiveCursor cursor;
    const json first = parse(next(cursor));
    ASSERT_TRUE(first.contains("snapshot"));
    // The snapshot is /accounts.json's document.
    EXPECT_EQ(first["snapshot"], json::parse(accountsJson(list_)));
    EXPECT_EQ(first["totals"]["tavrel_accounts"], 400);
    EXPECT_EQ(first["totals"]["tavrel_accounts_online"], 400);
    EXPECT_TRUE(first["totals"].contains("tavrel_pass_duration_seconds_bucket{le=\"+Inf\"}"));
    // Nothing changed: nothing to send.
    EXPECT_EQ(next(cursor), nullptr);

    // Row 7 written three times and row 2 once within a round: one delta, each row once, as it is now.
    write(7, "a");
    write(2, "b");
    write(7, "c");
    write(7, "d");
    const json delta = parse(next(cursor));
    ASSERT_TRUE(delta.contains("delta")) << delta.dump();
    EXPECT_EQ(indexes(delta["delta"]), (std::vector<std::size_t>{102, 107}));
    EXPECT_EQ(delta["delta"]["accounts"][1]["operation_log"], "d");
    EXPECT_EQ(delta["delta"]["connections"][0]["answered"], 3);
    EXPECT_EQ(delta["delta"]["running"], true);
    EXPECT_EQ(delta["totals"]["tavrel_accounts"], 400);
    EXPECT_EQ(next(cursor), nullptr);
}

TEST_F(Rounds, ClientsAtOnePointShareOneMessage) {
    LiveCursor a, b, late;
    next(a);
    next(b);
    write(3, "x");
    now_ += 1s;
    LiveRound round(snapshot_, changes_, now_);
    const auto forA = round.next(a);
    const auto forB = round.next(b);
    const auto forLate = round.next(late);
    ASSERT_NE(forA, nullptr);
    EXPECT_EQ(forA, forB);  // the same bytes, built once
    EXPECT_TRUE(parse(forLate).contains("snapshot"));
}

// What goes out when the rows alone do not tell: the totals and connections without a row
// change (at most every few seconds), rows added by an import, a client far behind, the engine
// starting or stopping (every row's state text changes).
TEST_F(Rounds, WholeStateAndAddedRowsAndFallingBehind) {
    LiveCursor cursor;
    next(cursor);
    list_.connections[0].answered = 9;
    std::shared_ptr<const std::string> quiet;
    for (int i = 0; i < 5 && !quiet; ++i) quiet = next(cursor);
    const json totalsOnly = parse(quiet);
    ASSERT_TRUE(totalsOnly.contains("delta"));
    EXPECT_TRUE(totalsOnly["delta"]["accounts"].empty());
    EXPECT_EQ(totalsOnly["delta"]["connections"][0]["answered"], 9);

    StatusSnapshot::Account added = list_.accounts.back();
    added.index = 500;
    list_.accounts.push_back(added);
    write(0, "y");
    // The new row goes with the next delta whether or not its own writes were marked yet.
    EXPECT_EQ(indexes(parse(next(cursor))["delta"]), (std::vector<std::size_t>{100, 500}));

    for (int row = 0; row < 150; ++row) write(row, "far");
    EXPECT_TRUE(parse(next(cursor)).contains("snapshot"));

    list_.busy = list_.running = false;
    for (StatusSnapshot::Account& a : list_.accounts) a.online = false;
    write(1, "stopped");
    const json stopped = parse(next(cursor));
    ASSERT_TRUE(stopped.contains("snapshot"));
    EXPECT_EQ(stopped["snapshot"]["accounts"][0]["state"], "stopped");
}

// Accounts removed from the list: the next message is the whole list without them, and later
// deltas find the rows after them (a removed row's own writes go nowhere).
TEST_F(Rounds, RemovedRowsGoWithAWholeListThenDeltasSkipThem) {
    LiveCursor cursor;
    next(cursor);
    list_.accounts.erase(list_.accounts.begin() + 3);
    list_.removedRows = {3};
    changes_.mark({3});  // the hold writes the removed row
    const json whole = parse(next(cursor));
    ASSERT_TRUE(whole.contains("snapshot")) << whole.dump().substr(0, 200);
    EXPECT_EQ(whole["snapshot"]["accounts"].size(), 399u);
    EXPECT_EQ(whole["totals"]["tavrel_accounts"], 399);

    list_.accounts[2].operationLog = "before";
    list_.accounts[3].operationLog = "after";
    changes_.mark({2, 3, 4});
    const json delta = parse(next(cursor));
    ASSERT_TRUE(delta.contains("delta")) << delta.dump().substr(0, 200);
    EXPECT_EQ(indexes(delta["delta"]), (std::vector<std::size_t>{102, 104}));
    EXPECT_EQ(delta["delta"]["accounts"][1]["operation_log"], "after");

    // An import after the removal: the added row (row 400, the list's 400th account) is sent.
    StatusSnapshot::Account added = list_.accounts.back();
    added.index = 500;
    list_.accounts.push_back(added);
    changes_.mark({400});
    EXPECT_EQ(indexes(parse(next(cursor))["delta"]), (std::vector<std::size_t>{500}));
}

// The upgrade's rules, as the server reads a head.
TEST(LiveHead, OnlyTheOwnOriginUpgradesAndATokenInTheHeadMustBeRight) {
    const auto snapshot = [] { return listOf(2); };
    const StatusAccess tokens{.token = kToken, .readToken = kReadToken};
    const std::string upgrade =
        "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    const auto head = [&](const std::string& method, const std::string& extra) {
        return method + " /live HTTP/1.1\r\nHost: 127.0.0.1:9310\r\n" + extra + "\r\n";
    };
    const std::string own = "Origin: http://127.0.0.1:9310\r\n";
    const struct {
        const char* name;
        std::string head;
        StatusAccess access;
        bool liveTaken;
        int status;  // 0: upgrade
        bool authorised;
    } cases[] = {
        {"own origin, token to come", head("GET", upgrade + own), tokens, true, 0, false},
        {"the token in the head", head("GET", upgrade + own + "Authorization: Bearer " + kToken + "\r\n"), tokens, true,
         0, true},
        {"the read-only token in the head", head("GET", upgrade + own + "Authorization: Bearer " + kReadToken + "\r\n"),
         tokens, true, 0, true},
        {"a wrong token in the head", head("GET", upgrade + own + "Authorization: Bearer nope-nope-nope\r\n"), tokens,
         true, 401, false},
        {"no token needed", head("GET", upgrade + own), {}, true, 0, true},
        {"foreign origin", head("GET", upgrade + "Origin: http://attacker.example\r\n"), tokens, true, 403, false},
        {"another port", head("GET", upgrade + "Origin: http://127.0.0.1:1\r\n"), tokens, true, 403, false},
        {"no origin", head("GET", upgrade), tokens, true, 403, false},
        {"two origins", head("GET", upgrade + own + own), tokens, true, 403, false},
        {"not an upgrade", head("GET", own), tokens, true, 400, false},
        {"post", head("POST", upgrade + own + "Content-Length: 0\r\n"), tokens, true, 405, false},
        {"no change feed", head("GET", upgrade + own), tokens, false, 404, false},
        {"open server, foreign host",
         "GET /live HTTP/1.1\r\nHost: attacker.example\r\n" + upgrade + "Origin: http://attacker.example\r\n\r\n",
         {},
         true,
         421,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StatusStep step = statusStep(c.head, c.access, snapshot, false, c.liveTaken);
        EXPECT_EQ(step.live, c.status == 0) << step.answer;
        if (c.status == 0) {
            EXPECT_EQ(step.liveAuthorised, c.authorised);
        } else {
            EXPECT_TRUE(step.answer.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << step.answer;
            EXPECT_EQ(step.answer.find("hero"), std::string::npos);
        }
    }
}

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// A WebSocket client of the live view; every wait is bounded.
class LiveSocket {
public:
    // Connects and upgrades with that Origin: 101, or the HTTP status that refused the upgrade.
    int open(int port, const std::string& origin) {
        tcp::resolver resolver(ioc_);
        beast::error_code ec;
        net::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)), ec);
        if (ec) return -1;
        ws_.set_option(websocket::stream_base::decorator(
            [origin](websocket::request_type& request) { request.set(beast::http::field::origin, origin); }));
        // The asynchronous handshake keeps a refusal's answer (the blocking one does not).
        websocket::response_type answer;
        std::optional<beast::error_code> result;
        ws_.async_handshake(answer, "127.0.0.1:" + std::to_string(port), "/live",
                            [&](beast::error_code e) { result = e; });
        ioc_.restart();
        ioc_.run_for(20s);
        if (!result) return -1;
        return *result ? static_cast<int>(answer.result_int()) : 101;
    }
    void send(const std::string& text, bool binary = false) {
        ws_.binary(binary);
        ws_.write(net::buffer(text));
    }
    // The next message; nullopt once the server closed (then closeCode()) or after `timeout`.
    std::optional<std::string> read(std::chrono::milliseconds timeout = 20s) {
        beast::flat_buffer buffer;
        std::optional<beast::error_code> result;
        ws_.async_read(buffer, [&](beast::error_code ec, std::size_t) { result = ec; });
        ioc_.restart();
        ioc_.run_for(timeout);
        if (!result) {
            beast::error_code ignored;
            ws_.next_layer().close(ignored);
            ioc_.restart();
            ioc_.run_for(1s);
            return std::nullopt;
        }
        if (*result) return std::nullopt;
        return beast::buffers_to_string(buffer.data());
    }
    int closeCode() const { return ws_.reason().code; }

private:
    net::io_context ioc_;
    websocket::stream<tcp::socket> ws_{ioc_};
};

class LiveEndpoint : public ::testing::Test {
protected:
    void SetUp() override { restart(StatusServerLimits{.maxLiveClients = 2}); }
    void restart(StatusServerLimits limits) {
        server_.reset();
        server_ = std::make_unique<StatusServer>(
            [this] {
                std::lock_guard lock(mutex_);
                return list_;
            },
            limits, StatusActions{}, &changes_);
        std::string error;
        ASSERT_TRUE(server_->start("127.0.0.1", 0, StatusAccess{.token = kToken, .readToken = kReadToken}, error))
            << error;
        origin_ = "http://127.0.0.1:" + std::to_string(server_->port());
    }
    // Opens a live view and sends the token: true once the snapshot came.
    bool subscribe(LiveSocket& client) {
        if (client.open(server_->port(), origin_) != 101) return false;
        client.send(kToken);
        const auto first = client.read();
        return first && first->starts_with("{\"snapshot\":");
    }
    void write(int row, const std::string& log) {
        {
            std::lock_guard lock(mutex_);
            list_.accounts[static_cast<std::size_t>(row)].operationLog = log;
        }
        changes_.mark({row});
    }

    std::mutex mutex_;
    StatusSnapshot list_ = listOf(5);
    ChangedRows changes_;
    std::unique_ptr<StatusServer> server_;
    std::string origin_;
};

TEST_F(LiveEndpoint, EitherTokenGetsTheSnapshotThenTheChangedRow) {
    for (const char* token : {kToken, kReadToken}) {
        SCOPED_TRACE(token);
        LiveSocket client;
        ASSERT_EQ(client.open(server_->port(), origin_), 101);
        client.send(token);
        const auto first = client.read();
        ASSERT_TRUE(first);
        const json snapshot = json::parse(*first);
        ASSERT_TRUE(snapshot.contains("snapshot"));
        EXPECT_EQ(snapshot["snapshot"]["accounts"].size(), 5u);

        write(3, std::string("切换房间:完成 ") + token);
        const auto second = client.read();
        ASSERT_TRUE(second);
        const json delta = json::parse(*second);
        ASSERT_TRUE(delta.contains("delta")) << *second;
        ASSERT_EQ(delta["delta"]["accounts"].size(), 1u);
        EXPECT_EQ(delta["delta"]["accounts"][0]["index"], 103);
        EXPECT_EQ(delta["delta"]["accounts"][0]["operation_log"], std::string("切换房间:完成 ") + token);
    }
}

// Nothing of the list reaches a client without a right token or from another page: a wrong
// token, a binary one or none within 5 s closes with a policy violation; another Origin is
// refused before the upgrade.
TEST_F(LiveEndpoint, RefusedWithoutTheTokenOrFromAnotherOrigin) {
    const struct {
        const char* name;
        std::optional<std::string> token;  // nullopt: sends nothing
        bool binary;
    } refused[] = {{"wrong token", std::string("0123456789abcdef0124"), false},
                   {"empty", std::string(), false},
                   {"binary token", std::string(kToken), true},
                   {"nothing", std::nullopt, false}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        LiveSocket client;
        ASSERT_EQ(client.open(server_->port(), origin_), 101);
        if (c.token) client.send(*c.token, c.binary);
        EXPECT_EQ(client.read(), std::nullopt);
        EXPECT_EQ(client.closeCode(), static_cast<int>(websocket::close_code::policy_error));
    }
    for (const std::string origin : {"http://attacker.example", "null", "http://127.0.0.1:1"}) {
        LiveSocket client;
        EXPECT_EQ(client.open(server_->port(), origin), 403) << origin;
    }
}

// The places are for live views whose token was accepted: beyond them an upgrade is refused, a
// token that comes once they filled closes its view (try again later), and a place frees when a
// view goes.
TEST_F(LiveEndpoint, LiveViewsBeyondTheirCapAreRefused) {
    std::optional<LiveSocket> a;
    LiveSocket b, late, beyond;
    a.emplace();
    ASSERT_TRUE(subscribe(*a));
    ASSERT_EQ(late.open(server_->port(), origin_), 101);
    ASSERT_TRUE(subscribe(b));
    EXPECT_EQ(beyond.open(server_->port(), origin_), 503);
    late.send(kToken);
    EXPECT_EQ(late.read(), std::nullopt);
    EXPECT_EQ(late.closeCode(), static_cast<int>(websocket::close_code::try_again_later));
    a.reset();
    bool subscribed = false;
    for (int i = 0; i < 50 && !subscribed; ++i) {
        LiveSocket d;
        subscribed = subscribe(d);
        if (!subscribed) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(subscribed);
}

// Clients that never send their token take none of the live views' places, and one address
// keeps only its newest few waiting (the oldest closed long before the token time): a dashboard
// that sends its token gets the list beside any number of them.
TEST_F(LiveEndpoint, ClientsWithoutATokenKeepNoDashboardOut) {
    restart(StatusServerLimits{.maxLiveClients = 2, .liveWaitingPerPeer = 4, .liveTokenTime = 60s});
    std::vector<std::unique_ptr<LiveSocket>> silent;
    for (int i = 0; i < 6; ++i) {
        silent.push_back(std::make_unique<LiveSocket>());
        ASSERT_EQ(silent.back()->open(server_->port(), origin_), 101) << i;
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(silent[static_cast<std::size_t>(i)]->read(), std::nullopt) << i;
        EXPECT_NE(silent[static_cast<std::size_t>(i)]->closeCode(),
                  static_cast<int>(websocket::close_code::policy_error));
    }
    LiveSocket dashboard, second;
    EXPECT_TRUE(subscribe(dashboard));
    EXPECT_TRUE(subscribe(second));
}

}  // namespace
}  // namespace tavrel::test
