#pragma once
// A table of elements that never move: the first block holds the elements known at the start,
// later ones go into blocks of their own. Readers on any thread index it without a lock while one
// writer at a time appends; an element counts (size()) only once it is set up.
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tavrel {

template <class T, std::size_t BlockSize = 256, std::size_t MaxBlocks = 4096>
class GrowingTable {
public:
    explicit GrowingTable(std::size_t initial) : first_(initial), size_(initial) {
        owned_.push_back(std::make_unique<T[]>(initial));
        blocks_[0].store(owned_.back().get(), std::memory_order_release);
    }
    GrowingTable(const GrowingTable&) = delete;
    GrowingTable& operator=(const GrowingTable&) = delete;

    std::size_t size() const { return size_.load(std::memory_order_acquire); }
    std::size_t capacity() const { return first_ + (MaxBlocks - 1) * BlockSize; }

    // i < size().
    T& operator[](std::size_t i) const {
        if (i < first_) return blocks_[0].load(std::memory_order_acquire)[i];
        const std::size_t later = i - first_;
        return blocks_[1 + later / BlockSize].load(std::memory_order_acquire)[later % BlockSize];
    }

    // Sets up the next element with setUp and only then counts it; its index, or nothing when
    // the table is full.
    template <class SetUp>
    std::optional<std::size_t> append(SetUp&& setUp) {
        std::lock_guard lock(appending_);
        const std::size_t i = size_.load(std::memory_order_relaxed);
        if (i >= capacity()) return std::nullopt;
        if (i >= first_ && (i - first_) % BlockSize == 0) {
            owned_.push_back(std::make_unique<T[]>(BlockSize));
            blocks_[1 + (i - first_) / BlockSize].store(owned_.back().get(), std::memory_order_release);
        }
        setUp((*this)[i]);
        size_.store(i + 1, std::memory_order_release);
        return i;
    }

private:
    const std::size_t first_;
    std::array<std::atomic<T*>, MaxBlocks> blocks_{};
    std::vector<std::unique_ptr<T[]>> owned_;  // the writer's only
    std::atomic<std::size_t> size_;
    std::mutex appending_;
};

}  // namespace tavrel
