#pragma once
// The end of a run as one event: every pause, token wait and exchange of the run registers here
// while it waits, and cancel() ends them all at once. A wait that starts after the cancel ends at
// once too, so no wake-up is lost however close the two come.
#include <atomic>
#include <cstddef>
#include <memory>

#include "loop/event_loop.h"
#include "loop/timed_wait.h"

namespace tavrel {

class Cancellation : public std::enable_shared_from_this<Cancellation> {
public:
    explicit Cancellation(EventLoop& loop) : loop_(loop) {}
    Cancellation(const Cancellation&) = delete;
    Cancellation& operator=(const Cancellation&) = delete;

    // Any thread. Cancelled from now on; the waits registered on the loop are ended there.
    void cancel();
    bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

    // A wait's registration (loop only): when the run is cancelled while the registration lives,
    // its wait is woken once, on the loop. It is a node of an intrusive list, so registering
    // allocates nothing; gone with the registration, which therefore never moves.
    class Registration {
    public:
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration() { unlink(); }

    private:
        friend class Cancellation;
        Registration(Cancellation& owner, TimedWait& wait);
        void unlink();
        Cancellation* owner_ = nullptr;  // null once unlinked
        TimedWait* wait_;
        Registration* previous_ = nullptr;
        Registration* next_ = nullptr;
    };

    // Loop only. Check cancelled() first: a registration made after the cancel is never woken.
    Registration onCancel(TimedWait& wait) { return Registration(*this, wait); }

    // Waits registered now (loop only; tests look at it).
    std::size_t waiting() const { return waiting_; }

private:
    void fire();

    EventLoop& loop_;
    std::atomic<bool> cancelled_{false};
    Registration* first_ = nullptr;  // loop only
    std::size_t waiting_ = 0;
};

}  // namespace tavrel
