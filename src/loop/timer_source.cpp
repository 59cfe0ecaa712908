/*
 * Keeps deadlines in a binary min-heap ordered by slot, then by schedule order, with the callbacks
 * in a separate table of reused entries. Each entry records its node's heap position, which
 * place() updates as nodes move, so cancelling by id needs no search. Parked coroutines sit in a
 * linked list of their own, which shutdown() empties.
 */
#include "loop/timer_source.h"

#include <utility>

namespace tavrel {

// A slot of zero or less becomes 1 ns, so slotOf() never divides by zero.
TimerSource::TimerSource(asio::execution_context& owner, std::chrono::nanoseconds slot)
    : asio::execution_context::service(owner), slot_(slot.count() > 0 ? slot : std::chrono::nanoseconds(1)) {}

TimerSource::Clock::time_point TimerSource::slotOf(Clock::time_point deadline) const {
    // Rounding max() up could overflow.
    if (deadline == Clock::time_point::max()) return deadline;
    const auto since = deadline.time_since_epoch();
    // With 1 ms slots, a deadline at 5.2 ms gives 5 whole slots, which fall short, so it fires at
    // 6 ms; one at exactly 5 ms stays there.
    auto slots = since / slot_;
    if (slots * slot_ < since) ++slots;  // round up: a deadline never fires early
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(slots * slot_));
}

TimerSource::Id TimerSource::schedule(Clock::time_point deadline, Callback fn, void* arg) {
    std::uint32_t index;
    if (!free_.empty()) {
        index = free_.back();
        free_.pop_back();
    } else {
        index = static_cast<std::uint32_t>(entries_.size());
        entries_.emplace_back();
    }
    Entry& entry = entries_[index];
    entry.fn = fn;
    entry.arg = arg;
    // Ids from the entry's earlier uses stop matching here.
    ++entry.generation;
    const Node node{slotOf(deadline), order_++, index};
    if (heap_.empty() || node.slot < heap_.front().slot) ++earlier_;
    heap_.push_back(node);
    entry.heapAt = heap_.size() - 1;
    siftUp(heap_.size() - 1);
    // The index is stored plus one so that a first id is not 0: index 3 in generation 2 gives (2
    // << 32) | 4.
    return (static_cast<Id>(entry.generation) << 32) | (static_cast<Id>(index) + 1);
}

bool TimerSource::cancel(Id timer) {
    if (timer == 0) return false;
    const auto index = static_cast<std::uint32_t>((timer & 0xffffffffu) - 1);
    const auto generation = static_cast<std::uint32_t>(timer >> 32);
    if (index >= entries_.size()) return false;
    Entry& entry = entries_[index];
    // The generation changes only on reuse, so a null fn is what marks an entry already fired or
    // cancelled.
    if (entry.fn == nullptr || entry.generation != generation) return false;
    removeAt(entry.heapAt);
    return true;
}

std::optional<TimerSource::Clock::time_point> TimerSource::earliest() const {
    if (heap_.empty()) return std::nullopt;
    return heap_.front().slot;
}

std::size_t TimerSource::fireDue(Clock::time_point now) {
    std::size_t fired = 0;
    while (!heap_.empty() && heap_.front().slot <= now) {
        const Entry& entry = entries_[heap_.front().entry];
        const Callback fn = entry.fn;
        void* const arg = entry.arg;
        removeAt(0);
        ++fired;
        fn(arg);  // may schedule or cancel: nothing of the heap is held across it
    }
    return fired;
}

void TimerSource::park(Parked& parked) {
    parked.prev_ = nullptr;
    parked.next_ = parked_;
    if (parked_) parked_->prev_ = &parked;
    parked_ = &parked;
}

// Unparking twice is harmless: an unlinked node has no neighbours and is not the head.
void TimerSource::unpark(Parked& parked) {
    if (parked.prev_)
        parked.prev_->next_ = parked.next_;
    else if (parked_ == &parked)
        parked_ = parked.next_;
    if (parked.next_) parked.next_->prev_ = parked.prev_;
    parked.prev_ = parked.next_ = nullptr;
}

void TimerSource::shutdown() {
    while (parked_) {
        Parked& first = *parked_;
        // Unlinked before abandon(), which may destroy the object; the loop rereads the head
        // because that may unpark others too.
        unpark(first);
        first.abandon();
    }
}

void TimerSource::place(std::size_t at, Node node) {
    heap_[at] = node;
    entries_[node.entry].heapAt = at;
}

void TimerSource::siftUp(std::size_t at) {
    const Node node = heap_[at];
    while (at > 0) {
        const std::size_t parent = (at - 1) / 2;
        if (!before(node, heap_[parent])) break;
        place(at, heap_[parent]);
        at = parent;
    }
    place(at, node);
}

void TimerSource::siftDown(std::size_t at) {
    const Node node = heap_[at];
    const std::size_t count = heap_.size();
    for (;;) {
        std::size_t child = 2 * at + 1;
        if (child >= count) break;
        // The earlier child must be the one to rise, or it would sit above a sibling due before
        // it.
        if (child + 1 < count && before(heap_[child + 1], heap_[child])) ++child;
        if (!before(heap_[child], node)) break;
        place(at, heap_[child]);
        at = child;
    }
    place(at, node);
}

void TimerSource::removeAt(std::size_t at) {
    const std::uint32_t index = heap_[at].entry;
    Entry& entry = entries_[index];
    entry.fn = nullptr;
    entry.arg = nullptr;
    free_.push_back(index);
    const Node last = heap_.back();
    heap_.pop_back();
    if (at == heap_.size()) return;
    place(at, last);
    // The last node comes from another branch and may belong higher: removing 11 from slots [1,
    // 10, 2, 11, 12, 3, 4] puts 4 below 10, so it sifts up.
    if (at > 0 && before(last, heap_[(at - 1) / 2]))
        siftUp(at);
    else
        siftDown(at);
}

}  // namespace tavrel
