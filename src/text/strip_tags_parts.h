#pragma once
// The pieces stripTags works with: markers and their gaps, the rolling hash, the index of segments
// filed after the start, and the working memory kept per thread. Internal to the text layer.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace tavrel::strip_detail {

constexpr std::uint64_t kBase = 0x9E3779B97F4A7C15ull;  // odd; arithmetic modulo 2^64
constexpr std::uint64_t kMix = 0xD6E8FEB86659FD93ull;  // odd: key * kMix is a bijection

inline std::uint64_t powerOf(std::uint32_t len) {
    static const std::array<std::uint64_t, 4096> table = [] {
        std::array<std::uint64_t, 4096> t{};
        t[0] = 1;
        for (std::size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * kBase;
        return t;
    }();
    if (len < table.size()) return table[len];
    std::uint64_t result = 1, b = kBase;
    for (std::uint32_t e = len; e; e >>= 1, b *= b)
        if (e & 1) result *= b;
    return result;
}

enum : std::uint32_t { kHead = 0, kOpen = 1u << 30, kClose = 2u << 30, kDead = 3u << 30, kKindMask = 3u << 30 };

struct Marker {
    std::uint64_t hash = 0;  // of the gap after the marker
    std::uint32_t lenKind = 0;  // gap length, kind in the top two bits
    std::int32_t prev = -1;
    std::int32_t next = -1;
    std::int32_t head = -1;  // >= 0: first piece of the gap; else the gap starts at ~head
    std::int32_t tail = -1;  // last piece, when head >= 0
    std::int32_t group = -1;  // a ">": its group in the start index

    std::uint32_t len() const { return lenKind & ~kKindMask; }
    std::uint32_t kind() const { return lenKind & kKindMask; }
    void setKind(std::uint32_t k) { lenKind = len() | k; }
};

struct Piece {
    std::uint32_t start, end;
    std::int32_t next;
};

inline std::uint64_t blockHash(const Marker& open) { return std::uint64_t{u'<'} * powerOf(open.len()) + open.hash; }

// Segments filed after the start, by last block hash (entries go stale and are dropped when read).
class LateIndex {
public:
    bool empty() const { return used_ == 0; }

    void add(std::uint64_t key, std::int32_t close) {
        if (2 * (used_ + 1) > slots_.size()) grow();
        Slot& s = slots_[find(key)];
        if (!s.used) {
            s.used = true;
            s.key = key;
            ++used_;
        }
        entries_.push_back({close, s.head});
        s.head = static_cast<std::int32_t>(entries_.size()) - 1;
    }

    // keep(close) decides whether an entry stays.
    template <typename Keep>
    void visit(std::uint64_t key, Keep keep) {
        if (used_ == 0) return;
        Slot& s = slots_[find(key)];
        if (!s.used) return;
        std::int32_t* link = &s.head;
        while (*link >= 0) {
            Entry& e = entries_[static_cast<std::size_t>(*link)];
            if (keep(e.close))
                link = &e.next;
            else
                *link = e.next;
        }
    }

private:
    struct Slot {
        std::uint64_t key = 0;
        std::int32_t head = -1;
        bool used = false;
    };
    struct Entry {
        std::int32_t close;
        std::int32_t next;
    };
    std::vector<Slot> slots_;
    std::vector<Entry> entries_;
    std::size_t used_ = 0;
    int bits_ = 0;

    std::size_t find(std::uint64_t key) const {
        std::size_t i = static_cast<std::size_t>((key * kMix) >> (64 - bits_));
        while (slots_[i].used && slots_[i].key != key) i = (i + 1) & (slots_.size() - 1);
        return i;
    }

    void grow() {
        bits_ = slots_.empty() ? 6 : bits_ + 1;
        std::vector<Slot> old(std::size_t{1} << bits_);
        old.swap(slots_);
        for (const Slot& s : old)
            if (s.used) slots_[find(s.key)] = s;
    }
};

struct Filed {
    std::uint64_t key;  // hash of the last block
    std::int32_t close;
    std::int32_t group;
};

struct Group {
    std::uint64_t key;
    std::int32_t begin;
    std::int32_t count;
};

struct GroupSlot {
    std::uint64_t key;
    std::int32_t group;  // -1: free
};

// Working memory, kept per thread between calls: fresh memory costs page faults that would
// otherwise be a good part of the time on large pages.
struct Scratch {
    std::vector<Marker> markers;
    std::vector<Piece> pieces;
    std::vector<Filed> filed;
    std::vector<std::int32_t> members;
    std::vector<Group> groups;
    std::vector<GroupSlot> slots;

    static constexpr std::size_t kKeepBytes = 32u << 20;  // enough for a 2 MB page
    void clear() {
        markers.clear();
        pieces.clear();
        filed.clear();
        members.clear();
        groups.clear();
        slots.clear();
    }
    void trim() {
        const std::size_t bytes = markers.capacity() * sizeof(Marker) + pieces.capacity() * sizeof(Piece) +
                                  members.capacity() * sizeof(std::int32_t) + filed.capacity() * sizeof(Filed) +
                                  groups.capacity() * sizeof(Group) + slots.capacity() * sizeof(GroupSlot);
        if (bytes > kKeepBytes) *this = Scratch{};
    }
};

}  // namespace tavrel::strip_detail
