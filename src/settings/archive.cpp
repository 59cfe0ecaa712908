/*
 * Encodes integers, strings and lists into a growing byte buffer and decodes them again from a
 * byte range. When writing, everything but the text of a string goes through put(), low byte
 * first. When reading, get() takes the fixed-size integers and the public reads build on it,
 * putting the position back when they fail. Integers and counts carry no type tag, so a caller
 * must read values in the order they were written.
 */
#include "settings/archive.h"

#include <bit>
#include <cstring>

#include "codec/gbk.h"

namespace tavrel {

namespace {
// Smallest encoded string: a one-byte length of 0.
constexpr std::size_t kMinStringBytes = 1;
// Applied to the 8-byte length alone; the shorter forms stay below 2^32. Either way 2 * length in
// readString() cannot wrap around 64 bits.
constexpr std::uint64_t kMaxStringLength = 0x7FFFFFFF;
}  // namespace

void ArchiveWriter::put(std::uint64_t value, int size) {
    char* p = grow(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) p[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void ArchiveWriter::writeInt32(std::int32_t value) { put(static_cast<std::uint32_t>(value), 4); }

void ArchiveWriter::writeString(std::u16string_view text) {
    const std::uint64_t length = text.size();
    // Mark the string as UTF-16 (FF, then FFFE), then the length in its shortest form.
    if (length < 0xFF) {
        // Three units give the bytes FF FE FF 03, followed by the text.
        put(0xFFFEFF | (length << 24), 4);
    } else {
        put(0xFFFFFEFF, 4);
        // 0xFFFE itself takes the 4-byte form, since that 16-bit value is the mark, and 0xFFFF
        // announces a longer length. A length of 300 becomes FF FE FF FF 2C 01.
        if (length < 0xFFFE) {
            put(length, 2);
        } else {
            put(0xFFFF, 2);
            if (length < 0xFFFFFFFF) {
                put(length, 4);
            } else {
                put(0xFFFFFFFF, 4);
                put(length, 8);
            }
        }
    }
    char* p = grow(2 * text.size());
    if constexpr (std::endian::native == std::endian::little) {
        if (!text.empty()) std::memcpy(p, text.data(), 2 * text.size());
    } else {
        for (const char16_t c : text) {
            *p++ = static_cast<char>(c & 0xFF);
            *p++ = static_cast<char>(c >> 8);
        }
    }
}

void ArchiveWriter::writeCount(std::size_t count) {
    // 65535 itself needs the long form, because FFFF in the short field announces it.
    if (count < 0xFFFF) {
        put(count, 2);
    } else {
        put(0xFFFF, 2);
        put(count, 4);
    }
}

void ArchiveWriter::writeStringList(const std::vector<std::u16string>& list) {
    writeCount(list.size());
    for (const auto& s : list) writeString(s);
}

void ArchiveWriter::writeIntList(const std::vector<int>& list) {
    writeCount(list.size());
    for (const int v : list) writeInt32(v);
}

bool ArchiveReader::get(std::uint64_t& value, int size) {
    // Checked before anything changes, so a failed call leaves both value and pos_ as they were.
    if (remaining() < static_cast<std::size_t>(size)) return false;
    value = 0;
    for (int i = 0; i < size; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes_[pos_ + i])) << (8 * i);
    pos_ += static_cast<std::size_t>(size);
    return true;
}

std::optional<std::int32_t> ArchiveReader::readInt32() {
    std::uint64_t v = 0;
    if (!get(v, 4)) return std::nullopt;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

// Tries the forms from shortest to longest; a field with all bits set leads on to the next size.
// On failure it may already have moved pos_, so the caller must put it back.
bool ArchiveReader::readLength(std::uint64_t& length, bool& wide) {
    std::uint64_t v = 0;
    wide = false;
    if (!get(v, 1)) return false;
    if (v < 0xFF) {
        length = v;
        return true;
    }
    if (!get(v, 2)) return false;
    if (v == 0xFFFE) {
        // UTF-16 mark: the length prefix starts again.
        wide = true;
        if (!get(v, 1)) return false;
        if (v < 0xFF) {
            length = v;
            return true;
        }
        if (!get(v, 2)) return false;
    }
    if (v < 0xFFFF) {
        length = v;
        return true;
    }
    if (!get(v, 4)) return false;
    if (v < 0xFFFFFFFF) {
        length = v;
        return true;
    }
    if (!get(v, 8)) return false;
    length = v;
    return v <= kMaxStringLength;
}

std::optional<std::u16string> ArchiveReader::readString() {
    const std::size_t start = pos_;
    std::uint64_t length = 0;
    bool wide = false;
    // length counts bytes in the 8-bit form and 2-byte units in the wide one; both are compared as
    // bytes with what is left, before the string is allocated.
    if (!readLength(length, wide) || (wide ? 2 * length : length) > remaining()) {
        pos_ = start;
        return std::nullopt;
    }
    const char* p = bytes_.data() + pos_;
    if (!wide) {
        pos_ += static_cast<std::size_t>(length);
        return fromGbk(std::string_view(p, static_cast<std::size_t>(length)));
    }
    pos_ += static_cast<std::size_t>(2 * length);
    std::u16string text(static_cast<std::size_t>(length), u'\0');
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(text.data(), p, 2 * text.size());
    } else {
        for (std::size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char16_t>(static_cast<unsigned char>(p[2 * i]) |
                                            (static_cast<unsigned char>(p[2 * i + 1]) << 8));
    }
    return text;
}

// With 10 bytes left and 4-byte entries at most 2 can follow, so a count of 3 is refused. A
// minEntrySize of 0 turns this check off.
std::optional<std::size_t> ArchiveReader::readCount(std::size_t minEntrySize) {
    const std::size_t start = pos_;
    std::uint64_t v = 0;
    if (!get(v, 2)) return std::nullopt;
    if (v == 0xFFFF && !get(v, 4)) {
        pos_ = start;
        return std::nullopt;
    }
    // A damaged count must not make us allocate more than the file could fill.
    if (minEntrySize != 0 && v > remaining() / minEntrySize) {
        pos_ = start;
        return std::nullopt;
    }
    return static_cast<std::size_t>(v);
}

std::optional<std::vector<std::u16string>> ArchiveReader::readStringList() {
    const std::size_t start = pos_;
    const auto count = readCount(kMinStringBytes);
    if (!count) return std::nullopt;
    std::vector<std::u16string> list(*count);
    for (auto& entry : list) {
        auto s = readString();
        if (!s) {
            // Back to before the count, not just before the failed string, so the caller never
            // sees a half-read list.
            pos_ = start;
            return std::nullopt;
        }
        entry = std::move(*s);
    }
    return list;
}

std::optional<std::vector<int>> ArchiveReader::readIntList() {
    const std::size_t start = pos_;
    const auto count = readCount(4);
    if (!count) return std::nullopt;
    std::vector<int> list(*count);
    for (int& entry : list) {
        const auto v = readInt32();
        if (!v) {
            pos_ = start;
            return std::nullopt;
        }
        entry = *v;
    }
    return list;
}

}  // namespace tavrel
