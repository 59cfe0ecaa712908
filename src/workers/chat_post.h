#pragma once
// The game's chat post as the workers send it: "chat/talk.asp" with the line, the speaker and
// whom it is for, in the fixed colours; and the retry rule for a post that fails or comes too
// soon after the speaker's last one.
#include <string>
#include <string_view>

#include "codec/url.h"

namespace tavrel {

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

// Failures and too-fast answers of one speaker, counted together: after each of the first three
// the speaker tries again at once; the fourth ends its attempts and the count starts over.
class SpeakRetries {
public:
    // A failure or a too-fast answer: true when the same speaker gets another attempt.
    bool again() {
        if (++count_ < kAttempts) return true;
        count_ = 0;
        return false;
    }
    // A post that went through.
    void reset() { count_ = 0; }

private:
    static constexpr int kAttempts = 4;
    int count_ = 0;
};

}  // namespace tavrel
