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
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escapeControlCharacters(c.in), c.out);
        EXPECT_EQ(hasControlCharacter(c.in), c.in != c.out);
        EXPECT_FALSE(hasControlCharacter(escapeControlCharacters(c.in)));
    }
}

}  // namespace
}  // namespace tavrel
