#include "net/http_exchange.h"

#include "net/codec/gbk.h"
#include "net/session_set.h"
#include "net/wire_format.h"

namespace tavrel {

const std::u16string_view kUserAgent =
    u"Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.1; WOW64; Trident/6.0; SLCC2; .NET CLR 2.0.50727; "
    u".NET CLR 3.5.30729; .NET CLR 3.0.30729; .NET4.0C; .NET4.0E; InfoPath.2";

namespace {

struct ExchangeCall {
    int connection = 0;
    bool post = false;
    std::u16string_view path;
    std::u16string_view body;
    bool readAnswer = false;
    std::u16string_view cookie;
    const std::u16string* referer = nullptr;  // null: the game's site root
    bool followRedirects = true;
    std::u16string* capturedCookie = nullptr;
};

bool exchange(CTavrelData& root, const ExchangeCall& call, std::u16string* answer) {
    // The exchange keeps the set (and so its session) alive even if logout releases it meanwhile.
    const std::shared_ptr<SessionSet> sessions = root.sessions.get();
    if (!sessions) return false;
    const GameRoute* route = sessions->route(call.connection);
    if (!route) return false;

    const std::string referer = call.referer ? toGbk(*call.referer) : "http://" + sessions->gameHost() + "/";
    const HeaderList headers = gameRequestHeaders(route->hostHeader, referer, toGbk(call.cookie));
    const std::string body = toGbk(call.body);

    CurlRequest request;
    request.post = call.post;
    request.url = route->urlBase + requestTarget(call.path);
    request.headers = headers.get();
    request.body = body;
    request.followRedirects = call.followRedirects;
    request.keepBody = call.readAnswer;

    CurlResponse response;
    const bool ok = route->session->perform(request, response);
    if (call.capturedCookie) *call.capturedCookie = ok ? captureSessionCookie(response.headerBlocks) : u"";
    if (!ok) return false;
    if (call.readAnswer && answer) *answer = decodeAnswer(response.body);
    return true;
}

}  // namespace

bool httpExchange(CTavrelData& root, HttpVerb verb, std::u16string_view path, std::u16string_view body,
                  bool readAnswer, std::u16string& answer, std::u16string_view cookie, int group,
                  std::u16string* capturedCookie) {
    answer.clear();
    if (capturedCookie) capturedCookie->clear();
    if (!root.engine.requestsEnabled.load()) return false;
    ExchangeCall call;
    call.connection = connectionIndexFor(root, group);
    call.post = verb == HttpVerb::Post;
    call.path = path;
    call.body = body;
    call.readAnswer = readAnswer;
    call.cookie = cookie;
    call.capturedCookie = capturedCookie;
    return exchange(root, call, &answer);
}

bool httpGetWithPawnReferer(CTavrelData& root, std::u16string_view path, std::u16string_view body, bool readAnswer,
                            std::u16string& answer, std::u16string_view cookie, int group) {
    answer.clear();
    if (!root.engine.requestsEnabled.load()) return false;
    ExchangeCall call;
    call.connection = connectionIndexFor(root, group);
    call.path = path;
    call.body = body;
    call.readAnswer = readAnswer;
    call.cookie = cookie;
    call.referer = &root.flowerPig.pawnPage;
    return exchange(root, call, &answer);
}

bool httpLogoutGet(CTavrelData& root, std::u16string_view path, std::u16string_view cookie) {
    // Logout closes the request gate before it sends the exit requests, so the gate is not looked at.
    ExchangeCall call;
    call.connection = 0;
    call.path = path;
    call.cookie = cookie;
    call.referer = &root.flowerPig.pawnPage;
    call.followRedirects = false;
    return exchange(root, call, nullptr);
}

}  // namespace tavrel
