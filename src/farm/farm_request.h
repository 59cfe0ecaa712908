#pragma once
// One account's farm page requests. Each holds the account's farmActionFree token for the
// request and 2300 ms after it, so the account's farm requests of all kinds are at least that
// far apart.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "engine/pass_context.h"

namespace tavrel {

inline constexpr std::chrono::milliseconds kFarmRequestGap{2300};

class FarmRequests {
public:
    FarmRequests(const PassContext& pass, const AccountStep& step, std::u16string pagePath)
        : pass_(pass), step_(step), pagePath_(std::move(pagePath)) {}

    // sendFarmAction: posts the body without reading the answer; true when the request went out.
    // False at once when the run has ended.
    Task<bool> act(std::u16string_view body) const;
    // The same action with its answer read; nothing when the request failed or the run ended.
    Task<std::optional<std::u16string>> actAndRead(std::u16string_view body) const;
    // Reads the page ("actid=-1&flowerid=-1"); nothing when the request failed or the run ended.
    Task<std::optional<std::u16string>> read() const;

    const std::u16string& pagePath() const { return pagePath_; }

private:
    const PassContext& pass_;
    const AccountStep& step_;
    std::u16string pagePath_;
};

}  // namespace tavrel
