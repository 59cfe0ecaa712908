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
// characters (a range of the original text, or a list of pieces once gaps were joined) with a
// rolling hash. A "<" and its gap form a block. Segments are grouped by the hash of their last block
// (grouped once at the start; the few segments whose last block grows later go into a small hash
// table) and a candidate is confirmed block by block and then character by character, so the
// result never depends on the hash.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "text/pattern.h"
#include "text/strip_tags_parts.h"

namespace tavrel {
namespace {

using namespace strip_detail;

class TagStripper {
public:
    TagStripper(std::u16string& text, std::size_t opens, std::size_t closes, Scratch& scratch)
        : s_(text),
          m_(scratch.markers),
          pieces_(scratch.pieces),
          filed_(scratch.filed),
          members_(scratch.members),
          groups_(scratch.groups),
          slots_(scratch.slots) {
        scratch.clear();
        m_.reserve(opens + closes + 1);
        filed_.reserve(closes);
    }

    void run() {
        build();
        process();
        emit();
    }

private:
    std::u16string& s_;
    std::vector<Marker>& m_;  // m_[0] is the head: the text before the first marker
    std::vector<Piece>& pieces_;
    std::vector<Filed>& filed_;  // ">" markers with the hash of their last block
    std::vector<std::int32_t>& members_;  // the start index: the ">" markers of each group, in text order
    std::vector<Group>& groups_;  // numbered in the order of their first segment in the text
    std::vector<GroupSlot>& slots_;  // hash table: last block hash -> group
    int slotBits_ = 0;
    LateIndex late_;
    std::vector<std::int32_t> copies_;

    Marker& at(std::int32_t i) { return m_[static_cast<std::size_t>(i)]; }
    const Marker& at(std::int32_t i) const { return m_[static_cast<std::size_t>(i)]; }

    void setGap(Marker& mk, std::uint32_t from, std::uint32_t to) {
        // Four units per round keep the multiply chain short.
        constexpr std::uint64_t b2 = kBase * kBase, b3 = b2 * kBase, b4 = b3 * kBase;
        const char16_t* p = s_.data();
        std::uint64_t h = 0;
        std::uint32_t i = from;
        for (; i + 4 <= to; i += 4) h = h * b4 + (p[i] * b3 + p[i + 1] * b2 + p[i + 2] * kBase + p[i + 3]);
        for (; i < to; ++i) h = h * kBase + p[i];
        mk.hash = h;
        mk.lenKind = (to - from) | mk.kind();
        mk.head = ~static_cast<std::int32_t>(from);
    }

    // Whether a ">" is worth filing: its segment ends in a block, and not in a lone "<" that
    // stands right before the ">" with no other "<" before it (that can never hold a tag).
    bool fileable(std::int32_t close) const {
        const Marker& last = at(at(close).prev);
        if (last.kind() != kOpen) return false;
        return last.len() != 0 || at(last.prev).kind() == kOpen;
    }

    void build() {
        const auto n = static_cast<std::uint32_t>(s_.size());
        m_.emplace_back();
        std::uint32_t gapStart = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            const char16_t c = s_[i];
            if (c != u'<' && c != u'>') continue;
            setGap(m_.back(), gapStart, i);
            const auto self = static_cast<std::int32_t>(m_.size());
            m_.back().next = self;
            Marker mk;
            mk.lenKind = c == u'<' ? kOpen : kClose;
            mk.prev = self - 1;
            m_.push_back(mk);
            gapStart = i + 1;
        }
        setGap(m_.back(), gapStart, n);
        for (std::int32_t i = 1; i < static_cast<std::int32_t>(m_.size()); ++i)
            if (at(i).kind() == kClose && fileable(i)) filed_.push_back({blockHash(at(at(i).prev)), i, -1});
        // Groups are numbered as the text first shows them: the search moves forward through the
        // text, and so it then moves forward through the groups too.
        slotBits_ = 6;
        while ((std::size_t{1} << slotBits_) < filed_.size() + filed_.size() / 2) ++slotBits_;
        slots_.assign(std::size_t{1} << slotBits_, GroupSlot{0, -1});
        for (std::size_t k = 0; k < filed_.size(); ++k) {
            if (k + 16 < filed_.size()) __builtin_prefetch(&slots_[slotOf(filed_[k + 16].key)]);
            Filed& f = filed_[k];
            GroupSlot& slot = slots_[findSlot(f.key)];
            if (slot.group < 0) {
                slot = {f.key, static_cast<std::int32_t>(groups_.size())};
                groups_.push_back({f.key, 0, 0});
            }
            f.group = slot.group;
            at(f.close).group = slot.group;
            ++groups_[static_cast<std::size_t>(slot.group)].count;
        }
        std::int32_t begin = 0;
        for (Group& g : groups_) {
            g.begin = begin;
            begin += g.count;
            g.count = 0;
        }
        members_.resize(filed_.size());
        for (const Filed& f : filed_) {
            Group& g = groups_[static_cast<std::size_t>(f.group)];
            members_[static_cast<std::size_t>(g.begin + g.count++)] = f.close;
        }
    }

    std::size_t slotOf(std::uint64_t key) const { return static_cast<std::size_t>((key * kMix) >> (64 - slotBits_)); }

    std::size_t findSlot(std::uint64_t key) const {
        std::size_t i = slotOf(key);
        while (slots_[i].group >= 0 && slots_[i].key != key) i = (i + 1) & (slots_.size() - 1);
        return i;
    }

    std::int32_t groupFor(std::uint64_t key) const { return slots_[findSlot(key)].group; }

    // The ranges of a gap, one after the other.
    template <typename F>
    void forRanges(const Marker& mk, F f) const {
        if (mk.len() == 0) return;
        if (mk.head < 0) {
            const auto start = static_cast<std::uint32_t>(~mk.head);
            f(start, start + mk.len());
            return;
        }
        for (std::int32_t p = mk.head; p >= 0; p = pieces_[static_cast<std::size_t>(p)].next)
            f(pieces_[static_cast<std::size_t>(p)].start, pieces_[static_cast<std::size_t>(p)].end);
    }

    bool sameText(const Marker& a, const Marker& b) const {
        if (a.len() != b.len() || a.hash != b.hash) return false;
        if (a.head < 0 && b.head < 0) {
            const char16_t* x = s_.data() + ~a.head;
            const char16_t* y = s_.data() + ~b.head;
            const std::uint32_t len = a.len();
            if (len > 32) return std::memcmp(x, y, len * sizeof(char16_t)) == 0;
            for (std::uint32_t i = 0; i < len; ++i)
                if (x[i] != y[i]) return false;
            return true;
        }
        std::u16string x, y;
        forRanges(a, [&](std::uint32_t from, std::uint32_t to) { x.append(s_, from, to - from); });
        forRanges(b, [&](std::uint32_t from, std::uint32_t to) { y.append(s_, from, to - from); });
        return x == y;
    }

    // Turns a single-range gap into a one-piece list.
    void toPieces(Marker& mk) {
        if (mk.head >= 0 || mk.len() == 0) return;
        const auto start = static_cast<std::uint32_t>(~mk.head);
        mk.head = mk.tail = static_cast<std::int32_t>(pieces_.size());
        pieces_.push_back({start, start + mk.len(), -1});
    }

    void append(Marker& to, Marker& from) {
        if (from.len() == 0) return;
        to.hash = to.hash * powerOf(from.len()) + from.hash;
        if (to.len() == 0) {
            to.head = from.head;
            to.tail = from.tail;
        } else {
            toPieces(to);
            toPieces(from);
            pieces_[static_cast<std::size_t>(to.tail)].next = from.head;
            to.tail = from.tail;
        }
        to.lenKind = (to.len() + from.len()) | to.kind();
    }

    // Removes the markers first..close (one copy of the tag) and joins the gaps around it.
    std::int32_t removeCopy(std::int32_t first, std::int32_t close) {
        const std::int32_t before = at(first).prev;
        const std::int32_t after = at(close).next;
        at(before).next = after;
        if (after >= 0) at(after).prev = before;
        for (std::int32_t i = first;; i = at(i).next) {
            at(i).setKind(kDead);
            if (i == close) break;
        }
        append(at(before), at(close));
        return before;
    }

    void process() {
        std::vector<std::int32_t> blocks, touched;
        std::int32_t segStart = 0;
        for (;;) {
            const std::int32_t first = at(segStart).next;
            if (first < 0) return;
            if (at(first).kind() == kClose) {
                segStart = first;
                continue;
            }
            blocks.clear();
            std::int32_t i = first;
            while (i >= 0 && at(i).kind() == kOpen) {
                blocks.push_back(i);
                i = at(i).next;
            }
            if (i < 0) return;  // the last segment is never closed: no tag is left anywhere
            if (blocks.size() == 1 && at(first).len() == 0) {  // "<>"
                segStart = i;
                continue;
            }
            touched.clear();
            removeCopies(blocks, i, touched);
            // A block that took in the next segment's start may now end its segment, or may now
            // stand before a lone "<" that had not been worth filing.
            if (touched.size() > 1) {
                std::sort(touched.begin(), touched.end());
                touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
            }
            for (std::int32_t t : touched) {
                if (at(t).kind() != kOpen) continue;
                std::int32_t n = at(t).next;
                if (n >= 0 && at(n).kind() == kOpen && at(n).len() == 0) n = at(n).next;
                if (n >= 0 && at(n).kind() == kClose && fileable(n)) late_.add(blockHash(at(at(n).prev)), n);
            }
        }
    }

    // Removes every segment's ending in the blocks of the tag (the current segment, ended by
    // `close`, among them). All copies are judged on the text as it was before this step: a removal
    // changes only what the next segment would see looking back past its start, so removals trail
    // the checks by one copy while the candidates come in text order (the start index), and wait
    // for all checks when segments filed later are in play.
    void removeCopies(const std::vector<std::int32_t>& blocks, std::int32_t close, std::vector<std::int32_t>& touched) {
        const std::uint64_t key = blockHash(at(blocks.back()));
        const bool lateToo = !late_.empty();
        std::int32_t pending = -1;
        copies_.clear();
        auto remove = [&](std::int32_t c) {
            std::int32_t open = c;
            for (std::size_t k = 0; k < blocks.size(); ++k) open = at(open).prev;
            const std::int32_t before = removeCopy(open, c);
            if (at(before).kind() == kOpen) touched.push_back(before);
        };
        auto consider = [&](std::int32_t c) {
            const Marker& cm = at(c);
            if (cm.kind() != kClose) return false;  // gone
            const Marker& last = at(cm.prev);
            if (last.kind() != kOpen || blockHash(last) != key) return false;  // changed since filed
            if (!endsWith(c, blocks)) return true;
            if (lateToo) {
                copies_.push_back(c);
            } else {
                if (pending >= 0) remove(pending);
                pending = c;
            }
            return false;
        };
        std::int32_t g = at(close).group;
        if (g < 0 || groups_[static_cast<std::size_t>(g)].key != key) g = groupFor(key);
        if (g >= 0) {
            Group& group = groups_[static_cast<std::size_t>(g)];
            std::int32_t keep = group.begin;
            const std::int32_t end = group.begin + group.count;
            for (std::int32_t k = group.begin; k < end; ++k) {
                // Copies lie far apart: fetch their markers, then their text, a few rounds ahead.
                if (k + 8 < end) {
                    const Marker* ahead = &at(members_[static_cast<std::size_t>(k + 8)]);
                    __builtin_prefetch(ahead);
                    __builtin_prefetch(ahead - 1);
                }
                if (k + 4 < end) {
                    const Marker& block = at(at(members_[static_cast<std::size_t>(k + 4)]).prev);
                    if (block.head < 0) __builtin_prefetch(s_.data() + ~block.head);
                }
                if (consider(members_[static_cast<std::size_t>(k)]))
                    members_[static_cast<std::size_t>(keep++)] = members_[static_cast<std::size_t>(k)];
            }
            group.count = keep - group.begin;
        }
        if (pending >= 0) remove(pending);
        if (!lateToo) return;
        late_.visit(key, consider);
        // A segment filed under the same hash twice shows up twice.
        std::sort(copies_.begin(), copies_.end());
        copies_.erase(std::unique(copies_.begin(), copies_.end()), copies_.end());
        for (std::int32_t c : copies_) remove(c);
    }

    bool endsWith(std::int32_t close, const std::vector<std::int32_t>& blocks) const {
        std::int32_t i = close;
        for (std::size_t k = blocks.size(); k-- > 0;) {
            i = at(i).prev;
            const Marker& x = at(i);
            if (x.kind() != kOpen) return false;
            if (i == blocks[k]) continue;
            const Marker& y = at(blocks[k]);
            if (x.len() != y.len() || x.hash != y.hash) return false;
        }
        // Hashes agree: confirm the characters.
        i = close;
        for (std::size_t k = blocks.size(); k-- > 0;) {
            i = at(i).prev;
            if (i != blocks[k] && !sameText(at(i), at(blocks[k]))) return false;
        }
        return true;
    }

    // Writes the remaining text; every range lies at or after its place in the result.
    void emit() {
        std::size_t w = 0;
        for (std::int32_t i = 0; i >= 0; i = at(i).next) {
            const Marker& mk = at(i);
            if (i != 0) s_[w++] = mk.kind() == kOpen ? u'<' : u'>';
            forRanges(mk, [&](std::uint32_t from, std::uint32_t to) {
                if (w != from) std::char_traits<char16_t>::move(&s_[w], &s_[from], to - from);
                w += to - from;
            });
        }
        s_.resize(w);
    }
};

// The literal algorithm, for texts too long for the 30-bit lengths above (never a real page).
void stripLiterally(std::u16string& t) {
    for (;;) {
        std::u16string tag;
        for (std::size_t i = t.find(u'<'); i != std::u16string::npos; i = t.find(u'<', i + 1)) {
            const std::size_t close = t.find(u'>', i + 1);
            if (close == std::u16string::npos) break;
            if (close >= i + 2) {
                tag = t.substr(i, close - i + 1);
                break;
            }
        }
        if (tag.empty()) return;
        std::u16string rest;
        std::size_t from = 0;
        for (std::size_t at = t.find(tag); at != std::u16string::npos; at = t.find(tag, from)) {
            rest.append(t, from, at - from);
            from = at + tag.size();
        }
        rest.append(t, from, std::u16string::npos);
        t.swap(rest);
    }
}

}  // namespace

void stripTags(std::u16string& text) {
    std::size_t w = 0, opens = 0, closes = 0;
    for (char16_t c : text) {
        if (c == u'\r' || c == u'\n' || c == u' ' || c == u'\t') continue;
        opens += c == u'<';
        closes += c == u'>';
        text[w++] = c;
    }
    text.resize(w);
    if (opens == 0 || closes == 0) return;
    if (text.size() >= (std::size_t{1} << 30)) {
        stripLiterally(text);
        return;
    }
    thread_local Scratch scratch;
    TagStripper(text, opens, closes, scratch).run();
    scratch.trim();
}

std::u16string stripped(std::u16string text) {
    stripTags(text);
    return text;
}

}  // namespace tavrel
