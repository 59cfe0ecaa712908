#pragma once
// Compiled form of a pattern: a small instruction program run by a backtracking machine with an
// explicit stack (pattern_match.cpp). Internal to the text layer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tavrel::pattern_detail {

// A set of UTF-16 code units: a bitmap for ASCII, sorted ranges above it.
struct CharClass {
    std::uint64_t ascii[2] = {0, 0};  // already includes the negation
    std::vector<std::pair<char16_t, char16_t>> high;
    bool negated = false;

    void add(char16_t lo, char16_t hi);
    void finish();  // applies the negation to the bitmap and sorts the ranges
    bool contains(char16_t c) const {
        if (c < 128) return (ascii[c >> 6] >> (c & 63)) & 1;
        for (const auto& r : high)
            if (c >= r.first && c <= r.second) return !negated;
        return negated;
    }
};

enum class Op : std::uint8_t {
    Char,  // a: code unit
    Any,  // any code unit
    Class,  // a: class index
    String,  // a: offset in the literal pool, b: length
    Split,  // try a first, then b
    Jmp,  // a
    Save,  // a: slot (2g start, 2g+1 end of group g)
    SetMark,  // a: mark slot := position (start of a loop iteration that may match nothing)
    CheckMark,  // a: mark slot; when no progress since SetMark, continue at b (leave the loop)
    Backref,  // a: group
    NotAhead,  // sub-program at pc+1 ending in Match; continue at b where it does not match
    RepeatUnit,  // one code unit (unit, a) repeated min..max times
    AssertEnd,  // at the end of the input
    Match,
};

enum class Unit : std::uint8_t { Char, Any, Class };

struct Inst {
    Op op;
    Unit unit = Unit::Char;  // RepeatUnit
    bool greedy = true;  // RepeatUnit
    bool possessive = false;  // RepeatUnit: giving back can never help (see analysis in the compiler)
    std::int32_t a = 0;
    std::int32_t b = 0;
    std::int32_t min = 0;  // RepeatUnit
    std::int32_t max = 0;  // RepeatUnit; -1 unbounded
};

// What a match can start with, for the search loop.
struct StartInfo {
    std::u16string prefix;  // every match starts with this text (may be empty)
    std::uint64_t anyAt = 0;  // bit k: prefix[k] stands for "." and any unit passes there
    std::int32_t afterPrefix = 0;  // pc where a run may start past a found prefix (0: from the start)
    bool useSet = false;  // when no prefix: the first code unit is in `set`
    CharClass set;
};

struct Program {
    std::vector<Inst> code;
    std::vector<CharClass> classes;
    std::u16string literals;
    int groups = 0;
    int slots = 0;  // 2 * groups + marks
    bool anchoredStart = false;
    StartInfo start;
    bool hasRequired = false;
    char16_t required = 0;  // a code unit every match contains

    bool unitMatches(const Inst& in, char16_t c) const {
        switch (in.unit) {
        case Unit::Char: return c == static_cast<char16_t>(in.a);
        case Unit::Any: return true;
        case Unit::Class: return classes[static_cast<std::size_t>(in.a)].contains(c);
        }
        return false;
    }
};

// Parses and compiles; returns 0 or a PatternError value.
int compilePattern(std::u16string_view text, Program& out);

// Marks the repetitions that never need to give back and finds what a match starts with.
void analyseProgram(Program& p);

}  // namespace tavrel::pattern_detail
