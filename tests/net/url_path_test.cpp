#include "net/url_path.h"

#include <gtest/gtest.h>

#include "support/utf.h"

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
