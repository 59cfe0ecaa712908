#pragma once
// A per-account token (`speakFree`, `farmActionFree`): one holder at a time. Waiters are served in
// the order they came, so no account's thread starves behind the others; a wait gives up as soon
// as the caller's run has ended (the logout wakes every waiter, see wakeAll).
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace tavrel {

class Token {
public:
    Token() = default;
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;

    // Waits for the token and takes it; false, without the token, once `stale` turns true.
    // `stale` is evaluated under the token's lock: a run that ends before wakeAll() is never missed.
    bool take(const std::function<bool()>& stale);
    // Takes the token if it is free and nobody waits for it.
    bool tryTake();
    // Only the holder calls this (TokenHolder does it on every way out).
    void giveBack();
    bool isFree() const;
    // Threads waiting for the token now.
    std::size_t waiting() const;
    // Wakes every waiter so that it looks at its `stale` again.
    void wakeAll();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool free_ = true;
    std::uint64_t nextTicket_ = 0;
    std::deque<std::uint64_t> waiting_;
};

// Holds a token for its lifetime and gives it back on every way out, exceptions included.
class TokenHolder {
public:
    TokenHolder() = default;
    explicit TokenHolder(Token& token) : token_(&token) {}
    TokenHolder(TokenHolder&& other) noexcept : token_(other.token_) { other.token_ = nullptr; }
    TokenHolder& operator=(TokenHolder&& other) noexcept {
        if (this != &other) {
            release();
            token_ = other.token_;
            other.token_ = nullptr;
        }
        return *this;
    }
    TokenHolder(const TokenHolder&) = delete;
    TokenHolder& operator=(const TokenHolder&) = delete;
    ~TokenHolder() { release(); }

    explicit operator bool() const { return token_ != nullptr; }
    // Gives the token back now.
    void release() {
        if (token_) token_->giveBack();
        token_ = nullptr;
    }

private:
    Token* token_ = nullptr;
};

}  // namespace tavrel
