/*
 * Checks how text is made visible: control characters, direction marks, invisible characters,
 * noncharacters and lone surrogates become backslash escapes, while ordinary text and spaces pass
 * unchanged. One table drives the UTF-16 escaper and the detector together, so the two must agree
 * on which characters count. The second test covers finding and naming the first such character,
 * then the UTF-8 functions, which also face malformed bytes and a length limit.
 */
#include "support/control_text.h"

#include <gtest/gtest.h>

namespace tavrel {
namespace {

TEST(ControlText, EveryControlCharacterBecomesAVisibleEscape) {
    struct Case {
        std::u16string in;
        std::u16string out;
    };
    const Case cases[] = {
        {u"hero01", u"hero01"},
        {u"江湖客栈 ~", u"江湖客栈 ~"},
        {u"a\r\n03:00:00:〖hero01〗登陆:FAKE", u"a\\r\\n03:00:00:〖hero01〗登陆:FAKE"},
        {u"tab\there", u"tab\\there"},
        {std::u16string(u"nul\0end", 7), u"nul\\x00end"},
        {u"\x1b[31mred", u"\\x1b[31mred"},
        {u"del\x7f", u"del\\x7f"},
        {u"nel\x85", u"nel\\u0085"},
        {u"\x9f\xa0", u"\\u009f\xa0"},  // U+00A0 is no control character
        {u"a\u2028b\u2029c", u"a\\u2028b\\u2029c"},
        {u"\u202eevil\u202c", u"\\u202eevil\\u202c"},
        {u"\u202a\u202b\u202d\u2066\u2067\u2068\u2069", u"\\u202a\\u202b\\u202d\\u2066\\u2067\\u2068\\u2069"},
        {u"\u200e\u200f\u061c", u"\\u200e\\u200f\\u061c"},
        {u"\ufeffbom", u"\\ufeffbom"},
        {u"zw\u200bj\u200dnj\u200c\u2060", u"zw\\u200bj\\u200dnj\\u200c\\u2060"},
        // Characters that show as nothing: two names would look alike.
        {u"ok\u00adname", u"ok\\u00adname"},
        {u"ok\U000E0041name", u"ok\\U000e0041name"},
        {u"\u3164\u115f\u1160\uffa0", u"\\u3164\\u115f\\u1160\\uffa0"},
        {u"heart\u2764\ufe0f", u"heart\u2764\\ufe0f"},
        {u"vs\U000E0100", u"vs\\U000e0100"},
        {u"\u034f\u17b4\u180b\u2065\ufff0", u"\\u034f\\u17b4\\u180b\\u2065\\ufff0"},
        {u"\u0600\u06dd\U000110BD\U0001D173", u"\\u0600\\u06dd\\U000110bd\\U0001d173"},
        {u"non\ufffe\uffff\ufdd0\U0001FFFE", u"non\\ufffe\\uffff\\ufdd0\\U0001fffe"},
        {std::u16string(u"lone") + char16_t(0xD800) + u"x" + char16_t(0xDC00), u"lone\\ud800x\\udc00"},
        // Neighbours of the ranges are ordinary text, spaces included: they show as a gap.
        {u"\u2010\u2027\u202f\u2070\ufefe\ufffc\ufffd\u00ac\u00ae\u3163\u3165\ufdcf\ufdf0",
         u"\u2010\u2027\u202f\u2070\ufefe\ufffc\ufffd\u00ac\u00ae\u3163\u3165\ufdcf\ufdf0"},
        {u" \u00a0\u3000 ", u" \u00a0\u3000 "},
        {u"emoji \U0001F600 中文 \U0001FFFD", u"emoji \U0001F600 中文 \U0001FFFD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escapeControlCharacters(c.in), c.out);
        // The detector must say yes exactly when escaping changes the text.
        EXPECT_EQ(hasControlCharacter(c.in), c.in != c.out);
        // A backslash does not count as a control character, so text already escaped is not
        // flagged again.
        EXPECT_FALSE(hasControlCharacter(escapeControlCharacters(c.in)));
    }
}

TEST(ControlText, NamesTheFirstOneAndEscapesUtf8) {
    // Two characters qualify here, and the earlier one is returned.
    EXPECT_EQ(firstControlCharacter(u"ok\u00adna\u202ee"), char32_t{0xAD});
    // In UTF-16 this is a surrogate pair; the answer is the whole code point, not its first half.
    EXPECT_EQ(firstControlCharacter(u"tag\U000E0041"), char32_t{0xE0041});
    EXPECT_EQ(firstControlCharacter(u"hero01"), std::nullopt);
    // Names are padded to at least four digits, in upper case unlike the escapes.
    EXPECT_EQ(codePointName(0xAD), "U+00AD");
    EXPECT_EQ(codePointName(0xE0041), "U+E0041");
    EXPECT_EQ(codePointName(0x10FFFF), "U+10FFFF");

    // The bytes C2 9B decode to U+009B and E2 80 AE to U+202E, so the escapes name characters, not
    // bytes.
    EXPECT_EQ(visibleText("a\r\n\x1b[2Jb\xc2\x9b\xe2\x80\xae"), "a\\r\\n\\x1b[2Jb\\u009b\\u202e");
    EXPECT_EQ(visibleText("bad \xff byte"), "bad \xef\xbf\xbd byte");
    EXPECT_EQ(visibleText("江湖"), "江湖");
    // Cut at a whole character, what is kept still escaped.
    EXPECT_EQ(visibleExcerpt("abc", 3), "abc");
    // The limit counts input bytes before escaping: ESC and three x make 4, though the result is
    // longer.
    EXPECT_EQ(visibleExcerpt("\x1b" + std::string(100, 'x'), 4), "\\x1bxxx...");
    // "ab" takes 2 bytes and 江 takes 3, so 江 would end at byte 5 and is dropped whole.
    EXPECT_EQ(visibleExcerpt("ab江湖", 4), "ab...");
}

}  // namespace
}  // namespace tavrel
