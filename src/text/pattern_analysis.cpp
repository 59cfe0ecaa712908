// What the compiled program can start with and where a repetition never needs to give back:
// the facts the search loop and the machine use to skip work.
#include <algorithm>

#include "text/pattern_program.h"

namespace tavrel::pattern_detail {
namespace {

// The code units that can come first from pc on. `complete` is false when something other than
// a code unit can decide (a back-reference, a look-ahead, the end); `matchReachable` is true
// when Match can be reached without consuming anything and without a test that can fail.
struct FirstSet {
    CharClass set;
    bool complete = true;
    bool matchReachable = false;
};

void addUnit(const Program& p, const Inst& in, CharClass& set) {
    switch (in.unit) {
    case Unit::Char: set.add(static_cast<char16_t>(in.a), static_cast<char16_t>(in.a)); break;
    case Unit::Any: set.add(0, 0xFFFF); break;
    case Unit::Class: {
        const CharClass& c = p.classes[static_cast<std::size_t>(in.a)];
        set.ascii[0] |= c.ascii[0];
        set.ascii[1] |= c.ascii[1];
        if (c.negated) {
            // Complement of the ranges above ASCII.
            char16_t next = 128;
            bool open = true;
            for (const auto& r : c.high) {
                if (r.first > next) set.high.emplace_back(next, static_cast<char16_t>(r.first - 1));
                if (r.second == 0xFFFF) {
                    open = false;
                    break;
                }
                next = std::max<char16_t>(next, static_cast<char16_t>(r.second + 1));
            }
            if (open) set.high.emplace_back(next, 0xFFFF);
        } else {
            set.high.insert(set.high.end(), c.high.begin(), c.high.end());
        }
        break;
    }
    }
}

FirstSet firstSet(const Program& p, int from) {
    FirstSet fs;
    std::vector<char> seen(p.code.size(), 0);
    std::vector<int> work{from};
    while (!work.empty()) {
        const int pc = work.back();
        work.pop_back();
        if (pc < 0 || static_cast<std::size_t>(pc) >= p.code.size() || seen[static_cast<std::size_t>(pc)]) continue;
        seen[static_cast<std::size_t>(pc)] = 1;
        const Inst& in = p.code[static_cast<std::size_t>(pc)];
        switch (in.op) {
        case Op::Char: fs.set.add(static_cast<char16_t>(in.a), static_cast<char16_t>(in.a)); break;
        case Op::Any: fs.set.add(0, 0xFFFF); break;
        case Op::Class: {
            Inst u{Op::RepeatUnit, Unit::Class};
            u.a = in.a;
            addUnit(p, u, fs.set);
            break;
        }
        case Op::String: {
            const char16_t c = p.literals[static_cast<std::size_t>(in.a)];
            fs.set.add(c, c);
            break;
        }
        case Op::Split:
            work.push_back(in.a);
            work.push_back(in.b);
            break;
        case Op::Jmp: work.push_back(in.a); break;
        case Op::Save:
        case Op::SetMark: work.push_back(pc + 1); break;
        case Op::CheckMark:
            work.push_back(pc + 1);
            work.push_back(in.b);
            break;
        case Op::RepeatUnit:
            addUnit(p, in, fs.set);
            if (in.min == 0) work.push_back(pc + 1);
            break;
        case Op::Backref:
        case Op::NotAhead:
        case Op::AssertEnd: fs.complete = false; break;
        case Op::Match: fs.matchReachable = true; break;
        }
    }
    return fs;
}

bool disjoint(const CharClass& a, const CharClass& b) {
    if ((a.ascii[0] & b.ascii[0]) || (a.ascii[1] & b.ascii[1])) return false;
    for (const auto& x : a.high)
        for (const auto& y : b.high)
            if (x.first <= y.second && y.first <= x.second) return false;
    return true;
}

// A greedy single-unit repetition never needs to give back when what follows cannot start with
// a unit it took (or when what follows always succeeds): it then runs without a backtrack frame.
void markPossessive(Program& p) {
    for (std::size_t pc = 0; pc < p.code.size(); ++pc) {
        Inst& in = p.code[pc];
        if (in.op != Op::RepeatUnit || !in.greedy || in.min == in.max) continue;
        const FirstSet follow = firstSet(p, static_cast<int>(pc) + 1);
        if (follow.matchReachable) {
            in.possessive = true;
            continue;
        }
        if (!follow.complete) continue;
        CharClass mine;
        addUnit(p, in, mine);
        in.possessive = disjoint(mine, follow.set);
    }
}

void computeStart(Program& p) {
    // Literal prefix: Saves, then Char/String instructions, and "." between them (any unit passes
    // there: it lets the scan screen on a unit past the dot).
    std::u16string& prefix = p.start.prefix;
    std::size_t pc = 0;
    std::size_t unitsEnd = 0;  // pc past the last unit instruction of the prefix
    bool saved = false;  // a Save before unitsEnd
    while (pc < p.code.size()) {
        const Inst& in = p.code[pc];
        if (in.op == Op::Save) {
            ++pc;
            continue;
        }
        if (in.op == Op::Char) {
            prefix += static_cast<char16_t>(in.a);
        } else if (in.op == Op::String) {
            prefix.append(p.literals, static_cast<std::size_t>(in.a), static_cast<std::size_t>(in.b));
        } else if (in.op == Op::Any && !prefix.empty() && prefix.size() < 64) {
            p.start.anyAt |= std::uint64_t{1} << prefix.size();
            prefix += u'?';
        } else {
            break;
        }
        saved = saved || pc != unitsEnd;  // Saves were skipped since the last unit
        unitsEnd = ++pc;
    }
    // A "." never ends the prefix. Only the first 64 units can be one: a prefix may be longer.
    const auto endsInAny = [&] {
        const std::size_t last = prefix.size() - 1;
        return last < 64 && ((p.start.anyAt >> last) & 1) != 0;
    };
    bool trimmed = false;
    while (!prefix.empty() && endsInAny()) {
        p.start.anyAt &= ~(std::uint64_t{1} << (prefix.size() - 1));
        prefix.pop_back();
        trimmed = true;
    }
    // The scan has checked every instruction of the prefix: a run may begin after them.
    if (!prefix.empty() && !saved && !trimmed) p.start.afterPrefix = static_cast<std::int32_t>(unitsEnd);
    if (!p.start.prefix.empty()) return;
    FirstSet fs = firstSet(p, 0);
    if (fs.complete && !fs.matchReachable) {
        fs.set.finish();  // sorts the ranges (negated is false)
        p.start.useSet = true;
        p.start.set = std::move(fs.set);
    }
}

}  // namespace

void analyseProgram(Program& p) {
    markPossessive(p);
    computeStart(p);
}

}  // namespace tavrel::pattern_detail
