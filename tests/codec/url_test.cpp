#include "codec/url.h"

#include <gtest/gtest.h>

#include "support/utf.h"

TEST(UrlEncode, ByteTable) {
    const struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"", u""},
        {u"a b+c&d", u"a b%2Bc%26d"},
        {u"大家", u"%b4%f3%bc%d2"},
        {u"100%=?#", u"100%=?#"},  // an escape already there is not encoded twice
        {u"!~\"'<>", u"!~\"'<>"},
        {u"\t\r\n\x7F", u"%09%0d%0a%7f"},
        {u"x\U0001F600", u"x?"},  // not in GBK: "?"
    };
    for (const auto& c : cases) EXPECT_EQ(tavrel::urlEncode(c.in), c.out) << tavrel::toUtf8(c.in);
}
