#pragma once
// Running a compiled pattern. Internal to the text layer.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "text/pattern.h"

namespace tavrel::pattern_detail {

struct Program;

// Work allowed for one search: machine steps (an instruction, a backtrack, four units scanned by
// a repetition). Far above what the system's patterns need on any page, yet a pattern that
// backtracks without end stops after a few tens of milliseconds and counts as no match.
inline constexpr std::int64_t kBudgetFloor = 2'000'000;
inline constexpr std::int64_t kBudgetPerUnit = 100;
std::int64_t matchBudget(std::size_t inputLength);

// Searches input from `from`; on success slotsOut holds start/end of every group (-1: none).
bool runMatch(const Program& prog, std::u16string_view input, std::size_t from, std::vector<std::ptrdiff_t>& slotsOut,
              bool* outOfBudget = nullptr);
// The same, reporting the groups as Pattern::match does (a group that took no part holds -1).
bool runMatch(const Program& prog, std::u16string_view input, std::size_t from, std::vector<MatchGroup>& groups);

}  // namespace tavrel::pattern_detail
