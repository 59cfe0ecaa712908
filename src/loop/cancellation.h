#pragma once
// The end of a run as one event: every pause, token wait and exchange of the run registers here
// while it waits, and cancel() ends them all at once. A wait that starts after the cancel ends at
// once too, so no wake-up is lost however close the two come.
#include <atomic>
#include <functional>
#include <list>
#include <memory>

#include "loop/event_loop.h"

namespace tavrel {

class Cancellation : public std::enable_shared_from_this<Cancellation> {
public:
    explicit Cancellation(EventLoop& loop) : loop_(loop) {}
    Cancellation(const Cancellation&) = delete;
    Cancellation& operator=(const Cancellation&) = delete;

    // Any thread. Cancelled from now on; the waits registered on the loop are ended there.
    void cancel();
    bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

    // A wait's registration (loop only): its callback runs once, on the loop, when the run is
    // cancelled while the registration lives. Gone with the registration.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&& other) noexcept : owner_(other.owner_), at_(other.at_) { other.owner_ = nullptr; }
        Registration& operator=(Registration&&) = delete;
        Registration(const Registration&) = delete;
        ~Registration() {
            if (owner_) owner_->waits_.erase(at_);
        }

    private:
        friend class Cancellation;
        Registration(Cancellation* owner, std::list<std::function<void()>>::iterator at) : owner_(owner), at_(at) {}
        Cancellation* owner_ = nullptr;
        std::list<std::function<void()>>::iterator at_;
    };

    // Loop only. Check cancelled() first: a registration made after the cancel is never called.
    Registration onCancel(std::function<void()> callback) {
        waits_.push_front(std::move(callback));
        return Registration(this, waits_.begin());
    }

    // Waits registered now (loop only; tests look at it).
    std::size_t waiting() const { return waits_.size(); }

private:
    void fire();

    EventLoop& loop_;
    std::atomic<bool> cancelled_{false};
    std::list<std::function<void()>> waits_;  // loop only
};

}  // namespace tavrel
