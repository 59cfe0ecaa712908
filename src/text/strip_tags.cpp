// stripTags: white space out, then repeatedly the first tag "<[^>]+>" with every identical copy.
//
// Done literally this is quadratic on pages with many distinct tags. The same result comes from
// looking at the text as segments, each ended by a ">": a tag is the part of a segment from one of
// its "<" to its end, plus the ">". So the first tag is the part from the first "<" of the first
// segment holding a "<" that is not directly before its ">", and its copies are exactly the
// segments ending in the same text. Removing a copy joins what stays of its segment with the next
// segment. Segments before the first tag never change again, so the search moves only forward.
//
// The text is kept as a linked list of markers ("<" and ">"), each followed by a gap of plain
// characters (a list of pieces of the original text, with a rolling hash). A "<" and its gap form a
// block; segments are found by the hash of their last block and confirmed block by block and then
// character by character, so the result never depends on the hash.
#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "text/pattern.h"

namespace tavrel {
namespace {

constexpr std::uint64_t kBase = 0x9E3779B97F4A7C15ull;  // odd; arithmetic modulo 2^64

struct Gap {
    std::uint64_t hash = 0;
    std::uint64_t power = 1;  // kBase^len
    std::uint32_t len = 0;
    std::int32_t firstPiece = -1;
    std::int32_t lastPiece = -1;
};

struct Piece {
    std::uint32_t start, end;
    std::int32_t next;
};

enum : std::uint8_t { kHead, kOpen, kClose, kDead };

class TagStripper {
public:
    explicit TagStripper(std::u16string& text) : s_(text) {}

    void run() {
        build();
        process();
        emit();
    }

private:
    std::u16string& s_;
    // Marker 0 is the head (the text before the first marker).
    std::vector<std::uint32_t> pos_;
    std::vector<std::uint8_t> kind_;
    std::vector<std::int32_t> prev_, next_;
    std::vector<Gap> gap_;
    std::vector<Piece> pieces_;
    std::vector<std::uint32_t> stamp_;
    std::unordered_map<std::uint64_t, std::vector<std::int32_t>> bySuffix_;  // last block hash -> ">" markers

    std::size_t idx(std::int32_t m) const { return static_cast<std::size_t>(m); }

    std::uint64_t blockHash(std::int32_t open) const {
        const Gap& g = gap_[idx(open)];
        return std::uint64_t{u'<'} * g.power + g.hash;
    }

    void build() {
        const std::size_t n = s_.size();
        std::size_t markers = 1;
        for (char16_t c : s_) markers += (c == u'<' || c == u'>');
        pos_.reserve(markers);
        kind_.reserve(markers);
        pos_.push_back(0);
        kind_.push_back(kHead);
        for (std::size_t i = 0; i < n; ++i)
            if (s_[i] == u'<' || s_[i] == u'>') {
                pos_.push_back(static_cast<std::uint32_t>(i));
                kind_.push_back(s_[i] == u'<' ? kOpen : kClose);
            }
        const auto count = static_cast<std::int32_t>(pos_.size());
        prev_.resize(idx(count));
        next_.resize(idx(count));
        gap_.resize(idx(count));
        stamp_.assign(idx(count), 0);
        pieces_.reserve(idx(count));
        for (std::int32_t m = 0; m < count; ++m) {
            prev_[idx(m)] = m - 1;
            next_[idx(m)] = m + 1 < count ? m + 1 : -1;
            const std::uint32_t from = m == 0 ? 0 : pos_[idx(m)] + 1;
            const std::uint32_t to = m + 1 < count ? pos_[idx(m + 1)] : static_cast<std::uint32_t>(n);
            Gap& g = gap_[idx(m)];
            if (to > from) {
                std::uint64_t h = 0, p = 1;
                for (std::uint32_t i = from; i < to; ++i) {
                    h = h * kBase + s_[i];
                    p *= kBase;
                }
                g.hash = h;
                g.power = p;
                g.len = to - from;
                g.firstPiece = g.lastPiece = static_cast<std::int32_t>(pieces_.size());
                pieces_.push_back({from, to, -1});
            }
        }
        for (std::int32_t m = 1; m < count; ++m)
            if (kind_[idx(m)] == kClose) index(m);
    }

    // Files a ">" marker under the hash of its segment's last block (if it has one worth filing).
    void index(std::int32_t close) {
        const std::int32_t last = prev_[idx(close)];
        if (kind_[idx(last)] != kOpen) return;
        // A segment whose only "<" stands right before its ">" can never hold a tag.
        if (gap_[idx(last)].len == 0 && kind_[idx(prev_[idx(last)])] != kOpen) return;
        bySuffix_[blockHash(last)].push_back(close);
    }

    bool sameText(const Gap& a, const Gap& b) const {
        if (a.len != b.len || a.hash != b.hash) return false;
        std::int32_t pa = a.firstPiece, pb = b.firstPiece;
        std::uint32_t ia = pa >= 0 ? pieces_[idx(pa)].start : 0, ib = pb >= 0 ? pieces_[idx(pb)].start : 0;
        while (pa >= 0 && pb >= 0) {
            const Piece& x = pieces_[idx(pa)];
            const Piece& y = pieces_[idx(pb)];
            const std::uint32_t run = std::min(x.end - ia, y.end - ib);
            if (s_.compare(ia, run, s_, ib, run) != 0) return false;
            ia += run;
            ib += run;
            if (ia == x.end) {
                pa = x.next;
                if (pa >= 0) ia = pieces_[idx(pa)].start;
            }
            if (ib == y.end) {
                pb = y.next;
                if (pb >= 0) ib = pieces_[idx(pb)].start;
            }
        }
        return pa < 0 && pb < 0;
    }

    void append(Gap& to, const Gap& from) {
        to.hash = to.hash * from.power + from.hash;
        to.power *= from.power;
        to.len += from.len;
        if (from.firstPiece < 0) return;
        if (to.firstPiece < 0) {
            to.firstPiece = from.firstPiece;
        } else {
            pieces_[idx(to.lastPiece)].next = from.firstPiece;
        }
        to.lastPiece = from.lastPiece;
    }

    // Removes the markers first..close (a tag copy) and joins the gaps around it.
    std::int32_t removeCopy(std::int32_t first, std::int32_t close) {
        const std::int32_t before = prev_[idx(first)];
        const std::int32_t after = next_[idx(close)];
        next_[idx(before)] = after;
        if (after >= 0) prev_[idx(after)] = before;
        for (std::int32_t m = first;; m = next_[idx(m)]) {
            kind_[idx(m)] = kDead;
            if (m == close) break;
        }
        append(gap_[idx(before)], gap_[idx(close)]);
        return before;
    }

    void process() {
        std::vector<std::int32_t> blocks, copies, touched;
        std::uint32_t step = 0;
        std::int32_t segStart = 0;
        for (;;) {
            const std::int32_t first = next_[idx(segStart)];
            if (first < 0) return;
            if (kind_[idx(first)] == kClose) {
                segStart = first;
                continue;
            }
            blocks.clear();
            std::int32_t m = first;
            while (m >= 0 && kind_[idx(m)] == kOpen) {
                blocks.push_back(m);
                m = next_[idx(m)];
            }
            if (m < 0) return;  // the last segment is never closed: no tag is left anywhere
            if (blocks.size() == 1 && gap_[idx(first)].len == 0) {  // "<>"
                segStart = m;
                continue;
            }
            ++step;
            findCopies(blocks, step, copies);
            touched.clear();
            for (std::int32_t close : copies) {
                std::int32_t open = close;
                for (std::size_t k = 0; k < blocks.size(); ++k) open = prev_[idx(open)];
                touched.push_back(removeCopy(open, close));
            }
            // A block that took in the next segment's start may now end its segment, or may now
            // stand before a lone "<" that had not been worth filing.
            std::sort(touched.begin(), touched.end());
            touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
            for (std::int32_t t : touched) {
                if (kind_[idx(t)] != kOpen) continue;
                const std::int32_t n = next_[idx(t)];
                if (n < 0) continue;
                if (kind_[idx(n)] == kClose) {
                    index(n);
                } else if (gap_[idx(n)].len == 0 && next_[idx(n)] >= 0 && kind_[idx(next_[idx(n)])] == kClose) {
                    index(next_[idx(n)]);
                }
            }
        }
    }

    // Every segment ending in the blocks of the tag (the current segment among them).
    void findCopies(const std::vector<std::int32_t>& blocks, std::uint32_t step, std::vector<std::int32_t>& copies) {
        copies.clear();
        const std::uint64_t key = blockHash(blocks.back());
        auto found = bySuffix_.find(key);
        if (found == bySuffix_.end()) return;
        std::vector<std::int32_t>& list = found->second;
        std::size_t keep = 0;
        for (std::size_t k = 0; k < list.size(); ++k) {
            const std::int32_t close = list[k];
            if (kind_[idx(close)] != kClose || stamp_[idx(close)] == step) continue;  // gone or seen
            const std::int32_t last = prev_[idx(close)];
            if (kind_[idx(last)] != kOpen || blockHash(last) != key) continue;  // changed since filed
            stamp_[idx(close)] = step;
            if (endsWith(close, blocks)) {
                copies.push_back(close);
            } else {
                list[keep++] = close;
            }
        }
        list.resize(keep);
    }

    bool endsWith(std::int32_t close, const std::vector<std::int32_t>& blocks) const {
        std::int32_t m = close;
        for (std::size_t k = blocks.size(); k-- > 0;) {
            m = prev_[idx(m)];
            if (kind_[idx(m)] != kOpen) return false;
            const std::int32_t b = blocks[k];
            if (m == b) continue;
            const Gap& x = gap_[idx(m)];
            const Gap& y = gap_[idx(b)];
            if (x.len != y.len || x.hash != y.hash) return false;
        }
        // Hashes agree: confirm the characters.
        m = close;
        for (std::size_t k = blocks.size(); k-- > 0;) {
            m = prev_[idx(m)];
            if (m != blocks[k] && !sameText(gap_[idx(m)], gap_[idx(blocks[k])])) return false;
        }
        return true;
    }

    // Writes the remaining text; every piece lies at or after its place in the result.
    void emit() {
        std::size_t w = 0;
        for (std::int32_t m = 0; m >= 0; m = next_[idx(m)]) {
            if (m != 0) s_[w++] = kind_[idx(m)] == kOpen ? u'<' : u'>';
            for (std::int32_t p = gap_[idx(m)].firstPiece; p >= 0; p = pieces_[idx(p)].next) {
                const Piece& piece = pieces_[idx(p)];
                if (w != piece.start)
                    std::char_traits<char16_t>::move(&s_[w], &s_[piece.start], piece.end - piece.start);
                w += piece.end - piece.start;
            }
        }
        s_.resize(w);
    }
};

}  // namespace

void stripTags(std::u16string& text) {
    std::size_t w = 0;
    bool tags = false;
    for (char16_t c : text) {
        if (c == u'\r' || c == u'\n' || c == u' ' || c == u'\t') continue;
        tags |= c == u'<';
        text[w++] = c;
    }
    text.resize(w);
    if (!tags || text.find(u'>') == std::u16string::npos) return;
    TagStripper(text).run();
}

std::u16string stripped(std::u16string text) {
    stripTags(text);
    return text;
}

}  // namespace tavrel
