#pragma once
// The settings file's primitive encodings: little-endian integers, strings with a length prefix
// (written marked as UTF-16, read also in the unmarked 8-bit form) and list counts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

class ArchiveWriter {
public:
    void writeInt32(std::int32_t value);
    void writeString(std::u16string_view text);
    void writeCount(std::size_t count);
    void writeStringList(const std::vector<std::u16string>& list);
    void writeIntList(const std::vector<int>& list);

    const std::string& bytes() const { return bytes_; }
    std::string take() { return std::move(bytes_); }
    void reserve(std::size_t n) { bytes_.reserve(n); }

private:
    void put(std::uint64_t value, int size);
    std::string bytes_;
};

// Reads from a byte range. Every read either yields a whole value or fails and leaves the
// position where it was; a length or count is checked against the bytes left before anything
// is allocated for it.
class ArchiveReader {
public:
    explicit ArchiveReader(std::string_view bytes) : bytes_(bytes) {}

    std::optional<std::int32_t> readInt32();
    std::optional<std::u16string> readString();
    // A count, known to be satisfiable by entries of at least minEntrySize bytes.
    std::optional<std::size_t> readCount(std::size_t minEntrySize);
    std::optional<std::vector<std::u16string>> readStringList();
    std::optional<std::vector<int>> readIntList();

    std::size_t remaining() const { return bytes_.size() - pos_; }

private:
    bool get(std::uint64_t& value, int size);
    bool readLength(std::uint64_t& length, bool& wide);
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

}  // namespace tavrel
