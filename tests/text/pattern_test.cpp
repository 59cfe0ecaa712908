/*
 * Checks the pattern class with a table of patterns and their expected group texts, a table of
 * broken patterns and their error codes, then tests for nesting depth, searching on from a
 * position, the cut-off of runaway searches and the use of one copy from several threads. Groups
 * come back as offsets into the input, so the tests cut the texts out themselves. The cut-off test
 * also calls compilePattern and runMatch directly, because match reports a search that ran out of
 * budget just like one that found nothing.
 */
#include "text/pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/utf.h"
#include "text/pattern_match.h"
#include "text/pattern_program.h"

using tavrel::MatchGroup;
using tavrel::Pattern;

namespace {

// Compared by address, so it differs from u"", which stands for a group that took part and matched
// nothing.
constexpr const char16_t* kNone = nullptr;  // the group took no part
constexpr int kNoMatch = -1;

// Rows that expect no match leave groups empty; in the others its size must equal the number of
// groups in the pattern.
struct Case {
    const char16_t* pattern;
    const char16_t* input;
    int start0;  // where group 0 (or the match, when there is no group) must start; kNoMatch: no match
    std::vector<const char16_t*> groups;
};

// Pattern, input, start of group 0, texts of all groups.
const Case kCases[] = {
    // ordinary characters, ".", line breaks
    {u"{abc}", u"xxabcx", 2, {u"abc"}},
    {u"{a.c}", u"a\nc", 0, {u"a\nc"}},
    {u"{.}", u"", kNoMatch, {}},
    {u"{abc}", u"ABC", kNoMatch, {}},
    {u"{江湖}", u"在江湖中", 1, {u"江湖"}},
    {u"", u"abc", 0, {}},
    {u"{}", u"abc", 0, {u""}},
    // classes: ranges, negation, escapes, literal upper bound, "-" before "]", "^" inside
    {u"{[a-c]+}", u"xxbcay", 2, {u"bca"}},
    {u"{[^0-9]+}", u"12ab3", 2, {u"ab"}},
    {u"{[\\]x]+}", u"a]x]b", 1, {u"]x]"}},
    {u"{[\\t]}", u"a\tb", 1, {u"\t"}},
    {u"{[a\\-z]+}", u"b-az", 1, {u"-az"}},
    {u"{[!-\\]+}", u"ab#A\\c", 2, {u"#A\\"}},
    {u"{[a-]+}", u"x-a-y", 1, {u"-a-"}},
    {u"{[^\"^,]+}", u"\"牡丹^x\",\"y\"", 1, {u"牡丹"}},
    {u"{[一-龥]+}", u"abc江湖def", 3, {u"江湖"}},
    {u"{[^a-z]+}", u"ab江湖c", 2, {u"江湖"}},
    // escapes outside classes
    {u"{a\\.b}", u"axb a.b", 4, {u"a.b"}},
    {u"{\\(\\)\\?\\+}", u"()?+", 0, {u"()?+"}},
    {u"{a\\tb}", u"a\tb", 0, {u"a\tb"}},
    // groups: numbering by opening brace, nesting, parentheses only group
    {u"{{a}b}{c}", u"abc", 0, {u"ab", u"a", u"c"}},
    {u"(a){b}", u"ab", 1, {u"b"}},
    {u"{a}|{b}", u"b", 0, {kNone, u"b"}},
    // repetitions: greedy gives back, non-greedy takes the shortest, groups keep the last round
    {u"{.*}x", u"axbxc", 0, {u"axb"}},
    {u"{.*?}x", u"axbxc", 0, {u"a"}},
    {u"{a+?}", u"aaa", 0, {u"a"}},
    {u"{a*?}", u"aaa", 0, {u""}},
    {u"{a??}a", u"aa", 0, {u""}},
    {u"{a?}a", u"aa", 0, {u"a"}},
    {u"{(ab)+}", u"xababa", 1, {u"abab"}},
    {u"({[a-z]})+", u"abc", 2, {u"c"}},
    {u"({a}|b)*", u"ab", 0, {u"a"}},
    {u"{<.+?>}", u"<a><b>", 0, {u"<a>"}},
    {u"{(a|ab)(c|bcd)}", u"abcd", 0, {u"abcd"}},
    {u"{a|ab}c", u"abc", 0, {u"ab"}},
    {u"{ab|a}", u"abc", 0, {u"ab"}},
    // loops whose body can match nothing end
    {u"{(a*)*}b", u"aab", 0, {u"aa"}},
    {u"{(a|)*}b", u"aab", 0, {u"aa"}},
    {u"{(a?)+}", u"b", 0, {u""}},
    {u"({x*})*y", u"y", 0, {u""}},
    // back-references
    {u"{[a-z]+}=\\0", u"ab=ab", 0, {u"ab"}},
    {u"{[a-z]+}=\\0", u"x=yy", kNoMatch, {}},
    {u"{x}?y\\0", u"y", kNoMatch, {}},
    {u"{(a|b)}{\\0+}", u"abbb", 1, {u"b", u"bb"}},
    // abbreviations
    {u"{\\d+}", u"ab123", 2, {u"123"}},
    {u"{\\w}", u"12abc3", 2, {u"abc"}},
    {u"{\\z}", u"ab42c", 2, {u"42"}},
    {u"{\\a+}", u"--a1B2--", 2, {u"a1B2"}},
    {u"{\\c+}", u"1aZ2", 1, {u"aZ"}},
    {u"{\\h+}", u"xyz0fAg", 3, {u"0fA"}},
    {u"a\\b{b}", u"a\tb", 2, {u"b"}},
    {u"{\\q}", u"x='it' \"s\"", 2, {u"'it'"}},
    {u"{\\q}", u"x=\"a'b\"", 2, {u"\"a'b\""}},
    {u"{\\n}", u"a\r\nb", 1, {u"\r"}},
    {u"a{\\n}b", u"a\r\nb", 1, {u"\r\n"}},
    {u"{\\n}", u"a\nb", 1, {u"\n"}},
    // negative look-ahead
    {u"{a!b.}", u"abac", 2, {u"ac"}},
    {u"{!a.}", u"aab", 2, {u"b"}},
    {u"{!(ab)[a-z]+}", u"abc", 1, {u"bc"}},
    {u"!{a}b", u"b", 0, {kNone}},
    // anchors: "^" first and "$" last only; elsewhere literal
    {u"^{a}", u"ba", kNoMatch, {}},
    {u"^{b}", u"ba", 0, {u"b"}},
    {u"{a^b}", u"a^b", 0, {u"a^b"}},
    {u"{a}$", u"aba", 2, {u"a"}},
    {u"{a}$", u"ab", kNoMatch, {}},
    {u"{a|b}$", u"ab", 1, {u"b"}},
    {u"{.*}$", u"abc", 0, {u"abc"}},
    {u"{a\\$}", u"a$", 0, {u"a$"}},
    {u"{a$b}", u"a$b", 0, {u"a$b"}},
    {u"^$", u"", 0, {}},
    {u"^$", u"a", kNoMatch, {}},
    {u"$", u"ab", 2, {}},
    // the start scan: a prefix with "." in it, the unit every match needs, long inputs (vector scans)
    {u"{a.cd}", u"axbd aycd", 5, {u"aycd"}},
    {u"{ab.}", u"xab", kNoMatch, {}},
    {u"a.c{[0-9]+}", u"abc axc12", 7, {u"12"}},
    {u"{x[a-z]*;}", u"; xab", kNoMatch, {}},
    {u"{x[a-z]*;}", u"; xab xcd;", 6, {u"xcd;"}},
    {u"{p.go\\(}", u"pago pbgx pcgo pdgo(q pego(", 15, {u"pdgo("}},
    {u"{p.go\\(}", u"pago pbgx pcgo pdgo pego pfgo pggo phgo pigo pjgo pkgo(", 50, {u"pkgo("}},
    {u"{p.go\\(}", u"pago pbgx pcgo pdgo pego pfgo pggo phgo pigo pjgo pkgo", kNoMatch, {}},
    // a prefix longer than the 64 units that can hold a "."
    {u"a.cdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz{0}",
     u"-azcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz0",
     79,
     {u"0"}},
    {u"{江.湖}[0-9]+,", u"江a湖1 江b湖 江c湖22 江d湖 江e湖 江f湖 江g湖 江h湖 江i湖 江j湖333,", 39, {u"江j湖"}},
    // the edge cases the system relies on
    {u"{[A-Z]+=[A-Z]+};", u"Cookie: name=value; NAME=VALUE; path=/", 20, {u"NAME=VALUE"}},
    {u"http://{([A-Za-z0-9_\\+\\-]+\\.)+[A-Za-z0-9_\\+\\-]+}/", u"http://localhost/chat/a.asp", kNoMatch, {}},
    {u"[0-9]+.[0-9]+.[0-9]+.[0-9]+:[0-9]+", u"1x2y3z4:80", 0, {}},
    {u"{.*}", u"to the end", 0, {u"to the end"}},
    {u"{[^>]+}", u">", kNoMatch, {}},
};

}  // namespace

// Each row is parsed and matched afresh. The ASSERT lines end the whole test at the first failing
// row; the EXPECT lines report and go on.
TEST(Pattern, DialectTable) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(tavrel::toUtf8(std::u16string(u"pattern ") + c.pattern + u" on " + c.input));
        Pattern p;
        ASSERT_EQ(p.parse(c.pattern), tavrel::PatternOk);
        const std::u16string input = c.input;
        std::vector<MatchGroup> groups;
        const bool matched = p.match(input, groups);
        ASSERT_EQ(matched, c.start0 != kNoMatch);
        if (!matched) continue;
        // Must hold before the loop below, which indexes both lists with the same g.
        ASSERT_EQ(groups.size(), c.groups.size());
        ASSERT_EQ(p.groupCount(), static_cast<int>(c.groups.size()));
        // Group 0 may take no part in a match, as in "{a}|{b}" on "b", and then there is no start
        // to compare.
        if (!groups.empty() && groups[0].matched()) {
            EXPECT_EQ(groups[0].start, c.start0);
        }
        for (std::size_t g = 0; g < groups.size(); ++g) {
            if (c.groups[g] == kNone) {
                EXPECT_FALSE(groups[g].matched()) << "group " << g;
                continue;
            }
            ASSERT_TRUE(groups[g].matched()) << "group " << g;
            EXPECT_EQ(tavrel::toUtf8(input.substr(static_cast<std::size_t>(groups[g].start),
                                                  static_cast<std::size_t>(groups[g].end - groups[g].start))),
                      tavrel::toUtf8(c.groups[g]))
                << "group " << g;
        }
    }
}

// A pattern that fails to parse must give the exact error code and from then on behave like one
// that matches nothing, without the caller having to check ok().
TEST(Pattern, ParseErrorsMatchNothing) {
    const struct {
        const char16_t* pattern;
        int error;
    } cases[] = {
        {u"{abc", tavrel::PatternUnclosedBrace},
        {u"{a{b}", tavrel::PatternUnclosedBrace},
        {u"(abc", tavrel::PatternUnclosedParen},
        {u"[abc", tavrel::PatternUnclosedBracket},
        {u"[a-", tavrel::PatternUnclosedBracket},
        {u"[]", tavrel::PatternEmptyClass},
        {u"[^]", tavrel::PatternEmptyClass},
        {u"{[z-a]}", tavrel::PatternBadRange},
        {u"*a", tavrel::PatternNothingToRepeat},
        {u"a|+b", tavrel::PatternNothingToRepeat},
        {u"(?)", tavrel::PatternNothingToRepeat},
        {u"a**", tavrel::PatternNothingToRepeat},
        {u"a!", tavrel::PatternNothingToRepeat},
        {u"!*", tavrel::PatternNothingToRepeat},
        {u"abc)", tavrel::PatternUnmatchedClose},
        {u"abc}", tavrel::PatternUnmatchedClose},
        {u"abc\\", tavrel::PatternTrailingBackslash},
        {u"\\0", tavrel::PatternBadBackReference},
        {u"{a}\\1", tavrel::PatternBadBackReference},
        // a room name holding "(" inside the room link pattern
        {u"{changeroom\\.asp\\?roomsn=[0-9]+&chatroomname=江湖(1}", tavrel::PatternUnclosedParen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(tavrel::toUtf8(c.pattern));
        Pattern p;
        EXPECT_EQ(p.parse(c.pattern), c.error);
        EXPECT_FALSE(p.ok());
        std::vector<MatchGroup> groups;
        // The input holds "[]", "{abc" and "(abc" as plain text, so an object that fell back to a
        // literal search would be caught here.
        EXPECT_FALSE(p.match(u"abc [] {abc (abc changeroom.asp?roomsn=1&chatroomname=江湖(1", groups));
        EXPECT_EQ(p.find(u"abc"), u"");
    }
}

TEST(Pattern, NestingIsBounded) {
    // 100 levels must parse and 5000 must not; the limit itself lies somewhere between and is not
    // fixed by this test.
    const std::u16string shallow = std::u16string(100, u'(') + u"a" + std::u16string(100, u')');
    const std::u16string deep = std::u16string(5000, u'(') + u"a" + std::u16string(5000, u')');
    EXPECT_EQ(Pattern().parse(shallow), tavrel::PatternOk);
    EXPECT_EQ(Pattern().parse(deep), tavrel::PatternTooDeep);
    // "!" needs no closing sign but nests all the same: each one negates the item after it, so a
    // long run must give the same error.
    EXPECT_EQ(Pattern().parse(std::u16string(5000, u'!') + u"a"), tavrel::PatternTooDeep);
}

TEST(Pattern, SearchesOnFromAGivenPosition) {
    const Pattern p(u"{[0-9]+}");
    const std::u16string input = u"a1b22c333";
    std::vector<std::u16string> found;
    std::vector<MatchGroup> g;
    // Goes on from the end of each group: 0 finds "1" at 1 to 2, 2 finds "22" at 3 to 5, 5 finds
    // "333" at 6 to 9, and 9 finds nothing. It ends because "+" takes at least one digit; a group
    // that could be empty might leave from unchanged and loop for ever.
    for (std::size_t from = 0; p.match(input, g, from); from = static_cast<std::size_t>(g[0].end))
        found.push_back(
            input.substr(static_cast<std::size_t>(g[0].start), static_cast<std::size_t>(g[0].end - g[0].start)));
    EXPECT_EQ(found, (std::vector<std::u16string>{u"1", u"22", u"333"}));
    EXPECT_FALSE(p.match(input, g, input.size() + 1));
    // "^" is the start of the input, not of the search.
    EXPECT_FALSE(Pattern(u"^{a}").match(u"ba", g, 1));
    // An empty group is told apart from no match.
    bool found2 = false;
    // "x" matches at 1 and "y*" takes nothing, so the empty result is a real match and the flag is
    // what shows it.
    EXPECT_EQ(Pattern(u"x{y*}").find(u"ax", 0, 0, &found2), u"");
    EXPECT_TRUE(found2);
    // The flag is still true from the call before, so this also checks that find clears it when
    // there is no match.
    EXPECT_EQ(Pattern(u"x{y*}").find(u"ab", 0, 0, &found2), u"");
    EXPECT_FALSE(found2);
}

TEST(Pattern, RunawayBacktrackingIsCutOffAsNoMatch) {
    // None of the patterns in the loop below can match a text of "a" alone, as each ends in a
    // class without "a", while the repetitions before it can split the run in countless ways.
    const std::u16string as(100000, u'a');
    std::vector<MatchGroup> g;
    // Each of these would take longer than the age of the universe to fail by plain backtracking.
    for (const char16_t* p : {u"(a*)*[bc]", u"((a+)+)+[bc]", u"{(a|a)*}[cd]", u"(!b(a|aa))+[^a]"}) {
        SCOPED_TRACE(tavrel::toUtf8(p));
        // Runs the compiled program directly to see outOfBudget: false with the flag set means the
        // search was given up, not that it proved there is no match.
        tavrel::pattern_detail::Program prog;
        ASSERT_EQ(tavrel::pattern_detail::compilePattern(p, prog), tavrel::PatternOk);
        std::vector<std::ptrdiff_t> slots;
        bool outOfBudget = false;
        EXPECT_FALSE(tavrel::pattern_detail::runMatch(prog, as, 0, slots, &outOfBudget));
        EXPECT_TRUE(outOfBudget);
        EXPECT_FALSE(Pattern(p).match(as, g));
    }
    // A pattern needing a character the input lacks gives up before any backtracking.
    EXPECT_FALSE(Pattern(u"(a*)*b").match(as, g));
    // An ordinary long match stays within the budget.
    EXPECT_TRUE(Pattern(u"{(a|b)*}$").match(as, g));
    // "$" holds the match to the end of the input, so the group must reach all the way to 100000.
    EXPECT_EQ(g[0].end, 100000);
}

TEST(Pattern, CopiesAndConcurrentUse) {
    Pattern p(u"{[A-Z]+=[A-Z]+};");
    // Made before p is parsed again with a broken pattern; the copy must keep its own working
    // state.
    const Pattern copy = p;
    p.parse(u"[");
    EXPECT_FALSE(p.ok());
    ASSERT_TRUE(copy.ok());
    std::vector<std::thread> threads;
    // One counter for each thread, sized before the threads start and not resized, so the threads
    // write to separate elements and need no lock.
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&copy, &good, t] {
            // Each thread searches a text of its own: thread 2 gets "x=y; ABCC=D;" and expects
            // "ABCC=D". Match state shared between calls on the one object could mix up the
            // results and lower a count.
            const std::u16string input = u"x=y; AB" + std::u16string(static_cast<std::size_t>(t), u'C') + u"=D;";
            for (int i = 0; i < 2000; ++i)
                if (copy.find(input) == u"AB" + std::u16string(static_cast<std::size_t>(t), u'C') + u"=D")
                    ++good[static_cast<std::size_t>(t)];
        });
    // The counters may be read only after all threads have ended; join gives that order.
    for (auto& th : threads) th.join();
    EXPECT_EQ(good, (std::vector<int>{2000, 2000, 2000, 2000}));
}
