/*
 * Checks the conversion between UTF-16 text and GBK bytes in both directions: known byte strings,
 * a sweep over two-byte codes, text or bytes without a counterpart, and the stop at a NUL. The
 * last test feeds the same bytes to a stream decoder in pieces. It takes what fromGbk makes of the
 * whole input as the expected text, so it leans on the earlier tests for fromGbk itself.
 */
#include "codec/gbk.h"

#include <gtest/gtest.h>

#include <string>

#include "support/utf.h"

using tavrel::fromGbk;
using tavrel::toGbk;

TEST(Gbk, KnownBytesAndRoundTrip) {
    EXPECT_EQ(toGbk(u"大家"), "\xB4\xF3\xBC\xD2");
    EXPECT_EQ(toGbk(u"€é"), "\x80\xA8\xA6");
    EXPECT_EQ(fromGbk("\xB4\xF3\xBC\xD2"), u"大家");
    const std::u16string text = u"登陆存点:abc〖〗江湖客栈\r\n€é";
    EXPECT_EQ(fromGbk(toGbk(text)), text);
    EXPECT_EQ(toGbk(u""), "");
    EXPECT_EQ(fromGbk(""), u"");
}

TEST(Gbk, EveryCharacterOfTheCodePageComesBack) {
    int characters = 0;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
        for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
            const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
            const std::u16string text = fromGbk(pair);
            // Unassigned pairs are skipped. They decode to U+FFFD alone or, when the trail is
            // ASCII, to two characters: A1 40 gives U+FFFD and "@".
            if (text.size() != 1 || text[0] == u'\uFFFD') continue;
            ++characters;
            // Text is compared, not bytes, so a character with two codes passes whichever one
            // toGbk picks.
            ASSERT_EQ(fromGbk(toGbk(text)), text) << lead << " " << trail;
        }
    // Guards against a decoder that rejects nearly everything, which would skip the check above
    // and pass.
    EXPECT_GT(characters, 21000);
}

TEST(Gbk, WhatGbkCannotHoldBecomesQuestionMark) {
    EXPECT_EQ(toGbk(u"a한b"), "a?b");
    EXPECT_EQ(toGbk(u"x\U0001F600y"), "x?y");  // one mark for the surrogate pair
    EXPECT_EQ(toGbk(std::u16string(u"\xD800z")), "?z");
}

TEST(Gbk, InvalidBytesBecomeReplacementAndDecodingGoesOn) {
    const struct {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"\xFF"
         "a",
         u"\uFFFD"
         u"a"},
        {"a\x81", u"a\uFFFD"},  // truncated pair
        {"\x81 b", u"\uFFFD b"},  // not a trail byte
        {"\xA2\xA0z", u"\uFFFDz"},  // unassigned pair
        {"\xA1\x40z", u"\uFFFD@z"},  // unassigned pair with an ASCII trail
        {"\xB4\xF3\x81\x7F\xBC\xD2", u"大\uFFFD\x7F家"},
    };
    for (const auto& c : cases) EXPECT_EQ(fromGbk(c.in), c.out) << c.in;
}

TEST(Gbk, DecodingStopsAtTheFirstNul) {
    EXPECT_EQ(fromGbk(std::string("ab\0cd", 5)), u"ab");
    EXPECT_EQ(fromGbk(std::string("\xB4\xF3\0\xBC\xD2", 5)), u"大");
    EXPECT_EQ(fromGbk(std::string("\0x", 2)), u"");
}

// Every way of cutting the bytes in two or three pieces decodes as the whole does.
TEST(Gbk, StreamDecodingMatchesWholeDecodingAtEveryCut) {
    const std::string inputs[] = {
        "\xB4\xF3\xBC\xD2\xBA\xC3 ok",
        "\xFF"
        "a\x81 b\xA2\xA0z\xA1\x40z\xB4\xF3\x81\x7F\xBC\xD2\x81",
        std::string("\xB4\xF3\0\xBC\xD2", 5),
        std::string("\x81\0z", 3),
        "\x81\x81\x81\x40",
    };
    for (const std::string& in : inputs) {
        const std::u16string whole = fromGbk(in);
        // With a == b or a cut at either end a piece is empty, so feeding nothing must not disturb
        // a pending lead byte.
        for (std::size_t a = 0; a <= in.size(); ++a)
            for (std::size_t b = a; b <= in.size(); ++b) {
                tavrel::GbkStreamDecoder decoder;
                std::u16string out;
                decoder.feed(std::string_view(in).substr(0, a), out);
                decoder.feed(std::string_view(in).substr(a, b - a), out);
                decoder.feed(std::string_view(in).substr(b), out);
                // A lead byte at the very end stays undecided until here, as the next piece could
                // have held its trail.
                decoder.finish(out);
                EXPECT_EQ(out, whole) << a << " " << b;
            }
    }
}
