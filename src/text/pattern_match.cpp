// The backtracking machine: depth-first, leftmost-first, with an explicit stack so that long
// inputs never deepen the call stack, and a step budget so that no pattern can run for long.
#include <algorithm>
#include <cstring>

#include "text/pattern.h"
#include "text/pattern_match.h"
#include "text/pattern_program.h"
#include "text/pattern_scan.h"

namespace tavrel::pattern_detail {
namespace {

enum class FrameKind : std::int32_t { Choice, Restore, Greedy, Lazy };

struct Frame {
    FrameKind kind;
    std::int32_t a;  // Choice/Greedy: pc to resume; Restore: slot; Lazy: pc of the repetition
    std::ptrdiff_t p;  // Choice: position; Restore: old value; Greedy: lowest end; Lazy: current end
    std::ptrdiff_t q;  // Greedy: current end; Lazy: highest end
};

// Working memory reused between calls on one thread (a pattern may be matched from many
// threads at once; one call never runs inside another on the same thread).
struct Scratch {
    std::vector<Frame> frames = std::vector<Frame>(64);
    std::vector<std::ptrdiff_t> slots;
};

Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

// The backtrack stack: a plain array that grows by doubling (pushes are the hot path).
class FrameStack {
public:
    explicit FrameStack(std::vector<Frame>& store) : store_(store), data_(store.data()), cap_(store.size()) {}
    ~FrameStack() {
        if (store_.size() > (std::size_t{1} << 20)) std::vector<Frame>(64).swap(store_);
    }
    FrameStack(const FrameStack&) = delete;
    FrameStack& operator=(const FrameStack&) = delete;

    void push(const Frame& f) {
        if (size_ == cap_) grow();
        data_[size_++] = f;
    }
    Frame& back() { return data_[size_ - 1]; }
    void pop() { --size_; }
    std::size_t size() const { return size_; }
    void clear() { size_ = 0; }

private:
    [[gnu::noinline]] void grow() {
        store_.resize(cap_ * 2);
        data_ = store_.data();
        cap_ = store_.size();
    }
    std::vector<Frame>& store_;
    Frame* data_;
    std::size_t size_ = 0, cap_;
};

class Machine {
public:
    Machine(const Program& prog, std::u16string_view input, std::int64_t budget, Scratch& scratch)
        : prog_(prog),
          s_(input.data()),
          n_(static_cast<std::ptrdiff_t>(input.size())),
          budget_(budget),
          stack_(scratch.frames),
          slots_(scratch.slots) {
        slots_.resize(static_cast<std::size_t>(prog.slots));
    }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    bool exhausted() const { return exhausted_; }
    const std::vector<std::ptrdiff_t>& slots() const { return slots_; }

    // Tries a match from pc at pos. With pc > 0 the caller has checked that the instructions
    // before pc (units only, no slots) match just before pos.
    bool runAt(std::ptrdiff_t pos, std::int32_t pc = 0) {
        stack_.clear();
        std::fill(slots_.begin(), slots_.end(), -1);
        return run(pc, pos, 0, false);
    }

    bool spend(std::int64_t steps) {
        budget_ -= steps;
        if (budget_ < 0) exhausted_ = true;
        return !exhausted_;
    }

private:
    const Program& prog_;
    const char16_t* s_;
    std::ptrdiff_t n_;
    std::int64_t budget_;
    bool exhausted_ = false;
    FrameStack stack_;
    std::vector<std::ptrdiff_t>& slots_;

    // The old value is kept only when something can come back to it: a choice to backtrack to,
    // or a look-ahead that undoes its work. With an empty stack at the top level a failure ends
    // the attempt, and the next one starts from cleared slots.
    void setSlot(std::int32_t slot, std::ptrdiff_t value, bool nested) {
        if (nested || stack_.size() != 0)
            stack_.push({FrameKind::Restore, slot, slots_[static_cast<std::size_t>(slot)], 0});
        slots_[static_cast<std::size_t>(slot)] = value;
    }

    // Pops frames down to base, restoring slots (used when a look-ahead is done).
    void unwind(std::size_t base) {
        while (stack_.size() > base) {
            const Frame& f = stack_.back();
            if (f.kind == FrameKind::Restore) slots_[static_cast<std::size_t>(f.a)] = f.p;
            stack_.pop();
        }
    }

    // nested: a look-ahead's sub-program, which undoes everything it did when it returns.
    bool run(std::int32_t pc, std::ptrdiff_t pos, std::size_t base, bool nested);
};

bool Machine::run(std::int32_t pc, std::ptrdiff_t pos, std::size_t base, bool nested) {
    const Inst* code = prog_.code.data();
    for (;;) {
        // Forward until something fails.
        for (;;) {
            if (--budget_ < 0) {
                exhausted_ = true;
                unwind(base);
                return false;
            }
            const Inst& in = code[pc];
            switch (in.op) {
            case Op::Char:
                if (pos < n_ && s_[pos] == static_cast<char16_t>(in.a)) {
                    ++pos;
                    ++pc;
                    continue;
                }
                goto fail;
            case Op::Any:
                if (pos < n_) {
                    ++pos;
                    ++pc;
                    continue;
                }
                goto fail;
            case Op::Class:
                if (pos < n_ && prog_.classes[static_cast<std::size_t>(in.a)].contains(s_[pos])) {
                    ++pos;
                    ++pc;
                    continue;
                }
                goto fail;
            case Op::String: {
                if (n_ - pos < in.b) goto fail;
                const char16_t* lit = prog_.literals.data() + in.a;
                for (std::int32_t k = 0; k < in.b; ++k)
                    if (s_[pos + k] != lit[k]) goto fail;
                pos += in.b;
                ++pc;
                continue;
            }
            case Op::Split:
                stack_.push({FrameKind::Choice, in.b, pos, 0});
                pc = in.a;
                continue;
            case Op::Jmp: pc = in.a; continue;
            case Op::Save:
            case Op::SetMark:
                setSlot(in.a, pos, nested);
                ++pc;
                continue;
            case Op::CheckMark: pc = slots_[static_cast<std::size_t>(in.a)] == pos ? in.b : pc + 1; continue;
            case Op::Backref: {
                const std::ptrdiff_t gs = slots_[static_cast<std::size_t>(2 * in.a)];
                const std::ptrdiff_t ge = slots_[static_cast<std::size_t>(2 * in.a + 1)];
                if (gs < 0 || ge < gs) goto fail;  // the group took no part (or is still open)
                const std::ptrdiff_t len = ge - gs;
                if (n_ - pos < len || !spend(len)) goto fail;
                if (std::memcmp(s_ + pos, s_ + gs, static_cast<std::size_t>(len) * 2) != 0) goto fail;
                pos += len;
                ++pc;
                continue;
            }
            case Op::NotAhead: {
                const bool found = run(pc + 1, pos, stack_.size(), true);
                if (exhausted_) {
                    unwind(base);
                    return false;
                }
                if (found) goto fail;
                pc = in.b;
                continue;
            }
            case Op::RepeatUnit: {
                const std::ptrdiff_t limit = in.max < 0 ? n_ : std::min(n_, pos + in.max);
                if (in.greedy) {
                    std::ptrdiff_t end = pos;
                    switch (in.unit) {
                    case Unit::Char: {
                        const auto c = static_cast<char16_t>(in.a);
                        while (end < limit && s_[end] == c) ++end;
                        break;
                    }
                    case Unit::Any: end = limit; break;
                    case Unit::Class: {
                        const CharClass& cls = prog_.classes[static_cast<std::size_t>(in.a)];
                        while (end < limit && cls.contains(s_[end])) ++end;
                        break;
                    }
                    }
                    if (!spend((end - pos) / 4)) goto fail;
                    if (end - pos < in.min) goto fail;
                    if (!in.possessive && end - pos > in.min)
                        stack_.push({FrameKind::Greedy, pc + 1, pos + in.min, end});
                    pos = end;
                    ++pc;
                    continue;
                }
                std::ptrdiff_t end = pos;
                while (end - pos < in.min) {
                    if (end >= n_ || !prog_.unitMatches(in, s_[end])) goto fail;
                    ++end;
                }
                if (!spend(in.min / 4)) goto fail;
                if (end < limit) stack_.push({FrameKind::Lazy, pc, end, limit});
                pos = end;
                ++pc;
                continue;
            }
            case Op::AssertEnd:
                if (pos == n_) {
                    ++pc;
                    continue;
                }
                goto fail;
            case Op::Match:
                if (nested) unwind(base);  // a look-ahead leaves nothing behind
                return true;
            }
        }
    fail:
        // Back to the latest choice.
        for (;;) {
            if (stack_.size() <= base) return false;
            if (--budget_ < 0) {
                exhausted_ = true;
                unwind(base);
                return false;
            }
            Frame& f = stack_.back();
            switch (f.kind) {
            case FrameKind::Restore:
                slots_[static_cast<std::size_t>(f.a)] = f.p;
                stack_.pop();
                continue;
            case FrameKind::Choice:
                pc = f.a;
                pos = f.p;
                stack_.pop();
                break;
            case FrameKind::Greedy:
                pos = --f.q;
                pc = f.a;
                if (f.q <= f.p) stack_.pop();
                break;
            case FrameKind::Lazy: {
                const Inst& rep = code[f.a];
                if (f.p < f.q && prog_.unitMatches(rep, s_[f.p])) {
                    pos = ++f.p;
                    pc = f.a + 1;
                    if (f.p >= f.q) stack_.pop();
                    break;
                }
                stack_.pop();
                continue;
            }
            }
            break;
        }
    }
}

}  // namespace

std::int64_t matchBudget(std::size_t inputLength) {
    return kBudgetFloor + kBudgetPerUnit * static_cast<std::int64_t>(inputLength);
}

namespace {

// The search; on success the slots of the match are in scratch().slots.
bool search(const Program& prog, std::u16string_view input, std::size_t from, bool* outOfBudget) {
    if (outOfBudget) *outOfBudget = false;
    const auto n = static_cast<std::ptrdiff_t>(input.size());
    if (from > input.size()) return false;
    const char16_t* s = input.data();
    // A match from `start` holds the required unit at or after `start`. Its next position is
    // looked up only when a candidate start has passed the last one found, so the input is
    // scanned for it once in all, beside the scan for where matches can start.
    std::ptrdiff_t requiredAt = -1;
    const auto requiredAhead = [&](std::ptrdiff_t start) {
        if (!prog.hasRequired) return true;
        if (requiredAt < start) requiredAt = findUnit(s, start, n, prog.required);
        return requiredAt < n;
    };
    Machine m(prog, input, matchBudget(input.size() - from), scratch());
    auto start = static_cast<std::ptrdiff_t>(from);
    bool found = false;
    if (prog.anchoredStart) {
        found = start == 0 && requiredAhead(0) && m.runAt(0);
    } else if (!prog.start.prefix.empty()) {
        const std::int32_t pc = prog.start.afterPrefix;
        const auto skip = pc > 0 ? static_cast<std::ptrdiff_t>(prog.start.prefix.size()) : 0;
        for (;; ++start) {
            start = findPrefix(s, start, n, prog.start.prefix, prog.start.anyAt);
            if (start >= n || !requiredAhead(start)) break;
            if (m.runAt(start + skip, pc)) {
                found = true;
                break;
            }
            if (m.exhausted()) break;
        }
    } else if (prog.start.useSet) {
        const CharClass& set = prog.start.set;
        for (;; ++start) {
            while (start < n && !set.contains(s[start])) ++start;
            if (start >= n || !requiredAhead(start)) break;
            if (m.runAt(start)) {
                found = true;
                break;
            }
            if (m.exhausted()) break;
        }
    } else {
        for (; start <= n && requiredAhead(start); ++start) {
            if (m.runAt(start)) {
                found = true;
                break;
            }
            if (m.exhausted()) break;
        }
    }
    if (m.exhausted()) {
        if (outOfBudget) *outOfBudget = true;
        return false;
    }
    return found;
}

}  // namespace

bool runMatch(const Program& prog, std::u16string_view input, std::size_t from, std::vector<std::ptrdiff_t>& slotsOut,
              bool* outOfBudget) {
    if (!search(prog, input, from, outOfBudget)) return false;
    const auto& slots = scratch().slots;
    slotsOut.assign(slots.begin(), slots.begin() + 2 * static_cast<std::ptrdiff_t>(prog.groups));
    return true;
}

bool runMatch(const Program& prog, std::u16string_view input, std::size_t from, std::vector<MatchGroup>& groups) {
    if (!search(prog, input, from, nullptr)) return false;
    const std::ptrdiff_t* slots = scratch().slots.data();
    groups.resize(static_cast<std::size_t>(prog.groups));
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const std::ptrdiff_t start = slots[2 * g], end = slots[2 * g + 1];
        groups[g] = start >= 0 && end >= start ? MatchGroup{start, end} : MatchGroup{};
    }
    return true;
}

}  // namespace tavrel::pattern_detail
