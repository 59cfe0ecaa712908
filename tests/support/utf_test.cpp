#include "support/utf.h"

#include <gtest/gtest.h>

TEST(Utf, RoundTripsChineseAndSurrogates) {
    const std::u16string text = u"登陆存点 abc \U0001F600";
    EXPECT_EQ(tavrel::fromUtf8(tavrel::toUtf8(text)), text);
    EXPECT_EQ(tavrel::toUtf8(u"〖"), "\xE3\x80\x96");
}

TEST(Utf, InvalidBytesBecomeReplacement) {
    EXPECT_EQ(tavrel::fromUtf8("a\xFF"
                               "b"),
              u"a\uFFFD"
              u"b");
    EXPECT_EQ(tavrel::fromUtf8("\xE3\x80"), u"\uFFFD\uFFFD");
}
