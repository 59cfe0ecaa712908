#pragma once
// The brace-group pattern dialect: {} captures, () only groups, leftmost-first backtracking,
// case-sensitive on UTF-16 code units.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

struct MatchGroup {
    std::ptrdiff_t start = -1;  // -1: the group took no part
    std::ptrdiff_t end = -1;
    bool matched() const { return start >= 0; }
};

// Status of Pattern::parse.
enum PatternError : int {
    PatternOk = 0,
    PatternUnclosedBrace,
    PatternUnclosedParen,
    PatternUnclosedBracket,
    PatternEmptyClass,
    PatternBadRange,  // upper bound below the lower one
    PatternNothingToRepeat,  // "*", "+", "?" or "!" with nothing to apply to
    PatternUnmatchedClose,  // "}" or ")" without its opening
    PatternTrailingBackslash,
    PatternBadBackReference,  // \n names a group the pattern does not have
    PatternTooDeep,  // nesting deeper than the engine accepts
};

class Pattern {
public:
    Pattern();
    explicit Pattern(std::u16string_view text);  // parses; check ok()
    ~Pattern();
    Pattern(const Pattern&);
    Pattern& operator=(const Pattern&);
    Pattern(Pattern&&) noexcept;
    Pattern& operator=(Pattern&&) noexcept;

    // 0 on success, else a parse error; a pattern that failed to parse matches nothing.
    int parse(std::u16string_view text);
    bool ok() const;
    int groupCount() const;

    // Searches input from position `from` for the first match; fills groups (one per "{", by
    // opening brace). "^" means the start of the input, so with from > 0 such a pattern finds
    // nothing. Safe to call from many threads on one Pattern. The work of one call is bounded
    // (a few million steps plus a hundred per input unit): a pattern that backtracks without end
    // gives no match instead of holding the thread.
    bool match(std::u16string_view input, std::vector<MatchGroup>& groups, std::size_t from = 0) const;

    // Text of group `group` of the first match at or after `from`, or empty when none.
    // `found` (optional) tells an empty group from no match.
    std::u16string find(std::u16string_view input, int group = 0, std::size_t from = 0, bool* found = nullptr) const;

private:
    struct Program;
    std::unique_ptr<Program> program_;
};

// Removes CR, LF, space, tab, then repeatedly the first tag "<...>" with every identical copy.
void stripTags(std::u16string& text);
std::u16string stripped(std::u16string text);

}  // namespace tavrel
