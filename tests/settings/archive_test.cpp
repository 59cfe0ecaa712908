/*
 * Checks the byte format of strings, counts and lists in both directions. The expected bytes are
 * spelled out by hand, so a mistake shared by ArchiveWriter and ArchiveReader cannot hide behind a
 * round trip. What the writer produces is compared with them and mostly read back; the reader is
 * then given forms the writer does not use and lengths that cannot be true. Numbers are
 * little-endian throughout.
 */
#include "settings/archive.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrel {
namespace {

// Appends byte by byte, because a string built from a plain literal would stop at the first zero
// byte.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (const int b : list) s += static_cast<char>(b);
    return s;
}

TEST(Archive, StringLengthPrefixes) {
    // FF FE FF marks UTF-16, and the length counts code units, not bytes. It takes one byte up to
    // 254, then FF and 16 bits up to 0xFFFD, then FF FF FF and 32 bits: 300 is 0x012C, written FF
    // 2C 01.
    const struct {
        std::size_t length;
        std::string prefix;
    } cases[] = {
        {0, bytes({0xFF, 0xFE, 0xFF, 0x00})},
        {3, bytes({0xFF, 0xFE, 0xFF, 0x03})},
        {254, bytes({0xFF, 0xFE, 0xFF, 0xFE})},
        {255, bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0x00})},
        {300, bytes({0xFF, 0xFE, 0xFF, 0xFF, 0x2C, 0x01})},
        {0xFFFD, bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFD, 0xFF})},
        {0xFFFE, bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00})},
        {0x10000, bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00})},
    };
    for (const auto& c : cases) {
        std::u16string text(c.length, u'字');
        // A first character unlike the rest shows that the text starts right after the prefix and
        // in which order the bytes of a unit stand: "A" is 41 00, and 字, U+5B57, is 57 5B.
        if (c.length) text[0] = u'A';
        ArchiveWriter out;
        out.writeString(text);
        const std::string b(out.bytes());
        ASSERT_EQ(b.size(), c.prefix.size() + 2 * c.length) << c.length;
        EXPECT_EQ(b.substr(0, c.prefix.size()), c.prefix) << c.length;
        if (c.length) {
            EXPECT_EQ(b.substr(c.prefix.size(), 4), bytes({0x41, 0x00, 0x57, 0x5B})) << c.length;
        }
        ArchiveReader in(b);
        EXPECT_EQ(in.readString(), text) << c.length;
        EXPECT_EQ(in.remaining(), 0u);
    }
}

TEST(Archive, Counts) {
    // A count takes 16 bits up to 0xFFFE; from 0xFFFF on, FF FF announces 32 bits. 70000 is
    // 0x00011170, hence 70 11 01 00. Unlike a string length, 0xFFFE still fits the short form.
    const struct {
        std::size_t count;
        std::string encoded;
    } cases[] = {
        {0, bytes({0x00, 0x00})},
        {25, bytes({0x19, 0x00})},
        {0xFFFE, bytes({0xFE, 0xFF})},
        {0xFFFF, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00})},
        {70000, bytes({0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00})},
    };
    for (const auto& c : cases) {
        ArchiveWriter out;
        out.writeCount(c.count);
        EXPECT_EQ(out.bytes(), c.encoded) << c.count;
    }
    ArchiveWriter out;
    out.writeIntList(std::vector<int>(70000, -2));
    EXPECT_EQ(out.bytes().substr(0, 6), bytes({0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}));
    EXPECT_EQ(out.bytes().substr(6, 4), bytes({0xFE, 0xFF, 0xFF, 0xFF}));
    ArchiveReader in(out.bytes());
    EXPECT_EQ(in.readIntList(), std::vector<int>(70000, -2));
}

// Forms the writer never produces but the reader accepts, and damaged lengths it must refuse.
TEST(Archive, ReadsEveryLengthFormAndRefusesImpossibleOnes) {
    const std::string gbk = bytes({0xD6, 0xD0, 0xCE, 0xC4});  // 中文 in code page 936
    // Without the UTF-16 mark the text is 8-bit and its length counts bytes. A field of all ones
    // leads on to the next wider one, from 8 to 16, 32 and 64 bits. In the "one byte short" row
    // two units need four bytes and three are there.
    const struct {
        const char* what;
        std::string encoded;
        std::optional<std::u16string> text;
    } cases[] = {
        {"8-bit", bytes({0x04}) + gbk, u"中文"},
        {"8-bit, 16-bit length", bytes({0xFF, 0x04, 0x00}) + gbk, u"中文"},
        {"8-bit, 32-bit length", bytes({0xFF, 0xFF, 0xFF, 0x04, 0x00, 0x00, 0x00}) + gbk, u"中文"},
        {"8-bit, 64-bit length", bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0, 0, 0, 0, 0, 0, 0}) + gbk,
         u"中文"},
        {"8-bit ascii", bytes({0x02, 'o', 'k'}), u"ok"},
        {"UTF-16, length 0xFFFE as 16 bits", bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFE, 0xFF}) + std::string(0x1FFFC, 'a'),
         std::u16string(0xFFFE, u'\x6161')},
        {"UTF-16, 64-bit length",
         bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x41, 0x00}),
         u"A"},
        {"64-bit length above 0x7FFFFFFF",
         bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80, 0, 0, 0, 0}), std::nullopt},
        {"length beyond the end", bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), std::nullopt},
        {"one byte short", bytes({0xFF, 0xFE, 0xFF, 0x02, 0x41, 0x00, 0x42}), std::nullopt},
        {"prefix cut", bytes({0xFF, 0xFE}), std::nullopt},
    };
    for (const auto& c : cases) {
        ArchiveReader in(c.encoded);
        EXPECT_EQ(in.readString(), c.text) << c.what;
        // A failed read takes nothing.
        if (!c.text) {
            EXPECT_EQ(in.remaining(), c.encoded.size()) << c.what;
        }
    }
}

TEST(Archive, RefusesCountsTheBytesCannotHold) {
    // 0xFFFFFFFF strings announced, two present.
    const std::string manyStrings = bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00});
    // The last two bytes are two empty strings of one byte each. Even empty strings need a byte,
    // so the count cannot be met, and the refused read gives back the count's six bytes too.
    ArchiveReader strings(manyStrings);
    EXPECT_EQ(strings.readStringList(), std::nullopt);
    EXPECT_EQ(strings.remaining(), 8u);
    // Three ints announced, eleven bytes present.
    const std::string threeInts = bytes({0x03, 0x00, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0});
    // Three ints need twelve bytes.
    ArchiveReader ints(threeInts);
    EXPECT_EQ(ints.readIntList(), std::nullopt);
    // FF FF promises a 32-bit count, but only two of its four bytes follow.
    const std::string cutCount = bytes({0xFF, 0xFF, 0x70, 0x11});
    ArchiveReader cut(cutCount);
    EXPECT_EQ(cut.readCount(1), std::nullopt);
}

}  // namespace
}  // namespace tavrel
