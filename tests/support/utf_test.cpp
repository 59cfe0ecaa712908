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

// Only well-formed UTF-8 decodes: an overlong line feed or slash, an encoded surrogate or a value
// past U+10FFFF is a replacement character for each of its bytes, never the character it spells.
TEST(Utf, MalformedSequencesNeverBecomeCharacters) {
    const std::pair<std::string, std::u16string> cases[] = {
        {"a\xC0\x8A"
         "b",
         u"a\uFFFD\uFFFD"
         u"b"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},
        {"\xE0\x80\x8A", u"\uFFFD\uFFFD\uFFFD"},
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"\xF0\x80\x80\x8A", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xC2\x9B\xEF\xBF\xBF\xF3\xA0\x81\x81", u"\u009B\uFFFF\U000E0041"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(tavrel::fromUtf8(bytes), text);
}
