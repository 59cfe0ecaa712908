#include "net/http_exchange.h"

#include "codec/gbk.h"
#include "net/wire_format.h"

namespace tavrel {
namespace {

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

    const std::string referer = call.referer ? toGbk(*call.referer) : "http://" + connection.gameHost() + "/";
    const HeaderList headers = gameRequestHeaders(route->hostHeader, referer, toGbk(call.cookie));
    const std::string body = toGbk(call.body);

    CurlRequest request;
    request.post = call.verb == HttpVerb::Post;
    request.url = route->urlBase + requestTarget(call.path);
    request.headers = headers.get();
    request.body = body;
    request.followRedirects = transfer.followRedirects;
    request.keepBody = answer != nullptr;

    CurlResponse response;
    const bool ok = route->session->perform(request, response);
    if (capturedCookie) *capturedCookie = ok ? captureSessionCookie(response.headerBlocks) : u"";
    if (!ok) return false;
    if (answer) *answer = decodeAnswer(response.body);
    return true;
}

}  // namespace

bool httpExchange(GameConnection& connection, const ExchangeRequest& request, std::u16string* answer,
                  std::u16string* capturedCookie) {
    if (answer) answer->clear();
    if (capturedCookie) capturedCookie->clear();
    if (!connection.gateOpen()) return false;
    return perform(connection, Transfer{connection.connectionIndexFor(request.group), request}, answer,
                   capturedCookie);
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
