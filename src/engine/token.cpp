#include "engine/token.h"

#include <algorithm>

namespace tavrel {

bool Token::take(const std::function<bool()>& stale) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = nextTicket_++;
    waiting_.push_back(ticket);
    changed_.wait(lock, [&] { return stale() || (free_ && waiting_.front() == ticket); });
    if (free_ && waiting_.front() == ticket && !stale()) {
        waiting_.pop_front();
        free_ = false;
        // The next waiter is now at the front; it waits for the give-back.
        return true;
    }
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
    // Whoever is now at the front may be able to go.
    changed_.notify_all();
    return false;
}

bool Token::tryTake() {
    std::lock_guard lock(mutex_);
    if (!free_ || !waiting_.empty()) return false;
    free_ = false;
    return true;
}

void Token::giveBack() {
    {
        std::lock_guard lock(mutex_);
        free_ = true;
    }
    changed_.notify_all();
}

bool Token::isFree() const {
    std::lock_guard lock(mutex_);
    return free_;
}

std::size_t Token::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

void Token::wakeAll() {
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
}

}  // namespace tavrel
