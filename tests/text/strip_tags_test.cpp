/*
 * Holds the tag stripper to a plain reference: a table fixes the expected results of both by hand,
 * the reference is then checked against the pattern it spells out, and after that it serves as the
 * measure for generated texts and one large page. The seeds are fixed, so the generated texts are
 * the same in each run.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "strip_reference.h"
#include "support/utf.h"
#include "text/pattern.h"

using tavrel::stripped;
using tavrel::testing::referenceStripTags;

TEST(StripTags, Cases) {
    const struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"<b>江 湖</b>\r\n<br>客", u"江湖客"},
        {u"a < b", u"a<b"},  // a lone "<" stays
        {u"<>x<>", u"<>x<>"},  // so does "<>"
        {u"<i><i>word", u"word"},  // identical tags go in one step
        {u"<b><<b>i>x", u"x"},  // "<i>" only forms once "<b>" is gone
        {u"<a<b>>", u">"},  // "<" may stand inside a tag
        {u"<<>>", u">"},
        {u"a > b\t>", u"a>b>"},
        {u"<p>x</p>\n<p>y</p>", u"xy"},
        {u"<td class=\"a\">1</td><td class=\"b\">2</td>", u"12"},
        {u"<script>if(a<b)x();</script>ok", u"if(aok"},  // "<" in a script starts a tag
        {u"", u""},
        {u" \r\n\t ", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(tavrel::toUtf8(c.in));
        EXPECT_EQ(tavrel::toUtf8(stripped(c.in)), tavrel::toUtf8(c.out));
        // The reference must meet the same expected texts, or agreeing with it in the later tests
        // would prove little.
        EXPECT_EQ(tavrel::toUtf8(referenceStripTags(c.in)), tavrel::toUtf8(c.out));
    }
}

TEST(StripTags, ReferenceFollowsThePatternLiterally) {
    // The reference's tag search is the pattern "{<[^>]+>}" spelled out; check it once against it.
    const tavrel::Pattern tag(u"{<[^>]+>}");
    std::mt19937 rng(7);
    for (int n = 0; n < 2000; ++n) {
        std::u16string t;
        const int len = static_cast<int>(rng() % 24);
        for (int i = 0; i < len; ++i) t += u"<>ab"[rng() % 4];
        // The text holds no white space, so the reference's first step, which drops it, changes
        // nothing and the loop can start from t as it is.
        std::u16string literal = t;
        for (;;) {
            const std::u16string found = tag.find(literal);
            // The pattern needs at least three characters, so an empty result can only mean that
            // no tag is left.
            if (found.empty()) break;
            // Removes every copy of this one tag before searching again, since joining the pieces
            // can form new tags: "<b><<b>i>x" becomes "<i>x", then "x".
            std::u16string rest;
            std::size_t from = 0;
            for (std::size_t at = literal.find(found); at != std::u16string::npos; at = literal.find(found, from)) {
                rest.append(literal, from, at - from);
                from = at + found.size();
            }
            rest.append(literal, from, std::u16string::npos);
            literal.swap(rest);
        }
        ASSERT_EQ(referenceStripTags(t), literal) << tavrel::toUtf8(t);
    }
}

TEST(StripTags, SameAsReferenceOnGeneratedText) {
    std::mt19937 rng(12345);
    // Small alphabets find the odd joins; tag-like vocabularies find the ordinary pages.
    const std::u16string alphabets[] = {u"<>a", u"<>ab ", u"<<>ab\n", u"<>/abc"};
    for (int n = 0; n < 30000; ++n) {
        const std::u16string& alpha = alphabets[n % 4];
        std::u16string t;
        const int len = static_cast<int>(rng() % 40);
        for (int i = 0; i < len; ++i) t += alpha[rng() % alpha.size()];
        ASSERT_EQ(tavrel::toUtf8(stripped(t)), tavrel::toUtf8(referenceStripTags(t))) << tavrel::toUtf8(t);
    }
    const std::u16string pieces[] = {u"<b>", u"</b>", u"<i>", u"<", u">", u"x", u"<td", u"a=1", u"<<", u"文"};
    for (int n = 0; n < 3000; ++n) {
        std::u16string t;
        const int len = static_cast<int>(rng() % 60);
        for (int i = 0; i < len; ++i) t += pieces[rng() % 10];
        ASSERT_EQ(tavrel::toUtf8(stripped(t)), tavrel::toUtf8(referenceStripTags(t))) << tavrel::toUtf8(t);
    }
}

TEST(StripTags, SameAsReferenceOnAPageWithManyDistinctTags) {
    std::u16string page;
    // Gives 1500 different div tags, each needing a round of its own in the reference, against 37
    // link tags that keep coming back.
    for (int i = 0; i < 1500; ++i) {
        page += u"<div id=\"d" + tavrel::fromUtf8(std::to_string(i)) + u"\">\r\n";
        page += u"<a href='x" + tavrel::fromUtf8(std::to_string(i % 37)) + u".asp'>条目 " +
                tavrel::fromUtf8(std::to_string(i)) + u"</a></div>";
        // "<b&&c>" inside the script counts as a tag, so "if(ad)go();" is what remains of this
        // piece.
        if (i % 100 == 0) page += u"<script>if(a<b&&c>d)go();</script>";
    }
    EXPECT_EQ(stripped(page), referenceStripTags(page));
}
