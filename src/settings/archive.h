#pragma once
// The settings file's primitive encodings: little-endian integers, strings with a length prefix
// (written marked as UTF-16, read also in the unmarked 8-bit form) and list counts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrel {

class ArchiveWriter {
public:
    void writeInt32(std::int32_t value);
    void writeString(std::u16string_view text);
    void writeCount(std::size_t count);
    void writeStringList(const std::vector<std::u16string>& list);
    void writeIntList(const std::vector<int>& list);

    std::string_view bytes() const { return std::string_view(bytes_).substr(0, used_); }
    std::string take() {
        bytes_.resize(used_);
        used_ = 0;
        return std::move(bytes_);
    }
    void reserve(std::size_t n) {
        if (n > bytes_.size()) bytes_.resize(n);
    }

private:
    // Room for n more bytes; the buffer only grows, so writing needs no per-call bookkeeping.
    char* grow(std::size_t n) {
        if (bytes_.size() - used_ < n) bytes_.resize(std::max(2 * bytes_.size(), used_ + n));
        char* p = bytes_.data() + used_;
        used_ += n;
        return p;
    }
    void put(std::uint64_t value, int size);
    std::string bytes_;
    std::size_t used_ = 0;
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
