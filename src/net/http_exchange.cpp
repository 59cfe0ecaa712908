#include "net/http_exchange.h"

#include <algorithm>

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
    void restart() override {
        text_.clear();
        decoder_.reset();
    }
    void expect(std::size_t bytes) override { text_.reserve(bytes); }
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

struct Transfer {
    int connection = 0;
    const ExchangeRequest& request;
    bool followRedirects = true;
};

bool perform(GameConnection& connection, const Transfer& transfer, std::u16string* answer,
             std::u16string* capturedCookie) {
    const ExchangeRequest& call = transfer.request;
    const GameRoute* route = connection.route(transfer.connection);
    if (!route) return false;

    const std::string referer = call.referer ? toGbk(*call.referer) : std::string();
    const HeaderList headers =
        gameRequestHeaders(route->hostHeader, call.referer ? referer : connection.siteRoot(), toGbk(call.cookie));
    const std::string body = toGbk(call.body);

    CurlRequest request;
    request.post = call.verb == HttpVerb::Post;
    request.url = route->urlBase + requestTarget(call.path);
    request.headers = headers.get();
    request.body = body;
    request.followRedirects = transfer.followRedirects;
    request.keepBody = answer != nullptr;
    std::u16string text;
    AnswerSink sink(text);
    if (answer) request.sink = &sink;

    CurlResponse response;
    const bool ok = route->session->perform(request, response);
    if (capturedCookie) *capturedCookie = ok ? captureSessionCookie(response.headerBlocks) : u"";
    // What a large answer left on the way (a failed one too) goes back before the caller goes on.
    const std::size_t received = std::max(response.body.capacity(), 2 * text.capacity());
    if (!ok) {
        text = std::u16string();
        response = CurlResponse();
        releaseAfterLargeAnswer(received);
        return false;
    }
    if (answer) {
        sink.finish();
        *answer = std::move(text);
    }
    response = CurlResponse();
    releaseAfterLargeAnswer(received);
    return true;
}

}  // namespace

bool httpExchange(GameConnection& connection, const ExchangeRequest& request, std::u16string* answer,
                  std::u16string* capturedCookie) {
    keepLargeBuffersReturnable();
    if (answer) answer->clear();
    if (capturedCookie) capturedCookie->clear();
    if (!connection.gateOpen()) return false;
    return perform(connection, Transfer{connection.connectionIndexFor(request.group), request}, answer, capturedCookie);
}

bool httpExchange(GameConnection& connection, HttpVerb verb, std::u16string_view path, std::u16string_view body,
                  bool readAnswer, std::u16string& answer, std::u16string_view cookie, int group,
                  std::u16string* capturedCookie) {
    answer.clear();
    const ExchangeRequest request{.verb = verb, .path = path, .body = body, .cookie = cookie, .group = group};
    return httpExchange(connection, request, readAnswer ? &answer : nullptr, capturedCookie);
}

bool httpLogoutGet(GameConnection& connection, std::u16string_view path, std::u16string_view cookie,
                   const std::u16string& referer) {
    const ExchangeRequest request{.path = path, .cookie = cookie, .referer = &referer};
    return perform(connection, Transfer{0, request, false}, nullptr, nullptr);
}

}  // namespace tavrel
