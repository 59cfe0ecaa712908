#include "headless/status_server.h"

#include <pthread.h>
#include <sodium.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "headless/action_worker.h"
#include "headless/changed_rows.h"
#include "headless/live_view.h"
#include "headless/status_places.h"
#include "headless/status_report.h"
#include "headless/status_routes.h"

namespace tavrel {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kHeadLimit = 8192;
// After the answer, what the client still sends is read and dropped for this long, so that a
// close with unread bytes never turns into a reset that loses the answer.
constexpr auto kDrainTime = std::chrono::milliseconds(1000);
// Waiting for a free descriptor after accept failed for lack of one.
constexpr auto kAcceptPause = std::chrono::milliseconds(200);
// At most one message a client per round: changes of a row within a round go out once.
constexpr auto kLiveRound = std::chrono::seconds(1);
// A live client that answers neither data nor pings for this long is gone.
constexpr auto kLiveIdleTime = std::chrono::seconds(30);
// What a live client may send: its token.
constexpr std::size_t kLiveMessageLimit = 4096;

using HeadParser = http::request_parser<http::empty_body>;

// Parse errors are the client's; the rest (a closed or reset connection, a deadline) end it.
bool parseError(const beast::error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_method).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message && ec != http::error::need_more;
}

StatusHead headOf(const http::request_header<>& request) {
    StatusHead head;
    head.method = std::string(request.method_string());
    std::string_view target = request.target();
    target = target.substr(0, target.find_first_of("?#"));
    if (!target.starts_with('/')) return head;
    head.path = std::string(target);
    head.http10 = request.version() == 10;
    const auto one = [&](http::field field, std::string& value, int* count) {
        const auto [first, last] = request.equal_range(field);
        for (auto it = first; it != last; ++it) {
            value = std::string(it->value());
            if (count) ++*count;
        }
    };
    one(http::field::authorization, head.authorization, &head.authorizations);
    one(http::field::host, head.host, &head.hosts);
    one(http::field::accept_encoding, head.acceptEncoding, nullptr);
    one(http::field::origin, head.origin, &head.origins);
    one(http::field::content_length, head.contentLength, &head.contentLengths);
    head.transferEncodings = static_cast<int>(request.count(http::field::transfer_encoding));
    head.websocket = websocket::is_upgrade(request);
    head.expectContinue = request.version() == 11 && beast::iequals(request[http::field::expect], "100-continue");
    head.valid = true;
    return head;
}

void limitHead(HeadParser& parser) {
    parser.header_limit(kHeadLimit);
    // The body's limit is the route's to judge (413 with a reason), not the parser's.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
}

// A head given as text, parsed as the server parses what it reads; nullopt with the answer for a
// head it refuses.
std::optional<StatusHead> parseHeadText(const std::string& text, std::string& refusal) {
    HeadParser parser;
    limitHead(parser);
    beast::error_code ec;
    parser.put(net::buffer(text), ec);
    if (ec == http::error::header_limit) {
        refusal = statusSimpleAnswer(431, "request head too large\n");
        return std::nullopt;
    }
    if (ec || !parser.is_header_done()) {
        refusal = statusSimpleAnswer(400, "bad request\n");
        return std::nullopt;
    }
    return headOf(parser.get());
}

struct Peer {
    std::string address;  // without the port
    std::string name;  // ADDRESS:PORT
};

Peer peerOf(const tcp::socket& socket) {
    beast::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return {"?", "?"};
    const net::ip::address address = peer.address();
    const std::string text = address.to_string();
    return {text, (address.is_v6() ? "[" + text + "]" : text) + ":" + std::to_string(peer.port())};
}

class LiveClient;

// What every connection of the server shares; lives on the server's thread.
struct Core {
    Core(const std::function<StatusSnapshot()>& snapshot, const StatusServerLimits& limits,
         const StatusActions& actions, const ChangedRows* changes, StatusAccess access)
        : snapshot(snapshot), limits(limits), actions(actions), changes(changes), access(std::move(access)) {}

    // First: destroyed last, after the connections its handlers still hold.
    net::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    net::steady_timer acceptPause{ioc};
    net::steady_timer round{ioc};
    const std::function<StatusSnapshot()>& snapshot;
    const StatusServerLimits& limits;
    const StatusActions& actions;
    const ChangedRows* changes;
    StatusAccess access;
    std::shared_ptr<ConnectionPlaces> places = std::make_shared<ConnectionPlaces>();
    std::vector<std::weak_ptr<LiveClient>> liveClients;
    // After the io_context, so it ends first: the replies it delivers are tasks on that io_context.
    ActionWorker worker{actions, [this](ActionWorker::Task task) { net::post(ioc, std::move(task)); }};
};

// A live view: snapshot, then a delta a round while anything changed. It takes one of the live
// views' places once its token is accepted; until then it is one of its address's few waiting.
class LiveClient : public std::enable_shared_from_this<LiveClient> {
public:
    LiveClient(Core& core, beast::tcp_stream&& stream, bool authorised, std::string address)
        : core_(core),
          place_(core.places),
          ws_(std::move(stream)),
          tokenTimer_(core.ioc),
          address_(std::move(address)),
          authorised_(authorised) {
        if (authorised_) ++place_.places().live;
    }
    ~LiveClient() {
        if (authorised_) --place_.places().live;
    }

    void start(http::request<http::empty_body> request) {
        request_ = std::move(request);
        if (!authorised_)
            place_.idle({.address = address_, .waitingForToken = true, .close = [weak = weak_from_this()] {
                             if (const auto self = weak.lock()) self->closeForRoom();
                         }});
        // The WebSocket keeps its own time: the handshake within the answer time, pings when idle.
        beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout timeout{};
        timeout.handshake_timeout = core_.limits.answerTime;
        timeout.idle_timeout = kLiveIdleTime;
        timeout.keep_alive_pings = true;
        ws_.set_option(timeout);
        // The first message is the whole list: deflated, 10,000 accounts are a tenth of their JSON.
        websocket::permessage_deflate deflate;
        deflate.server_enable = true;
        ws_.set_option(deflate);
        ws_.read_message_max(kLiveMessageLimit);
        ws_.async_accept(request_, [self = shared_from_this()](beast::error_code ec) { self->accepted(ec); });
    }

    bool ready() const { return authorised_ && !closing_; }
    bool writing() const { return writing_; }
    Clock::time_point writeStarted() const { return writeStarted_; }
    LiveCursor& cursor() { return cursor_; }

    void send(std::shared_ptr<const std::string> message) {
        if (!message || writing_ || closing_) return;
        writing_ = true;
        writeStarted_ = Clock::now();
        ws_.text(true);
        ws_.async_write(net::buffer(*message), [self = shared_from_this(), message](beast::error_code ec, std::size_t) {
            self->writing_ = false;
            if (ec) self->abort();
        });
    }

    // Ends the connection at once (a write that stalled, the server stopping).
    void abort() {
        closing_ = true;
        tokenTimer_.cancel();
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).close();
    }

private:
    // Still waiting for its token when another needs the place.
    void closeForRoom() {
        place_.release();
        abort();
    }

    void accepted(beast::error_code ec) {
        if (ec) return;
        core_.liveClients.push_back(weak_from_this());
        if (authorised_) {
            sendSnapshot();
        } else {
            tokenTimer_.expires_after(core_.limits.liveTokenTime);
            tokenTimer_.async_wait([self = shared_from_this()](beast::error_code e) {
                if (!e && !self->authorised_) self->refuse(websocket::close_code::policy_error, "token required");
            });
        }
        read();
    }

    void read() {
        ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->received(ec); });
    }

    void received(beast::error_code ec) {
        if (ec) {
            tokenTimer_.cancel();
            return;
        }
        if (!authorised_) {
            const std::string token = beast::buffers_to_string(in_.data());
            const auto matches = [&](const std::string& expected) {
                return !expected.empty() && tokenMatches(token, expected);
            };
            if (!ws_.got_text() || !(matches(core_.access.token) || matches(core_.access.readToken))) {
                refuse(websocket::close_code::policy_error, "token required");
                return;
            }
            place_.leaveIdle();
            tokenTimer_.cancel();
            if (place_.places().live >= core_.limits.maxLiveClients) {
                refuse(websocket::close_code::try_again_later, "too many live views");
                return;
            }
            authorised_ = true;
            ++place_.places().live;
            sendSnapshot();
        }
        // Anything after the token is ignored; reading on keeps pings and the close handshake going.
        in_.consume(in_.size());
        read();
    }

    void sendSnapshot() {
        LiveRound round(core_.snapshot, *core_.changes, Clock::now());
        send(round.next(cursor_));
    }

    // The close says why, and nothing of the list was sent.
    void refuse(websocket::close_code code, const char* why) {
        if (closing_) return;
        closing_ = true;
        place_.leaveIdle();
        tokenTimer_.cancel();
        ws_.async_close(websocket::close_reason(code, why), [self = shared_from_this()](beast::error_code) {});
    }

    Core& core_;
    ConnectionPlace place_;
    websocket::stream<beast::tcp_stream> ws_;
    http::request<http::empty_body> request_;  // the upgrade
    net::steady_timer tokenTimer_;
    beast::flat_buffer in_;
    const std::string address_;
    bool authorised_;
    bool closing_ = false;
    bool writing_ = false;
    Clock::time_point writeStarted_{};
    LiveCursor cursor_;
};

// One request and its answer, then the connection closes.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(Core& core, tcp::socket&& socket)
        : core_(core), place_(core.places), peer_(peerOf(socket)), stream_(std::move(socket)) {}

    void start() {
        idle(false);
        limitHead(head_.emplace());
        // From accept to the end of the head.
        stream_.expires_after(core_.limits.headTime);
        http::async_read_header(stream_, buffer_, *head_,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) { self->headRead(ec); });
    }

private:
    void idle(bool answered) {
        place_.idle({.address = peer_.address, .answered = answered, .close = [weak = weak_from_this()] {
                         if (const auto self = weak.lock()) self->closeForRoom();
                     }});
    }

    void closeForRoom() {
        place_.release();
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    void headRead(beast::error_code ec) {
        place_.leaveIdle();
        if (ec == http::error::header_limit) return answer(statusSimpleAnswer(431, "request head too large\n"));
        if (ec) {
            if (parseError(ec)) answer(statusSimpleAnswer(400, "bad request\n"));
            return;
        }
        parsed_ = headOf(head_->get());
        StatusStep step = statusRoute(parsed_, core_.access, core_.snapshot, static_cast<bool>(core_.actions),
                                      core_.changes != nullptr);
        if (!step.answer.empty()) return answer(std::move(step.answer));
        if (step.live) return goLive(step.liveAuthorised);
        // A change: its body has as long again as the head had.
        body_.emplace(std::move(*head_));
        body_->body_limit(kActionBodyLimit);
        stream_.expires_after(core_.limits.headTime);
        if (parsed_.expectContinue) {
            // The client holds the body back until it hears that it is wanted.
            out_ = "HTTP/1.1 100 Continue\r\n\r\n";
            net::async_write(stream_, net::buffer(out_), [self = shared_from_this()](beast::error_code e, std::size_t) {
                if (!e) self->readBody();
            });
            return;
        }
        readBody();
    }

    void readBody() {
        http::async_read(stream_, buffer_, *body_,
                         [self = shared_from_this()](beast::error_code e, std::size_t) { self->bodyRead(e); });
    }

    void bodyRead(beast::error_code ec) {
        if (ec) return;
        // Applied off this thread; the answer comes back here.
        core_.worker.submit(
            statusActionRequest(parsed_, body_->get().body()), statusActionAsker(peer_.name),
            [self = shared_from_this()](const ControlReply& reply) { self->answer(statusReplyAnswer(reply)); });
    }

    void goLive(bool authorised) {
        ConnectionPlaces& places = place_.places();
        if (places.live >= core_.limits.maxLiveClients) return answer(statusSimpleAnswer(503, "too many live views\n"));
        // Those that never send their token keep one address to a few places, the newest.
        if (!authorised)
            while (places.waitingForToken(peer_.address) >= core_.limits.liveWaitingPerPeer &&
                   places.closeIdle(
                       [&](const IdleConnection& i) { return i.waitingForToken && i.address == peer_.address; })) {
            }
        stream_.expires_never();
        auto client = std::make_shared<LiveClient>(core_, std::move(stream_), authorised, peer_.address);
        client->start(head_->release());
    }

    void answer(std::string text) {
        out_ = std::move(text);
        stream_.expires_after(core_.limits.answerTime);
        net::async_write(stream_, net::buffer(out_),
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->written(ec); });
    }

    void written(beast::error_code ec) {
        if (ec) return;
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        out_ = {};
        stream_.expires_after(kDrainTime);
        idle(true);
        drain();
    }

    void drain() {
        stream_.async_read_some(net::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (!ec) self->drain();
        });
    }

    Core& core_;
    ConnectionPlace place_;
    const Peer peer_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<HeadParser> head_;
    std::optional<http::request_parser<http::string_body>> body_;
    StatusHead parsed_;
    std::string out_;
    char scratch_[4096];
};

bool outOfDescriptors(const beast::error_code& ec) {
    return ec == net::error::no_descriptors || ec == net::error::no_buffer_space || ec == net::error::no_memory ||
           ec == boost::system::errc::too_many_files_open_in_system;
}

void acceptNext(Core& core) {
    core.acceptor.async_accept([&core](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted) return;
        if (ec) {
            // Out of descriptors: leave the waiting clients in the backlog for a moment rather
            // than spin on a socket that stays readable.
            if (!outOfDescriptors(ec)) return acceptNext(core);
            core.acceptPause.expires_after(kAcceptPause);
            core.acceptPause.async_wait([&core](beast::error_code e) {
                if (!e) acceptNext(core);
            });
            return;
        }
        if (core.places->open >= core.limits.maxConnections && !core.places->makeRoom()) {
            // Every place works: one try to say why, never a wait for a client beyond the cap.
            beast::error_code ignored;
            socket.non_blocking(true, ignored);
            const std::string busy = statusSimpleAnswer(503, "too many connections\n");
            socket.write_some(net::buffer(busy), ignored);
            socket.close(ignored);
        } else {
            std::make_shared<HttpSession>(core, std::move(socket))->start();
        }
        acceptNext(core);
    });
}

// Every round: each live client that is not still writing gets what changed since its last
// message; one whose write stalled for the answer time is closed.
void liveRound(Core& core) {
    core.round.expires_after(kLiveRound);
    core.round.async_wait([&core](beast::error_code ec) {
        if (ec) return;
        std::erase_if(core.liveClients, [](const std::weak_ptr<LiveClient>& c) { return c.expired(); });
        const Clock::time_point now = Clock::now();
        std::optional<LiveRound> round;
        for (const std::weak_ptr<LiveClient>& weak : core.liveClients) {
            const std::shared_ptr<LiveClient> client = weak.lock();
            if (!client || !client->ready()) continue;
            if (client->writing()) {
                if (now - client->writeStarted() > core.limits.answerTime) client->abort();
                continue;
            }
            if (!round) round.emplace(core.snapshot, *core.changes, now);
            client->send(round->next(client->cursor()));
        }
        liveRound(core);
    });
}

}  // namespace

bool tokenMatches(const std::string& presented, const std::string& expected) {
    // Digests of equal length, compared in constant time: neither the token nor its length leaks
    // through timing.
    unsigned char a[crypto_generichash_BYTES], b[crypto_generichash_BYTES];
    crypto_generichash(a, sizeof a, reinterpret_cast<const unsigned char*>(presented.data()), presented.size(), nullptr,
                       0);
    crypto_generichash(b, sizeof b, reinterpret_cast<const unsigned char*>(expected.data()), expected.size(), nullptr,
                       0);
    return sodium_memcmp(a, b, sizeof a) == 0;
}

std::string statusAnswer(const std::string& headText, const std::string& token,
                         const std::function<StatusSnapshot()>& snapshot) {
    StatusStep step = statusStep(headText, StatusAccess{.token = token, .readToken = {}}, snapshot, false);
    return step.answer.empty() ? statusActionAnswer(headText, {}, {}, {}) : std::move(step.answer);
}

std::string statusActionAnswer(const std::string& headText, const std::string& body, const std::string& peer,
                               const StatusActions& actions) {
    std::string refusal;
    const std::optional<StatusHead> head = parseHeadText(headText, refusal);
    return head ? statusActionReply(*head, body, peer, actions) : refusal;
}

StatusStep statusStep(const std::string& headText, const StatusAccess& access,
                      const std::function<StatusSnapshot()>& snapshot, bool actionsTaken, bool liveTaken) {
    std::string refusal;
    const std::optional<StatusHead> head = parseHeadText(headText, refusal);
    if (!head) return {refusal};
    return statusRoute(*head, access, snapshot, actionsTaken, liveTaken);
}

struct StatusServer::Loop {
    Loop(const std::function<StatusSnapshot()>& snapshot, const StatusServerLimits& limits,
         const StatusActions& actions, const ChangedRows* changes, StatusAccess access)
        : core(snapshot, limits, actions, changes, std::move(access)) {}
    Core core;
};

StatusServer::StatusServer(std::function<StatusSnapshot()> snapshot, StatusServerLimits limits, StatusActions actions,
                           const ChangedRows* changes)
    : snapshot_(std::move(snapshot)), limits_(limits), actions_(std::move(actions)), changes_(changes) {}

StatusServer::~StatusServer() { stop(); }

bool StatusServer::start(const std::string& host, int port, std::string token, std::string& error) {
    return start(host, port, StatusAccess{.token = std::move(token), .readToken = {}}, error);
}

bool StatusServer::start(const std::string& host, int port, StatusAccess access, std::string& error) {
    if (sodium_init() < 0) {
        error = "libsodium did not start";
        return false;
    }
    const std::string where = host + ":" + std::to_string(port);
    auto loop = std::make_unique<Loop>(snapshot_, limits_, actions_, changes_, std::move(access));
    Core& core = loop->core;
    beast::error_code ec;
    tcp::resolver resolver(core.ioc);
    const auto found =
        resolver.resolve(host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || found.empty()) {
        error = "cannot listen on " + where + ": unknown address";
        return false;
    }
    const tcp::endpoint endpoint = found.begin()->endpoint();
    const net::ip::address address = endpoint.address();
    core.acceptor.open(endpoint.protocol(), ec);
    if (!ec) core.acceptor.set_option(net::socket_base::reuse_address(true), ec);
    // An IPv4-mapped address (::ffff:127.0.0.1) is reached over IPv4.
    if (!ec && address.is_v6()) core.acceptor.set_option(net::ip::v6_only(!address.to_v6().is_v4_mapped()), ec);
    if (!ec) core.acceptor.bind(endpoint, ec);
    if (!ec) core.acceptor.listen(limits_.maxConnections, ec);
    if (ec) {
        error = "cannot listen on " + where + ": " + ec.message();
        return false;
    }
    port_ = core.acceptor.local_endpoint().port();
    acceptNext(core);
    if (changes_) liveRound(core);
    loop_ = std::move(loop);
    thread_ = std::thread([&core] {
        // Named for top and /proc: the endpoint's CPU shows apart from the engine's.
        pthread_setname_np(pthread_self(), "tavrel-status");
        core.ioc.run();
    });
    return true;
}

void StatusServer::stop() {
    if (!loop_) return;
    Core& core = loop_->core;
    // The change under way ends and its answer goes out (the write starts at once on the server's
    // thread, before the stop behind it); changes not begun are answered that nothing changed.
    core.worker.finish();
    net::post(core.ioc, [&core] { core.ioc.stop(); });
    if (thread_.joinable()) thread_.join();
    loop_.reset();
}

}  // namespace tavrel
