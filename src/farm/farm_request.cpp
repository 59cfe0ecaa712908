/*
 * Posts farm requests under a token held until the coroutine returns, so the pause after each post
 * also delays the account's next one.
 */
#include "farm/farm_request.h"

namespace tavrel {

Task<bool> FarmRequests::act(std::u16string_view body) const {
    AsyncTokenHolder held = co_await step_.take(step_.runtime().farmActionFree);
    if (!held) co_return false;
    const bool sent = co_await step_.send(HttpVerb::Post, pagePath_, body);
    // An interrupted pause is ignored: the outcome of the request already made is still returned.
    co_await pass_.pause(kFarmRequestGap);
    co_return sent;
}

Task<std::optional<std::u16string>> FarmRequests::actAndRead(std::u16string_view body) const {
    AsyncTokenHolder held = co_await step_.take(step_.runtime().farmActionFree);
    if (!held) co_return std::nullopt;
    auto answer = co_await step_.post(pagePath_, body);
    co_await pass_.pause(kFarmRequestGap);
    co_return answer;
}

Task<std::optional<std::u16string>> FarmRequests::read() const {
    co_return co_await actAndRead(u"actid=-1&flowerid=-1");
}

}  // namespace tavrel
