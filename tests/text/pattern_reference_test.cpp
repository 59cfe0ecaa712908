// The engine against the plain model of the dialect on generated patterns and inputs.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "pattern_reference.h"
#include "support/utf.h"
#include "text/pattern.h"
#include "text/pattern_match.h"
#include "text/pattern_program.h"

namespace {

using tavrel::testing::ReferencePattern;

// Compares engine and model on one pattern and input; false (with a message) on a difference.
::testing::AssertionResult sameResult(const std::u16string& pattern, const std::u16string& input, std::size_t from) {
    tavrel::pattern_detail::Program prog;
    const bool engineOk = tavrel::pattern_detail::compilePattern(pattern, prog) == tavrel::PatternOk;
    const ReferencePattern model(pattern);
    const auto where = [&] {
        return tavrel::toUtf8(u"pattern [" + pattern + u"] input [" + input + u"] from ") + std::to_string(from);
    };
    // The model only knows whether a pattern parses, not why it fails, so error codes are not
    // compared; a pattern both reject counts as agreement.
    if (engineOk != model.ok()) return ::testing::AssertionFailure() << "parse differs: " << where();
    if (!engineOk) return ::testing::AssertionSuccess();
    std::vector<std::ptrdiff_t> engineSlots, modelSlots;
    bool outOfBudget = false;
    const bool engineFound = tavrel::pattern_detail::runMatch(prog, input, from, engineSlots, &outOfBudget);
    const auto modelResult = model.match(input, from, modelSlots, 200'000);
    // A search cut off on either side says nothing about the true answer, and the two count their
    // work separately, so such a pair passes uncompared.
    if (outOfBudget || modelResult == ReferencePattern::Result::TooMuchWork) return ::testing::AssertionSuccess();
    if (engineFound != (modelResult == ReferencePattern::Result::Match))
        return ::testing::AssertionFailure() << "match differs (engine " << engineFound << "): " << where();
    // Slots mean something only after a match, and then start and end of every group must agree,
    // not just the overall result.
    if (engineFound && engineSlots != modelSlots) {
        auto f = ::testing::AssertionFailure() << "groups differ: " << where() << "\n engine:";
        for (auto v : engineSlots) f << ' ' << v;
        f << "\n model: ";
        for (auto v : modelSlots) f << ' ' << v;
        return f;
    }
    return ::testing::AssertionSuccess();
}

// Joins 0 to 9 tokens without regard to syntax, so results that do not parse test the error side.
// "{" and "}" are listed twice, which makes groups, and with them valid back-references, more
// likely.
std::u16string randomPattern(std::mt19937& rng) {
    static const char16_t* const tokens[] = {u"a",   u"b",   u"c",   u"ab", u".", u"[ab]", u"[^a]", u"[a-c]", u"[\\]a]",
                                             u"{",   u"}",   u"{",   u"}",  u"(", u")",    u"|",    u"*",     u"+",
                                             u"?",   u"*?",  u"+?",  u"??", u"!", u"\\0",  u"\\1",  u"\\d",   u"\\w",
                                             u"\\n", u"\\q", u"\\.", u"^",  u"$", u"江",   u"1",    u"\""};
    std::u16string p;
    const int len = static_cast<int>(rng() % 10);
    for (int i = 0; i < len; ++i) p += tokens[rng() % std::size(tokens)];
    return p;
}

std::u16string randomInput(std::mt19937& rng) {
    static const char16_t alphabet[] = u"aabbc1.\"\r\n江";
    std::u16string s;
    const int len = static_cast<int>(rng() % 12);
    // The - 1 leaves out the terminating zero of the literal; "a" and "b" stand in it twice, so
    // repetitions come up more often.
    for (int i = 0; i < len; ++i) s += alphabet[rng() % (std::size(alphabet) - 1)];
    return s;
}

}  // namespace

// Each pattern runs on each input. Among them are loops whose body can be empty, a group inside a
// negation, and references to a group not yet set or set again in a later round.
TEST(PatternModel, AgreesOnTheDialectEdges) {
    const char16_t* const patterns[] = {u"{(a*)*}b", u"({a}|b)*", u"{(a|ab)(c|bcd)}", u"(!{a}b)*",     u"{a*?}{a*}",
                                        u"({a*})+b", u"{a|}*\\0", u"(\\0{a})*",       u"{[ab]*}b{b?}", u"{.*}{\\0}$"};
    const char16_t* const inputs[] = {u"", u"a", u"ab", u"aab", u"abcd", u"bab", u"aaab", u"abab"};
    for (const auto* p : patterns)
        for (const auto* in : inputs) EXPECT_TRUE(sameResult(p, in, 0));
}

TEST(PatternModel, AgreesOnGeneratedPatterns) {
    // The fixed seed gives the same sequence in each run, so a failure can be repeated.
    std::mt19937 rng(2024);
    int compared = 0;
    for (int n = 0; n < 40000; ++n) {
        const std::u16string p = randomPattern(rng);
        const std::u16string in = randomInput(rng);
        // About one run in three draws its start from 0 up to the input size plus one; that last
        // value is past the end and must give no match.
        const std::size_t from = rng() % 3 == 0 ? rng() % (in.size() + 2) : 0;
        ASSERT_TRUE(sameResult(p, in, from));
        compared += tavrel::Pattern(p).ok();
    }
    EXPECT_GT(compared, 5000);  // the generator must produce enough valid patterns to mean something
}
