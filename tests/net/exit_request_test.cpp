// The logout's exit request on the loop: it waits for the answer, so that its connection stays
// for the next one, but a game that never answers holds it only a moment once it is sent, and
// nothing holds it past its own deadline, also when the game takes no connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>
#include <memory>
#include <optional>
#include <vector>

#include "exchange_on_loop.h"
#include "game_fixture.h"
#include "support/utf.h"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;

Task<void> exitOnLoop(GameConnection& connection, std::chrono::milliseconds deadline, std::promise<bool>& done) {
    auto& shared = ExchangeLoop::instance();
    const std::u16string referer = kPawnPage;
    done.set_value(co_await httpLogoutGet(connection, *shared.multi, *shared.never, u"exit.asp", u"ASPSESSIONIDX=ABC",
                                          referer, deadline));
}

// The exit request's result, or nullopt when it took longer than `patience` (real time).
std::optional<bool> sendExit(GameConnection& connection, std::chrono::milliseconds deadline,
                             std::chrono::milliseconds patience = 30s) {
    auto done = std::make_shared<std::promise<bool>>();
    auto result = done->get_future();
    ExchangeLoop::instance().loop.spawn("exit", exitOnLoop(connection, deadline, *done));
    if (result.wait_for(patience) != std::future_status::ready) return std::nullopt;
    return result.get();
}

// The requests the server has read, once it has read n or 10 s passed: an exit request is done
// once sent, so the server may read it a moment after.
template <typename Game>
std::size_t requestsSeen(Game& game, std::size_t n) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (game.server.requests().size() < n && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    return game.server.requests().size();
}

TEST(ExitRequest, IsDoneSoonAfterItIsSentWhenTheGameNeverAnswers) {
    // The game's own time-outs: 15 s of silence before a receive fails.
    GameFixture game([](const RawRequest&) { return Reply{.bytes = "", .after = Reply::After::Silent}; });
    // It went out whole: true once kExitAnswerWait has passed, long before the deadline.
    EXPECT_EQ(sendExit(game.conn(), 10s), std::optional<bool>(true));
    ASSERT_EQ(requestsSeen(game, 1), 1u);
    const auto requests = game.server.requests();
    EXPECT_EQ(requests[0].target(), "/exit.asp");
    EXPECT_EQ(requests[0].header("Cookie"), "ASPSESSIONIDX=ABC");
    EXPECT_EQ(requests[0].header("Referer"), toUtf8(kPawnPage));
    // The next one goes out too.
    EXPECT_EQ(sendExit(game.conn(), 10s), std::optional<bool>(true));
    EXPECT_EQ(requestsSeen(game, 2), 2u);
}

TEST(ExitRequest, AnAnsweringGameEndsItAsWell) {
    GameFixture game([](const RawRequest&) { return httpReply("", "302 Found", "Location: /index.asp\r\n"); });
    EXPECT_EQ(sendExit(game.conn(), 10s), std::optional<bool>(true));
    EXPECT_EQ(requestsSeen(game, 1), 1u);  // the redirect is not followed
}

// An exit whose answer is read keeps its connection: the next exit needs no new one (a connect
// through a distant proxy costs several round trips).
TEST(ExitRequest, ExitsOneAfterAnotherShareTheirConnection) {
    GameFixture game([](const RawRequest&) { return httpReply("<html>bye</html>"); });
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sendExit(game.conn(), 10s), std::optional<bool>(true)) << i;
    ASSERT_EQ(requestsSeen(game, 3), 3u);
    EXPECT_EQ(game.server.connectionsAccepted(), 1);
}

// A game that closes the connection without answering did not take the exit, whatever went out.
TEST(ExitRequest, AConnectionClosedWithoutAnAnswerIsNoExit) {
    GameFixture game([](const RawRequest&) { return Reply{.bytes = "", .after = Reply::After::Close}; });
    EXPECT_EQ(sendExit(game.conn(), 10s), std::optional<bool>(false));
}

// A listener whose queue of connections is full: the kernel drops further connection attempts,
// so a client's connect waits (as for a game that takes no connection) until it gives up.
class FullListener {
public:
    FullListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 0) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        // Connections nobody accepts fill the queue.
        for (int i = 0; i < 4; ++i) {
            const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(client, reinterpret_cast<sockaddr*>(&address), length);
            clients_.push_back(client);
        }
    }
    ~FullListener() {
        for (const int fd : clients_) ::close(fd);
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> clients_;
};

TEST(ExitRequest, AGameThatTakesNoConnectionHoldsItOnlyForItsDeadline) {
    FullListener listener;
    ASSERT_NE(listener.port(), 0);
    int error = 0;
    // The connect time-out (15 s, one retry) would hold it for half a minute.
    const auto connection = openGameConnection("127.0.0.1:" + std::to_string(listener.port()), error);
    ASSERT_TRUE(connection);
    EXPECT_EQ(sendExit(*connection, 300ms, 10s), std::optional<bool>(false));
    connection->close();
}

}  // namespace
}  // namespace tavrel::test
