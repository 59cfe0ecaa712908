/*
 * Ties the public Pattern to the engine behind it: parse has the text compiled into a program,
 * match runs that program, and find cuts one group out of what match reports. Each Pattern owns
 * its program alone, so copies duplicate it. A moved-from Pattern has none; it counts as not ok
 * until parse gives it a new one.
 */
#include "text/pattern.h"

#include "text/pattern_match.h"
#include "text/pattern_program.h"

namespace tavrel {

// Adds the verdict of the last parse to the compiled program. It starts false, so a Pattern that
// was never parsed matches nothing.
struct Pattern::Program : pattern_detail::Program {
    bool ok = false;
};

Pattern::Pattern() : program_(std::make_unique<Program>()) {}
Pattern::Pattern(std::u16string_view text) : Pattern() { parse(text); }
// Defined here because unique_ptr can destroy Program only where the type is complete.
Pattern::~Pattern() = default;
Pattern::Pattern(const Pattern& other) : program_(std::make_unique<Program>(*other.program_)) {}
Pattern& Pattern::operator=(const Pattern& other) {
    if (this != &other) program_ = std::make_unique<Program>(*other.program_);
    return *this;
}
Pattern::Pattern(Pattern&& other) noexcept : program_(std::move(other.program_)) {}
Pattern& Pattern::operator=(Pattern&& other) noexcept {
    program_ = std::move(other.program_);
    return *this;
}

int Pattern::parse(std::u16string_view text) {
    if (!program_) program_ = std::make_unique<Program>();
    const int status = pattern_detail::compilePattern(text, *program_);
    // compilePattern resets just the base part of the program, so the flag from an earlier parse
    // stays until it is overwritten here.
    program_->ok = status == PatternOk;
    return status;
}

bool Pattern::ok() const { return program_ && program_->ok; }

int Pattern::groupCount() const { return ok() ? program_->groups : 0; }

bool Pattern::match(std::u16string_view input, std::vector<MatchGroup>& groups, std::size_t from) const {
    return ok() && pattern_detail::runMatch(*program_, input, from, groups);
}

std::u16string Pattern::find(std::u16string_view input, int group, std::size_t from, bool* found) const {
    std::vector<MatchGroup> groups;
    const bool matched = match(input, groups, from);
    if (found) *found = matched;
    // A group number out of range or a group that took no part also gives empty text, yet found is
    // already true: it reports the match, not the group.
    if (!matched || group < 0 || static_cast<std::size_t>(group) >= groups.size() ||
        !groups[static_cast<std::size_t>(group)].matched())
        return {};
    const MatchGroup& g = groups[static_cast<std::size_t>(group)];
    return std::u16string(input.substr(static_cast<std::size_t>(g.start), static_cast<std::size_t>(g.end - g.start)));
}

}  // namespace tavrel
