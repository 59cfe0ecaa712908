#include "farm/farm_request.h"

namespace tavrel {

bool FarmRequests::act(std::u16string_view body) const {
    TokenHolder held = pass_.take(step_.runtime().farmActionFree);
    if (!held) return false;
    const bool sent = step_.send(HttpVerb::Post, pagePath_, body);
    pass_.pause(kFarmRequestGap);
    return sent;
}

std::optional<std::u16string> FarmRequests::actAndRead(std::u16string_view body) const {
    TokenHolder held = pass_.take(step_.runtime().farmActionFree);
    if (!held) return std::nullopt;
    auto answer = step_.post(pagePath_, body);
    pass_.pause(kFarmRequestGap);
    return answer;
}

std::optional<std::u16string> FarmRequests::read() const { return actAndRead(u"actid=-1&flowerid=-1"); }

}  // namespace tavrel
