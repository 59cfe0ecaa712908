/*
 * Parses a pattern once, in the constructor, into a tree of shared nodes, then matches by walking
 * that tree from each start position in turn. A node is matched together with a callback that
 * stands for the rest of the pattern; when the callback returns false, the node tries its next way
 * to match, and that is all the backtracking there is. match() is const but keeps its input, step
 * count and slots in mutable members, so one object must not be matched from two threads at once.
 */
#pragma once
// A plain model of the pattern dialect for differential tests and fuzzing: its own parser and a
// recursive matcher with continuations, written for clarity and nothing else. Slots follow the
// same rules as the engine: a group's start is set on entry and its end on exit, so a
// back-reference sees exactly what the engine sees.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrel::testing {

class ReferencePattern {
public:
    explicit ReferencePattern(std::u16string_view text) { ok_ = parseAll(text); }

    bool ok() const { return ok_; }
    int groups() const { return groups_; }

    enum class Result { NoMatch, Match, TooMuchWork };

    // On Match, slots holds start/end of every group (-1: none).
    Result match(std::u16string_view input, std::size_t from, std::vector<std::ptrdiff_t>& slots,
                 long maxSteps = 2'000'000) const {
        // A start equal to the input size is allowed, so a pattern that can match nothing still
        // matches at the very end.
        if (!ok_ || from > input.size()) return Result::NoMatch;
        in_ = input;
        steps_ = maxSteps;
        const auto n = static_cast<std::ptrdiff_t>(input.size());
        for (auto start = static_cast<std::ptrdiff_t>(from); start <= n; ++start) {
            if (anchorStart_ && start != 0) break;
            slots_.assign(static_cast<std::size_t>(2 * groups_), -1);
            // With "$" a path that ends early is refused here, which sends the matcher back to
            // look for another one instead of ending the search.
            const bool found = m(root_, start, [&](std::ptrdiff_t q) { return !anchorEnd_ || q == n; });
            // Tested before found: once the budget is gone m() fails branches that might have
            // matched, so even a match found after that may be the wrong one.
            if (steps_ < 0) return Result::TooMuchWork;
            if (found) {
                slots = slots_;
                return Result::Match;
            }
        }
        return Result::NoMatch;
    }

private:
    struct Node {
        enum Kind { Empty, Char, Any, Set, Seq, Alt, Group, Star, Plus, Opt, Ref, Not } kind = Empty;
        char16_t c = 0;
        bool negated = false, greedy = true;
        std::vector<std::pair<char16_t, char16_t>> ranges;
        int group = -1;  // Group: capture number, -1 for ( ); Ref: group
        std::vector<std::shared_ptr<Node>> kids;
    };
    using P = std::shared_ptr<Node>;
    using K = std::function<bool(std::ptrdiff_t)>;

    bool ok_ = false, anchorStart_ = false, anchorEnd_ = false;
    int groups_ = 0;
    P root_;
    mutable std::u16string_view in_;
    mutable long steps_ = 0;
    mutable std::vector<std::ptrdiff_t> slots_;

    // ---- parser ----
    std::u16string_view s_;
    std::size_t i_ = 0;
    // Numbers of all back-references, checked after the parse because a reference may stand before
    // its group, as in "\0{a}".
    std::vector<int> refs_;

    static P make(Node::Kind k) {
        auto n = std::make_shared<Node>();
        n->kind = k;
        return n;
    }

    bool parseAll(std::u16string_view text) {
        if (!text.empty() && text[0] == u'^') {
            anchorStart_ = true;
            text.remove_prefix(1);
        }
        if (!text.empty() && text.back() == u'$') {
            // An odd number of backslashes before the final "$" makes it a literal: "a\$" counts
            // 1, while "a\\$" counts 2 and keeps the anchor.
            std::size_t slashes = 0;
            while (slashes + 1 < text.size() && text[text.size() - 2 - slashes] == u'\\') ++slashes;
            if (slashes % 2 == 0) {
                anchorEnd_ = true;
                text.remove_suffix(1);
            }
        }
        s_ = text;
        i_ = 0;
        root_ = alt(0);
        // alt() stops at a closing sign it did not open, so text left over means an unmatched ")"
        // or "}".
        if (!root_ || i_ != s_.size()) return false;
        for (int g : refs_)
            if (g >= groups_) return false;
        return true;
    }

    // Parses the expansion of an abbreviation, then puts the outer text and position back. The
    // expansions group with parentheses only, so group numbers do not shift.
    P sub(std::u16string_view text) {
        const auto saveS = s_;
        const auto saveI = i_;
        s_ = text;
        i_ = 0;
        P p = alt(0);
        s_ = saveS;
        i_ = saveI;
        return p;
    }

    bool end() const { return i_ >= s_.size(); }
    static bool quant(char16_t c) { return c == u'*' || c == u'+' || c == u'?'; }

    P alt(int depth) {
        if (depth > 200) return nullptr;
        P first = seq(depth);
        if (!first) return nullptr;
        if (end() || s_[i_] != u'|') return first;
        P a = make(Node::Alt);
        a->kids.push_back(first);
        while (!end() && s_[i_] == u'|') {
            ++i_;
            P next = seq(depth);
            if (!next) return nullptr;
            a->kids.push_back(next);
        }
        return a;
    }

    P seq(int depth) {
        P q = make(Node::Seq);
        while (!end() && s_[i_] != u'|' && s_[i_] != u')' && s_[i_] != u'}') {
            P it = item(depth);
            if (!it) return nullptr;
            q->kids.push_back(it);
        }
        return q;
    }

    // Needs at least one unread character. "!" takes the whole next item with its repetition, so
    // "!a*" negates "a*", not "a".
    P item(int depth) {
        if (s_[i_] == u'!') {
            if (depth > 200) return nullptr;
            ++i_;
            if (end() || s_[i_] == u'|' || s_[i_] == u')' || s_[i_] == u'}' || quant(s_[i_])) return nullptr;
            P inner = item(depth + 1);
            if (!inner) return nullptr;
            P n = make(Node::Not);
            n->kids.push_back(inner);
            return n;
        }
        if (quant(s_[i_])) return nullptr;
        P a = atom(depth);
        if (!a || end() || !quant(s_[i_])) return a;
        const char16_t q = s_[i_++];
        P r = make(q == u'*' ? Node::Star : q == u'+' ? Node::Plus : Node::Opt);
        if (!end() && s_[i_] == u'?') {
            r->greedy = false;
            ++i_;
        }
        if (!end() && quant(s_[i_])) return nullptr;
        r->kids.push_back(a);
        return r;
    }

    P atom(int depth) {
        const char16_t c = s_[i_++];
        if (c == u'.') return make(Node::Any);
        if (c == u'[') return set();
        if (c == u'{' || c == u'(') {
            if (depth > 200) return nullptr;
            P g = make(Node::Group);
            // Numbered before the content is parsed, so an outer group comes before the ones
            // inside it: in "{{a}b}{c}" the outer is 0, "a" is 1 and "c" is 2.
            if (c == u'{') g->group = groups_++;
            P inner = alt(depth + 1);
            if (!inner || end() || s_[i_] != (c == u'{' ? u'}' : u')')) return nullptr;
            ++i_;
            g->kids.push_back(inner);
            return g;
        }
        if (c == u'\\') {
            if (end()) return nullptr;
            const char16_t e = s_[i_++];
            // One digit only: "\12" is group 1 followed by the character "2".
            if (e >= u'0' && e <= u'9') {
                P r = make(Node::Ref);
                r->group = e - u'0';
                refs_.push_back(r->group);
                return r;
            }
            switch (e) {
            case u'a': return sub(u"[a-zA-Z0-9]");
            case u'b': return sub(u"[ \\t]");
            case u'c': return sub(u"[a-zA-Z]");
            case u'd': return sub(u"[0-9]");
            case u'h': return sub(u"[0-9a-fA-F]");
            // A lone \r is tried first, so on \r\n this takes one unit unless what follows forces
            // it to back up and take both.
            case u'n': return sub(u"(\r|(\r?\n))");
            case u'q': return sub(u"((\"[^\"]*\")|('[^']*'))");
            case u'w': return sub(u"([a-zA-Z]+)");
            case u'z': return sub(u"([0-9]+)");
            case u't': return chr(u'\t');
            default: return chr(e);
            }
        }
        return chr(c);
    }

    static P chr(char16_t c) {
        P n = make(Node::Char);
        n->c = c;
        return n;
    }

    P set() {
        P n = make(Node::Set);
        if (!end() && s_[i_] == u'^') {
            n->negated = true;
            ++i_;
        }
        if (!end() && s_[i_] == u']') return nullptr;
        for (;;) {
            if (end()) return nullptr;
            char16_t lo = s_[i_++];
            if (lo == u']') return n;
            if (lo == u'\\') {
                if (end()) return nullptr;
                lo = s_[i_] == u't' ? u'\t' : s_[i_];
                ++i_;
            }
            char16_t hi = lo;
            // "-" makes a range unless "]" or the end of the text follows, so "[a-]" holds "a" and
            // "-". The upper bound is taken as it stands, without escapes: "[!-\]" runs from "!"
            // to the backslash.
            if (i_ + 1 < s_.size() && s_[i_] == u'-' && s_[i_ + 1] != u']') {
                hi = s_[i_ + 1];
                i_ += 2;
                if (hi < lo) return nullptr;
            }
            n->ranges.emplace_back(lo, hi);
        }
    }

    // ---- matcher ----
    bool unit(const Node& n, std::ptrdiff_t p) const {
        if (p >= static_cast<std::ptrdiff_t>(in_.size())) return false;
        const char16_t c = in_[static_cast<std::size_t>(p)];
        switch (n.kind) {
        case Node::Char: return c == n.c;
        case Node::Any: return true;
        default: {
            bool in = false;
            for (const auto& r : n.ranges) in |= c >= r.first && c <= r.second;
            return in != n.negated;
        }
        }
    }

    // Kid k gets a callback that matches kid k + 1 where k stopped, so a failure further on makes
    // an earlier kid try again.
    bool seqFrom(const Node& n, std::size_t k, std::ptrdiff_t p, const K& cont) const {
        if (k == n.kids.size()) return cont(p);
        return m(n.kids[k], p, [&](std::ptrdiff_t q) { return seqFrom(n, k + 1, q, cont); });
    }

    bool star(const P& x, bool greedy, std::ptrdiff_t p, const K& k) const {
        // A round that took nothing goes straight to the rest instead of starting another, or
        // "(a*)*" would burn the whole budget at one position.
        auto again = [&](std::ptrdiff_t q) { return q == p ? k(q) : star(x, greedy, q, k); };
        return greedy ? (m(x, p, again) || k(p)) : (k(p) || m(x, p, again));
    }

    // Like star(), but the body must match once before stopping is allowed.
    bool plus(const P& x, bool greedy, std::ptrdiff_t p, const K& k) const {
        return m(x, p, [&](std::ptrdiff_t q) {
            if (q == p) return k(q);
            return greedy ? (plus(x, greedy, q, k) || k(q)) : (k(q) || plus(x, greedy, q, k));
        });
    }

    bool m(const P& np, std::ptrdiff_t p, const K& k) const {
        // Counts node visits. Below zero every further m() fails and the search unwinds; steps_ is
        // what tells that from a real failure.
        if (--steps_ < 0) return false;
        const Node& n = *np;
        switch (n.kind) {
        case Node::Empty: return k(p);
        case Node::Char:
        case Node::Any:
        case Node::Set: return unit(n, p) && k(p + 1);
        case Node::Seq: return seqFrom(n, 0, p, k);
        // The first branch with which the rest also matches wins, not the longest: "{a|ab}c" on
        // "abc" drops "a" because "b" is not "c", then takes "ab".
        case Node::Alt:
            for (const auto& a : n.kids)
                if (m(a, p, k)) return true;
            return false;
        case Node::Group: {
            if (n.group < 0) return m(n.kids[0], p, k);
            const auto s = static_cast<std::size_t>(2 * n.group);
            const std::ptrdiff_t oldStart = slots_[s];
            // Undone below when the attempt fails: in "({a}|b)*" on "ab" the second round enters
            // the group at 1, fails, and must leave the first round's 0 to 1 in place.
            slots_[s] = p;
            const bool r = m(n.kids[0], p, [&](std::ptrdiff_t q) {
                const std::ptrdiff_t oldEnd = slots_[s + 1];
                slots_[s + 1] = q;
                if (k(q)) return true;
                slots_[s + 1] = oldEnd;
                return false;
            });
            if (!r) slots_[s] = oldStart;
            return r;
        }
        case Node::Star: return star(n.kids[0], n.greedy, p, k);
        case Node::Plus: return plus(n.kids[0], n.greedy, p, k);
        case Node::Opt: return n.greedy ? (m(n.kids[0], p, k) || k(p)) : (k(p) || m(n.kids[0], p, k));
        case Node::Ref: {
            const auto s = static_cast<std::size_t>(2 * n.group);
            const std::ptrdiff_t gs = slots_[s], ge = slots_[s + 1];
            // Fails for a group that has not ended yet or was entered again past its old end.
            // Entered again exactly at the old end, the length is 0: "({a|b\0})*" matches all of
            // "ab".
            if (gs < 0 || ge < gs) return false;
            const std::ptrdiff_t len = ge - gs;
            if (p + len > static_cast<std::ptrdiff_t>(in_.size())) return false;
            if (in_.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(len)) !=
                in_.substr(static_cast<std::size_t>(gs), static_cast<std::size_t>(len)))
                return false;
            return k(p + len);
        }
        case Node::Not: {
            const auto saved = slots_;
            // The callback accepts the first end it gets, as only the existence of a match counts.
            // Groups set inside a negation are put back.
            const bool found = m(n.kids[0], p, [](std::ptrdiff_t) { return true; });
            slots_ = saved;
            // Without the steps_ test a search cut off by the budget would look like no match and
            // let the negation succeed.
            if (steps_ < 0 || found) return false;
            return k(p);
        }
        }
        return false;
    }
};

}  // namespace tavrel::testing
