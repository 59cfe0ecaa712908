/*
 * Spaces out one account's chat posts by feedback. pacedChatPost sleeps for nextWait and hands
 * over to chatPost, whose answer then lengthens or shortens the wait that the next call reads.
 * That wait sits in the account's runtime, so posts sent through either function share it.
 */
#include "engine/chat_pacer.h"

#include <algorithm>

#include "engine/pass_context.h"

namespace tavrel {

using std::chrono::milliseconds;

ChatPacer::ChatPacer() : random_(std::random_device{}()) {}

milliseconds ChatPacer::nextWait() {
    std::lock_guard lock(mutex_);
    if (wait_.count() <= 0) return milliseconds(0);
    std::uniform_int_distribution<std::int64_t> jitter(0, wait_.count() / 10);
    return wait_ + milliseconds(jitter(random_));
}

void ChatPacer::tooFast() {
    std::lock_guard lock(mutex_);
    wait_ = wait_.count() <= 0 ? kFirstWait : std::min(wait_ * 2, kLongestWait);
}

void ChatPacer::wentThrough() {
    std::lock_guard lock(mutex_);
    wait_ /= 2;
    // From 30 s, five good posts clear it: 15000, 7500, 3750, 1875, then 937 is under 1000 and
    // becomes 0.
    if (wait_ < kFirstWait) wait_ = milliseconds(0);
}

milliseconds ChatPacer::current() const {
    std::lock_guard lock(mutex_);
    return wait_;
}

Task<std::optional<std::u16string>> pacedChatPost(const PassContext& pass, const AccountStep& step,
                                                  std::u16string_view body) {
    if (const milliseconds wait = step.runtime().chatPacer.nextWait(); wait.count() > 0) {
        const bool waited = co_await pass.pause(wait);
        if (!waited) co_return std::nullopt;
    }
    co_return co_await chatPost(step, body);
}

Task<std::optional<std::u16string>> chatPost(const AccountStep& step, std::u16string_view body) {
    auto answer = co_await step.post(kTalkPath, body);
    // A request without an answer tells nothing about the pace, so the wait stays.
    if (answer) {
        ChatPacer& pacer = step.runtime().chatPacer;
        if (spokeTooFast(*answer))
            pacer.tooFast();
        else
            pacer.wentThrough();
    }
    co_return answer;
}

}  // namespace tavrel
