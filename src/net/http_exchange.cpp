/*
 * Turns a request held as UTF-16 text into GBK for the wire and the game's answer back into text.
 * The blocking and the coroutine forms share one path: Prepared encodes the request and owns the
 * buffers the transfer points at, the route's session runs it while AnswerSink decodes what
 * arrives, and finish() hands over the results. describe() and proxyRefused() read the response,
 * so they must run before finish() resets it. Ordinary exchanges stop at a closed gate; the logout
 * requests do not look at it.
 */
#include "net/http_exchange.h"

#include <algorithm>
#include <optional>

#include "codec/gbk.h"
#include "net/answer_memory.h"
#include "net/wire_format.h"

namespace tavrel {
namespace {

// Decodes the answer as it arrives: the GBK bytes are never kept whole beside their text, and the
// text is allocated once when the length is announced. CR and LF go as they come; a NUL ends it.
class AnswerSink final : public BodySink {
public:
    explicit AnswerSink(std::u16string& text) : text_(text) {}
    // The decoder is reset along with the text, since a dropped answer may have stopped between
    // the two bytes of a GBK character, and its first half must not join the new answer's first
    // byte.
    void restart() override {
        text_.clear();
        decoder_.reset();
    }
    // A two-byte GBK character becomes one char16_t, so the byte count is enough room for the
    // text, whatever the mix of one-byte and two-byte characters.
    void expect(std::size_t bytes) override { text_.reserve(bytes); }
    // Filters just the part added by this call: what lies before `from` was filtered by earlier
    // calls, and scanning it again for every chunk would make a long answer costly.
    void append(std::string_view bytes) override {
        const std::size_t from = text_.size();
        decoder_.feed(bytes, text_);
        text_.erase(std::remove_if(text_.begin() + static_cast<std::ptrdiff_t>(from), text_.end(),
                                   [](char16_t c) { return c == u'\r' || c == u'\n'; }),
                    text_.end());
    }
    void finish() { decoder_.finish(text_); }

private:
    std::u16string& text_;
    GbkStreamDecoder decoder_;
};

// Read while Prepared is being constructed and not kept, so callers can pass a temporary; the
// request it refers to has to live that long too.
struct Transfer {
    int connection = 0;
    const ExchangeRequest& request;
    bool followRedirects = true;
    std::chrono::milliseconds onceSent{0};
    std::chrono::milliseconds deadline{0};
};

// One exchange made ready for the wire: its header block, body and answer sink live here while
// the transfer runs, on a thread or across a coroutine's waits.
class Prepared {
public:
    // When the connection index is outside the set this returns early with route_ null and the
    // request unfilled, so callers check route() before anything else. text_ must stay declared
    // before sink_, which holds a reference to it.
    Prepared(GameConnection& connection, const Transfer& transfer, bool readAnswer) : sink_(text_) {
        const ExchangeRequest& call = transfer.request;
        route_ = connection.route(transfer.connection);
        if (!route_) return;
        const std::string referer = call.referer ? toGbk(*call.referer) : std::string();
        headers_.emplace(
            gameRequestHeaders(route_->hostHeader, call.referer ? referer : connection.siteRoot(), toGbk(call.cookie)));
        // Kept as a member because request_.body is a view of it; a local string would be gone
        // before the transfer starts.
        body_ = toGbk(call.body);
        request_.post = call.verb == HttpVerb::Post;
        request_.url = route_->urlBase + requestTarget(call.path);
        request_.headers = headers_->get();
        request_.body = body_;
        request_.followRedirects = transfer.followRedirects;
        request_.onceSent = transfer.onceSent;
        request_.deadline = transfer.deadline;
        request_.keepBody = readAnswer;
        if (readAnswer) request_.sink = &sink_;
    }
    // request_ points into headers_, body_ and sink_ of this same object, so a copy would point at
    // the original's.
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;

    const GameRoute* route() const { return route_; }
    const CurlRequest& request() const { return request_; }
    CurlResponse& response() { return response_; }

    // A proxy that wants credentials answers in the game's stead: no answer of the game came.
    bool proxyRefused() const {
        // The last block counts, as earlier ones may be redirects or 1xx answers. In "HTTP/1.1 407
        // ..." the space is at 8, so the three characters from 9 are compared.
        if (route_->session->route().proxy.empty() || response_.headerBlocks.empty()) return false;
        const std::string& head = response_.headerBlocks.back();
        const std::size_t space = head.find(' ');
        return space != std::string::npos && head.compare(space + 1, 3, "407") == 0;
    }
    // A refusal is looked for first, because a 407 is a delivered answer to libcurl and its result
    // would not explain the failure; the proxy's status line becomes the text instead.
    void describe(bool ok, ExchangeFault& fault) const {
        fault = ExchangeFault();
        if (ok) return;
        if (proxyRefused()) {
            fault.unreachable = true;
            const std::string& head = response_.headerBlocks.back();
            fault.text = head.substr(0, head.find('\r'));
            return;
        }
        fault.unreachable = routeUnreachable(response_.error, response_.requestSent);
        fault.timedOut = timedOut(response_.error);
        fault.text = curlErrorText(response_.error);
    }

    // To be called once, last: it moves the text out and resets the response, so nothing can be
    // read from this object afterwards.
    bool finish(bool ok, std::u16string* answer, std::u16string* capturedCookie) {
        if (capturedCookie) *capturedCookie = ok ? captureSessionCookie(response_.headerBlocks) : u"";
        // What a large answer left on the way (a failed one too) goes back before the caller goes on.
        const std::size_t received = std::max(response_.body.capacity(), 2 * text_.capacity());
        if (ok && answer) {
            sink_.finish();
            *answer = std::move(text_);
        }
        text_ = std::u16string();
        response_ = CurlResponse();
        // The size was measured before the move and the resets above, which change the capacities.
        // It is in bytes: room for 100000 char16_t counts as 200000.
        releaseAfterLargeAnswer(received);
        return ok;
    }

private:
    const GameRoute* route_ = nullptr;
    std::optional<HeaderList> headers_;
    std::string body_;
    CurlRequest request_;
    CurlResponse response_;
    std::u16string text_;
    AnswerSink sink_;
};

// Leaves the gate to its callers, which is what lets the blocking logout go out while the gate is
// closed.
bool perform(GameConnection& connection, const Transfer& transfer, std::u16string* answer,
             std::u16string* capturedCookie) {
    Prepared prepared(connection, transfer, answer != nullptr);
    if (!prepared.route()) return false;
    const bool ok = prepared.route()->session->perform(prepared.request(), prepared.response());
    return prepared.finish(ok, answer, capturedCookie);
}

}  // namespace

// An explicit connection wins over the group. It is not range-checked here; an index too large
// gets a null route later and the exchange fails.
int connectionIndexOf(const GameConnection& connection, const ExchangeRequest& request) {
    return request.connection >= 0 ? request.connection : connection.connectionIndexFor(request.group);
}

bool httpExchange(GameConnection& connection, const ExchangeRequest& request, std::u16string* answer,
                  std::u16string* capturedCookie) {
    keepLargeBuffersReturnable();
    if (answer) answer->clear();
    if (capturedCookie) capturedCookie->clear();
    if (!connection.gateOpen()) return false;
    return perform(connection, Transfer{connectionIndexOf(connection, request), request}, answer, capturedCookie);
}

// The parameters are references and pointers, so the connection, the cancellation and the outputs
// must outlive the whole task, not just the call.
Task<bool> httpExchange(GameConnection& connection, CurlMulti& multi, Cancellation& cancel,
                        const ExchangeRequest& request, std::u16string* answer, std::u16string* capturedCookie,
                        ExchangeFault* fault) {
    if (answer) answer->clear();
    if (capturedCookie) capturedCookie->clear();
    if (fault) *fault = ExchangeFault();
    if (!connection.gateOpen() || cancel.cancelled()) co_return false;
    Prepared prepared(connection, Transfer{connectionIndexOf(connection, request), request}, answer != nullptr);
    if (!prepared.route()) co_return false;
    bool ok = co_await prepared.route()->session->perform(multi, prepared.request(), prepared.response(), cancel);
    ok = ok && !prepared.proxyRefused();
    // The fault describes the transfer alone: when `cancel` fires after a good answer the task
    // returns false with an empty fault.
    if (fault) prepared.describe(ok, *fault);
    // A run that ended while the answer came takes nothing from it.
    co_return prepared.finish(ok && !cancel.cancelled(), answer, capturedCookie);
}

bool httpExchange(GameConnection& connection, HttpVerb verb, std::u16string_view path, std::u16string_view body,
                  bool readAnswer, std::u16string& answer, std::u16string_view cookie, int group,
                  std::u16string* capturedCookie) {
    answer.clear();
    const ExchangeRequest request{.verb = verb, .path = path, .body = body, .cookie = cookie, .group = group};
    return httpExchange(connection, request, readAnswer ? &answer : nullptr, capturedCookie);
}

// Goes over connection 0, the direct route, whatever the account's group, and does not follow
// redirects.
bool httpLogoutGet(GameConnection& connection, std::u16string_view path, std::u16string_view cookie,
                   const std::u16string& referer) {
    const ExchangeRequest request{.path = path, .cookie = cookie, .referer = &referer};
    return perform(connection, Transfer{0, request, false}, nullptr, nullptr);
}

// True means the exit request went out, not that it was answered. A refusal by the proxy counts as
// a failure.
Task<bool> httpLogoutGet(GameConnection& connection, CurlMulti& multi, Cancellation& cancel, std::u16string_view path,
                         std::u16string_view cookie, const std::u16string& referer, std::chrono::milliseconds deadline,
                         int connectionIndex, ExchangeFault* fault) {
    if (fault) *fault = ExchangeFault();
    const ExchangeRequest request{.path = path, .cookie = cookie, .referer = &referer};
    Prepared prepared(connection, Transfer{connectionIndex, request, false, kExitAnswerWait, deadline}, false);
    if (!prepared.route() || cancel.cancelled()) {
        if (fault) fault->text = "not sent";
        co_return false;
    }
    bool ok = co_await prepared.route()->session->perform(multi, prepared.request(), prepared.response(), cancel);
    ok = ok && !prepared.proxyRefused();
    // If the request went out whole and kExitAnswerWait passed in silence, the session reports
    // failure with sentUnanswered set; that still counts as sent, and the fault stays empty.
    const bool sent = ok || prepared.response().sentUnanswered;
    if (fault) prepared.describe(sent, *fault);
    co_return prepared.finish(sent, nullptr, nullptr);
}

}  // namespace tavrel
