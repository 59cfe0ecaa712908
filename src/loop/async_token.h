#pragma once
// A per-account token on the loop (`speakFree`, `farmActionFree`): one holder at a time, waiters
// served first come, first served. Giving the token back hands it straight to the first waiter, so
// nobody can slip in between; a waiter whose run is cancelled leaves the queue at once. Loop only.
#include <cstddef>

#include "loop/cancellation.h"
#include "loop/event_loop.h"

namespace tavrel {

class AsyncTokenHolder;

class AsyncToken {
public:
    AsyncToken() = default;
    AsyncToken(const AsyncToken&) = delete;
    AsyncToken& operator=(const AsyncToken&) = delete;

    // Waits for the token and takes it; an empty holder once the run is cancelled.
    Task<AsyncTokenHolder> take(Cancellation& cancel);
    // Takes the token if it is free and nobody waits for it; an empty holder otherwise.
    AsyncTokenHolder tryTake();
    bool isFree() const { return free_; }
    std::size_t waiting() const { return waiting_; }

private:
    friend class AsyncTokenHolder;
    struct Waiter;
    void giveBack();
    void enqueue(Waiter& waiter);
    void unlink(Waiter& waiter);

    bool free_ = true;
    // The waiters in arrival order, linked through themselves (each lives in its waiting
    // coroutine): an idle token of every account allocates nothing.
    Waiter* first_ = nullptr;
    Waiter* last_ = nullptr;
    std::size_t waiting_ = 0;
};

// Holds the token for its lifetime and gives it back on every way out. It can keep a count of
// the tokens its owner holds up to date (a pass that holds one never waits out a back-off).
class AsyncTokenHolder {
public:
    AsyncTokenHolder() = default;
    AsyncTokenHolder(AsyncTokenHolder&& other) noexcept : token_(other.token_), count_(other.count_) {
        other.token_ = nullptr;
        other.count_ = nullptr;
    }
    AsyncTokenHolder& operator=(AsyncTokenHolder&& other) noexcept {
        if (this != &other) {
            release();
            token_ = other.token_;
            count_ = other.count_;
            other.token_ = nullptr;
            other.count_ = nullptr;
        }
        return *this;
    }
    AsyncTokenHolder(const AsyncTokenHolder&) = delete;
    AsyncTokenHolder& operator=(const AsyncTokenHolder&) = delete;
    ~AsyncTokenHolder() { release(); }

    explicit operator bool() const { return token_ != nullptr; }
    void release() {
        if (token_) token_->giveBack();
        if (count_) --*count_;
        token_ = nullptr;
        count_ = nullptr;
    }
    // Counts this holder in `held` until it gives the token back (nothing for an empty holder).
    void countIn(std::size_t& held) {
        if (!token_ || count_) return;
        count_ = &held;
        ++held;
    }

private:
    friend class AsyncToken;
    explicit AsyncTokenHolder(AsyncToken& token) : token_(&token) {}
    AsyncToken* token_ = nullptr;
    std::size_t* count_ = nullptr;
};

}  // namespace tavrel
