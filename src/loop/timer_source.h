#pragma once
// Every deadline of one loop in one place: pauses, token and exchange deadlines and curl's own
// time-out. The loop sleeps in epoll_wait until the earliest of them, so no OS timer is armed per
// request (Asio's own timers re-arm a timerfd whenever their earliest deadline moves). Deadlines
// are rounded up to a slot, so deadlines close together fire in one wake-up. Loop only.
#include <asio/execution_context.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavrel {

class TimerSource : public asio::execution_context::service {
public:
    using Clock = std::chrono::steady_clock;
    // What runs at a deadline: a plain function and its argument, so that scheduling allocates
    // nothing once the source has grown to its working size.
    using Callback = void (*)(void* arg);
    // Names one scheduled deadline; 0 names none. Stale ids (fired or cancelled) are harmless.
    using Id = std::uint64_t;

    static inline asio::execution_context::id id;  // the service's key in its io_context

    explicit TimerSource(asio::execution_context& owner, std::chrono::nanoseconds slot = std::chrono::milliseconds(1));
    TimerSource(const TimerSource&) = delete;
    TimerSource& operator=(const TimerSource&) = delete;

    // Runs fn(arg) once the deadline's slot has passed, after every earlier slot and after the
    // deadlines of its own slot scheduled before it. A deadline in the past fires at the next
    // fireDue().
    Id schedule(Clock::time_point deadline, Callback fn, void* arg);
    // True when it was still waiting; it will not fire.
    bool cancel(Id timer);

    // The slot of the earliest deadline, if any.
    std::optional<Clock::time_point> earliest() const;
    // Runs every deadline whose slot is at or before now; how many ran. A callback may schedule
    // and cancel; what it schedules for a passed slot runs in this call too.
    std::size_t fireDue(Clock::time_point now);
    std::size_t size() const { return heap_.size(); }

    // Times the earliest deadline moved earlier: what would re-arm an OS timer.
    std::uint64_t earlierCount() const { return earlier_; }

    // A coroutine parked on the loop by a wait of its own. When the loop goes with coroutines
    // still parked, the source lets go of them, so that their frames are destroyed with the loop
    // as those of any other waiting coroutine.
    class Parked {
    public:
        virtual ~Parked() = default;
        virtual void abandon() = 0;

    private:
        friend class TimerSource;
        Parked* prev_ = nullptr;
        Parked* next_ = nullptr;
    };
    void park(Parked& parked);
    void unpark(Parked& parked);

private:
    struct Entry {
        Callback fn = nullptr;
        void* arg = nullptr;
        std::uint32_t generation = 0;
        std::size_t heapAt = 0;  // position in heap_ while scheduled
    };
    struct Node {
        Clock::time_point slot;
        std::uint64_t order;  // schedule order within a slot
        std::uint32_t entry;
    };

    void shutdown() override;
    Clock::time_point slotOf(Clock::time_point deadline) const;
    static bool before(const Node& a, const Node& b) { return a.slot != b.slot ? a.slot < b.slot : a.order < b.order; }
    void place(std::size_t at, Node node);
    void siftUp(std::size_t at);
    void siftDown(std::size_t at);
    void removeAt(std::size_t at);

    std::chrono::nanoseconds slot_;
    std::vector<Node> heap_;
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> free_;
    std::uint64_t order_ = 0;
    std::uint64_t earlier_ = 0;
    Parked* parked_ = nullptr;
};

}  // namespace tavrel
