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
        // Neighbours of the ranges are ordinary text.
        {u"\u2010\u2027\u202f\u2065\u2070\ufefe\ufff8\ufffc\ufffd",
         u"\u2010\u2027\u202f\u2065\u2070\ufefe\ufff8\ufffc\ufffd"},
        {u"emoji \U0001F600 中文", u"emoji \U0001F600 中文"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escapeControlCharacters(c.in), c.out);
        EXPECT_EQ(hasControlCharacter(c.in), c.in != c.out);
        EXPECT_FALSE(hasControlCharacter(escapeControlCharacters(c.in)));
    }
}

}  // namespace
}  // namespace tavrel
