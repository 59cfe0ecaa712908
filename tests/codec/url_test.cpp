#include "net/codec/url.h"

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
        {u"100%=?#", u"100%=?#"},      // an escape already there is not encoded twice
        {u"!~\"'<>", u"!~\"'<>"},
        {u"\t\r\n\x7F", u"%09%0d%0a%7f"},
        {u"x\U0001F600", u"x?"},       // not in GBK: "?"
    };
    for (const auto& c : cases) EXPECT_EQ(tavrel::urlEncode(c.in), c.out) << tavrel::toUtf8(c.in);
}

TEST(SplitUrlPath, PathAfterTheHostsSlash) {
    const struct {
        const char16_t* url;
        bool ok;
        const char16_t* path;
    } cases[] = {
        {u"http://www.jh.com/chat/login.asp", true, u"chat/login.asp"},
        {u"http://jh.com/a.asp?x=1&y=2", true, u"a.asp?x=1&y=2"},
        {u"http://www.jh.com/", true, u""},
        {u"see http://a.b/x", true, u"x"},
        {u"http://localhost/chat/", false, u"unchanged"},
        {u"http://www.jh.com:80/chat/", false, u"unchanged"},
        {u"https://www.jh.com/chat/", false, u"unchanged"},
        {u"http://www.jh.com", false, u"unchanged"},
    };
    for (const auto& c : cases) {
        std::u16string path = u"unchanged";
        EXPECT_EQ(tavrel::splitUrlPath(c.url, path), c.ok) << tavrel::toUtf8(c.url);
        EXPECT_EQ(path, c.path) << tavrel::toUtf8(c.url);
    }
}
