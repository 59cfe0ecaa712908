#pragma once
// The game's chat post ("chat/talk.asp" with the line, the speaker and whom it is for, in the
// fixed colours) and the pace of one account's posts. "发言速度太快" is the game telling the
// account to slow down; posting again at once is what its anti-spam filter punishes. After such an answer the
// account's next post waits (1 s of engine time, doubling up to 30 s, with a little jitter so that
// accounts do not move in step); posts that go through shrink the wait again.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "codec/url.h"
#include "loop/event_loop.h"

namespace tavrel {

class PassContext;
class AccountStep;

inline constexpr std::u16string_view kTalkPath = u"chat/talk.asp";
// 大家 (everybody), as the form carries it.
inline constexpr std::u16string_view kToEverybody = u"%B4%F3%BC%D2";

// "sy=" + line + "&username=" + name + "&towho=" + target + the colours, "&cutizi=1" for bold.
// The target is given already encoded.
inline std::u16string chatBody(std::u16string_view line, std::u16string_view name, std::u16string_view encodedTarget,
                               bool bold) {
    std::u16string body = u"sy=" + urlEncode(line) + u"&username=" + urlEncode(name) + u"&towho=";
    body += encodedTarget;
    body += u"&addwordcolor=0000FF&saycolor=8888FF&addsays=%B6%D4";
    if (bold) body += u"&cutizi=1";
    return body;
}

// The game refused the line: the speaker spoke too soon.
inline bool spokeTooFast(const std::u16string& answer) { return answer.find(u"发言速度太快") != std::u16string::npos; }

class ChatPacer {
public:
    static constexpr std::chrono::milliseconds kFirstWait{1000};
    static constexpr std::chrono::milliseconds kLongestWait{30'000};

    ChatPacer();
    explicit ChatPacer(std::uint32_t seed) : random_(seed) {}
    ChatPacer(const ChatPacer&) = delete;
    ChatPacer& operator=(const ChatPacer&) = delete;

    // The wait before the next post: the current wait plus up to a tenth of it; 0 when none.
    std::chrono::milliseconds nextWait();
    // The game answered "发言速度太快".
    void tooFast();
    // A post went through: the wait halves, and ends below the first step.
    void wentThrough();
    // The current wait without jitter (for the tooltip and the status endpoint).
    std::chrono::milliseconds current() const;

private:
    mutable std::mutex mutex_;
    std::chrono::milliseconds wait_{0};
    std::minstd_rand random_;
};

// One chat post of the account ("chat/talk.asp" with the body), after the account's pacer wait;
// the pacer learns from the answer. Nothing when the request failed or the run ended during the
// wait.
Task<std::optional<std::u16string>> pacedChatPost(const PassContext& pass, const AccountStep& step,
                                                  std::u16string_view body);

// The same post at once, without the pacer's wait (the login walk's line, which must not hold up
// the accounts after it); the pacer still learns from the answer.
Task<std::optional<std::u16string>> chatPost(const AccountStep& step, std::u16string_view body);

}  // namespace tavrel
