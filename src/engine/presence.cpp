/*
 * Keeps the numbers of accounts and runs and turns an account's into its tooltip line. Logins,
 * drops and failures update AccountPresence under its mutex; numbers() hands out a corrected copy,
 * which presenceLine can format without a lock. The day's counts are reset lazily, at the first
 * login or drop of a new day.
 */
#include "engine/presence.h"

#include <ctime>

#include "support/utf.h"

namespace tavrel {
namespace {

std::int64_t unixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Local calendar day, as a number that changes at local midnight.
std::int64_t localDay(std::int64_t t) {
    const std::time_t time = static_cast<std::time_t>(t);
    std::tm local{};
    localtime_r(&time, &local);
    // tm_yday is at most 365, so a factor of 400 keeps years apart: 31 December 2024 gives 124 *
    // 400 + 365 = 49965, the next day 50000.
    return static_cast<std::int64_t>(local.tm_year) * 400 + local.tm_yday;
}

}  // namespace

// The caller holds mutex_.
void AccountPresence::rollDay(std::int64_t now) {
    const std::int64_t day = localDay(now);
    if (day == day_) return;
    day_ = day;
    n_.loginsToday = 0;
    n_.dropsToday = 0;
}

void AccountPresence::loggedIn() {
    const std::int64_t now = unixNow();
    std::lock_guard lock(mutex_);
    rollDay(now);
    // A repeated login while online keeps the start of the stretch, though it still counts as a
    // login.
    if (n_.onlineSince == 0) n_.onlineSince = now;
    ++n_.logins;
    ++n_.loginsToday;
}

void AccountPresence::dropped() {
    const std::int64_t now = unixNow();
    std::lock_guard lock(mutex_);
    rollDay(now);
    // Without the check, a drop while offline would add the whole Unix time.
    if (n_.onlineSince != 0) n_.onlineSeconds += now - n_.onlineSince;
    n_.onlineSince = 0;
    ++n_.drops;
    ++n_.dropsToday;
}

void AccountPresence::failed(FailureKind kind, std::u16string_view text, std::u16string_view page,
                             std::u16string_view answer) {
    const std::int64_t now = unixNow();
    std::lock_guard lock(mutex_);
    n_.lastFailure.assign(text);
    n_.lastFailureTime = now;
    n_.lastFailureKind = kind;
    n_.lastFailurePage.assign(page);
    n_.lastFailureAnswer.assign(answer.substr(0, kFailureAnswerLimit));
}

PresenceNumbers AccountPresence::numbers() const {
    const std::int64_t now = unixNow();
    std::lock_guard lock(mutex_);
    PresenceNumbers n = n_;
    // Only the copy is corrected, so yesterday's counts read as 0 even before rollDay runs.
    if (localDay(now) != day_) n.loginsToday = n.dropsToday = 0;
    // n_ holds finished stretches only, so repeated reads don't add the current one twice.
    if (n.onlineSince != 0) n.onlineSeconds += now - n.onlineSince;
    return n;
}

void RunCounters::passEnded(std::chrono::steady_clock::duration took) {
    touch();
    const double seconds = std::chrono::duration<double>(took).count();
    std::lock_guard lock(passMutex_);
    // Buckets are cumulative: a pass of 10 s counts under 15 and every larger bound, one of 4000 s
    // only in count and sum.
    for (std::size_t b = 0; b < kPassBuckets.size(); ++b)
        if (seconds <= kPassBuckets[b]) ++passes_.counts[b];
    ++passes_.count;
    passes_.sum += seconds;
}

PassHistogram RunCounters::passes() const {
    std::lock_guard lock(passMutex_);
    return passes_;
}

std::u16string presenceLine(const PresenceNumbers& n, std::int64_t now) {
    std::string line;
    if (n.onlineSince != 0) {
        // A clock set back since the login gives 0, not a negative time.
        const std::int64_t s = now > n.onlineSince ? now - n.onlineSince : 0;
        // For 7500 s this gives 2 hours and 125 % 60 = 5 minutes, padded to 2时05分.
        line = "在线 " + std::to_string(s / 3600) + "时" + (s / 60 % 60 < 10 ? "0" : "") + std::to_string(s / 60 % 60) +
               "分";
    } else {
        line = "离线";
    }
    line += " · 登陆 " + std::to_string(n.logins) + " 掉线 " + std::to_string(n.drops) + " (今日 " +
            std::to_string(n.loginsToday) + "/" + std::to_string(n.dropsToday) + ")";
    if (n.chatWaitMs > 0) {
        // Rounds to the nearest tenth: 1250 ms gives 13, shown as 1.3.
        const std::int64_t tenths = (n.chatWaitMs + 50) / 100;
        line += " · 发言间隔 " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "秒";
    }
    if (n.lastFailureTime != 0) {
        const std::time_t t = static_cast<std::time_t>(n.lastFailureTime);
        std::tm local{};
        localtime_r(&t, &local);
        char clock[16];
        std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
        line += std::string(" · 最后失败 ") + clock + " " + toUtf8(n.lastFailure);
    }
    return fromUtf8(line);
}

}  // namespace tavrel
