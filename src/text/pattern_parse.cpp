// Parser of the pattern dialect: text -> syntax tree.
#include <algorithm>
#include <string_view>

#include "text/pattern.h"
#include "text/pattern_tree.h"

namespace tavrel::pattern_detail {

// Splits a range at 128: the part below goes into the bitmap, the rest becomes one entry in high.
// For 0x70 to 0xE9, bits 0x70 to 0x7F are set in ascii[1] and 0x80 to 0xE9 is stored as a pair.
void CharClass::add(char16_t lo, char16_t hi) {
    // c is wider than char16_t, so the loop still ends when hi is 0xFFFF.
    for (unsigned c = lo; c <= hi && c < 128; ++c) ascii[c >> 6] |= std::uint64_t{1} << (c & 63);
    if (hi >= 128) high.emplace_back(std::max<char16_t>(lo, 128), hi);
}

// Must run once, after the last add: a second call would flip the bitmap back, and a later add to
// a negated class would admit units instead of excluding them.
void CharClass::finish() {
    // Only the bitmap is inverted here. The ranges stay as written, and contains() reads negated
    // for units from 128 up.
    if (negated) {
        ascii[0] = ~ascii[0];
        ascii[1] = ~ascii[1];
    }
    std::sort(high.begin(), high.end());
}

namespace {

constexpr int kMaxDepth = 200;  // nesting of groups and "!"; keeps the recursive parser shallow

// Abbreviations stand for these parenthesised sub-patterns.
std::u16string_view abbreviation(char16_t letter) {
    // The result is parsed as pattern text again, so the doubled backslash in b reaches parseClass
    // as an escape, while the \r and \n in n are already control characters that match themselves.
    switch (letter) {
    case u'a': return u"[a-zA-Z0-9]";
    case u'b': return u"[ \\t]";
    case u'c': return u"[a-zA-Z]";
    case u'd': return u"[0-9]";
    case u'h': return u"[0-9a-fA-F]";
    case u'n': return u"(\r|(\r?\n))";
    case u'q': return u"((\"[^\"]*\")|('[^']*'))";
    case u'w': return u"([a-zA-Z]+)";
    case u'z': return u"([0-9]+)";
    // An empty view tells parseEscape that the letter has no abbreviation and stands for itself.
    default: return {};
    }
}

// Recursive descent over one cursor, i_, from alternatives to sequences, items and atoms. Each
// parse method returns a node index in the tree, or -1 after a failure, which callers pass up at
// once.
class Parser {
public:
    Parser(std::u16string_view text, Tree& tree, std::vector<int>& backrefs)
        : s_(text), tree_(tree), backrefs_(backrefs) {}

    // Whole text; returns the root node or -1 with error_ set.
    int parseAll() {
        const int root = parseAlt(0);
        if (root < 0) return -1;
        if (i_ < s_.size()) return fail(PatternUnmatchedClose);  // a stray ")" or "}"
        return root;
    }
    int error() const { return error_; }

private:
    std::u16string_view s_;
    std::size_t i_ = 0;
    Tree& tree_;
    std::vector<int>& backrefs_;
    int error_ = PatternOk;

    // Keeps the first error and returns -1, so a caller can report and leave in one statement.
    int fail(int e) {
        if (error_ == PatternOk) error_ = e;
        return -1;
    }
    bool atEnd() const { return i_ >= s_.size(); }
    // Has no bounds check, so callers must rule out atEnd() first.
    char16_t peek() const { return s_[i_]; }

    int parseAlt(int depth) {
        if (depth > kMaxDepth) return fail(PatternTooDeep);
        std::vector<int> alts;
        for (;;) {
            // An empty side is legal: "a|" yields the alternatives a and Empty.
            const int seq = parseSeq(depth);
            if (seq < 0) return -1;
            alts.push_back(seq);
            if (atEnd() || peek() != u'|') break;
            ++i_;
        }
        // A lone alternative needs no Alt node, so plain groups add nothing to the tree.
        if (alts.size() == 1) return alts[0];
        Node n;
        n.kind = Node::Kind::Alt;
        n.kids = std::move(alts);
        return tree_.add(std::move(n));
    }

    int parseSeq(int depth) {
        std::vector<int> items;
        // Stops at either closing sign without consuming it. The caller that opened the group
        // checks that it is the right one, so "(a}" fails there with PatternUnclosedParen.
        while (!atEnd() && peek() != u'|' && peek() != u')' && peek() != u'}') {
            const int item = parseItem(depth);
            if (item < 0) return -1;
            items.push_back(item);
        }
        if (items.size() == 1) return items[0];
        Node n;
        n.kind = items.empty() ? Node::Kind::Empty : Node::Kind::Seq;
        n.kids = std::move(items);
        return tree_.add(std::move(n));
    }

    // "!" item | atom with its repetitions
    int parseItem(int depth) {
        // The negation takes in the repetition that follows its atom: "!a*" is Not over Repeat,
        // not a repeated Not.
        if (peek() == u'!') {
            if (depth > kMaxDepth) return fail(PatternTooDeep);
            ++i_;
            if (atEnd() || peek() == u'|' || peek() == u')' || peek() == u'}' || isRepeat(peek()))
                return fail(PatternNothingToRepeat);
            // "!" recurses without passing through parseAlt, so it has to raise and check the
            // depth itself.
            const int inner = parseItem(depth + 1);
            if (inner < 0) return -1;
            Node n;
            n.kind = Node::Kind::Not;
            n.kids = {inner};
            return tree_.add(std::move(n));
        }
        if (isRepeat(peek())) return fail(PatternNothingToRepeat);
        int atom = parseAtom(depth);
        if (atom < 0) return -1;
        if (!atEnd() && isRepeat(peek())) {
            Node n;
            n.kind = Node::Kind::Repeat;
            const char16_t q = peek();
            ++i_;
            // The bounds are 0 and -1 for "*", 1 and -1 for "+", and 0 and 1 for "?", where -1
            // means no upper limit.
            n.min = q == u'+' ? 1 : 0;
            n.max = q == u'?' ? 1 : -1;
            if (!atEnd() && peek() == u'?') {
                n.greedy = false;
                ++i_;
            }
            // A repetition applied to a repetition has nothing of its own to repeat.
            if (!atEnd() && isRepeat(peek())) return fail(PatternNothingToRepeat);
            n.kids = {atom};
            atom = tree_.add(std::move(n));
        }
        return atom;
    }

    static bool isRepeat(char16_t c) { return c == u'*' || c == u'+' || c == u'?'; }

    int unit(Node::Kind kind, int value = 0) {
        Node n;
        n.kind = kind;
        n.value = value;
        return tree_.add(std::move(n));
    }

    int parseAtom(int depth) {
        const char16_t c = peek();
        ++i_;
        switch (c) {
        case u'.': return unit(Node::Kind::Any);
        case u'[': return parseClass();
        case u'{': {
            if (depth > kMaxDepth) return fail(PatternTooDeep);
            // The number is taken before the content is parsed, so groups count by their opening
            // brace: in "{a{b}}" the outer group comes first.
            const int group = tree_.groups++;
            const int inner = parseAlt(depth + 1);
            if (inner < 0) return -1;
            if (atEnd() || peek() != u'}') return fail(PatternUnclosedBrace);
            ++i_;
            Node n;
            n.kind = Node::Kind::Capture;
            n.value = group;
            n.kids = {inner};
            return tree_.add(std::move(n));
        }
        case u'(': {
            if (depth > kMaxDepth) return fail(PatternTooDeep);
            const int inner = parseAlt(depth + 1);
            if (inner < 0) return -1;
            if (atEnd() || peek() != u')') return fail(PatternUnclosedParen);
            ++i_;
            // Parentheses only group. The inner node is returned as it is, and a repetition after
            // ")" then applies to all of it.
            return inner;
        }
        case u'\\': return parseEscape();
        default: return unit(Node::Kind::Char, c);
        }
    }

    int parseEscape() {
        if (atEnd()) return fail(PatternTrailingBackslash);
        const char16_t c = peek();
        ++i_;
        // One digit only: "\12" is a reference to group 1 followed by the character 2.
        if (c >= u'0' && c <= u'9') {
            const int group = c - u'0';
            // The number can't be checked yet, because later text may still open more groups;
            // parseTree does it at the end.
            backrefs_.push_back(group);
            return unit(Node::Kind::Backref, group);
        }
        if (c == u't') return unit(Node::Kind::Char, u'\t');
        if (const auto sub = abbreviation(c); !sub.empty()) {
            std::vector<int> none;
            // The nested parser has its own cursor but adds to the same tree, so the index it
            // returns is valid here. The abbreviations contain no back references, hence the
            // throwaway list.
            Parser inner(sub, tree_, none);
            return inner.parseAll();
        }
        // Any other escaped character is literal, which is how "\*" or "\{" loses its special
        // meaning.
        return unit(Node::Kind::Char, c);
    }

    int parseClass() {
        CharClass cls;
        if (!atEnd() && peek() == u'^') {
            cls.negated = true;
            ++i_;
        }
        // Tested after "^", so both "[]" and "[^]" are errors; a literal "]" has to be escaped.
        if (!atEnd() && peek() == u']') return fail(PatternEmptyClass);
        for (;;) {
            if (atEnd()) return fail(PatternUnclosedBracket);
            char16_t lo = peek();
            ++i_;
            if (lo == u']') break;
            if (lo == u'\\') {
                if (atEnd()) return fail(PatternUnclosedBracket);
                // Inside brackets only "\t" is special. Abbreviations don't apply, so "[\d]" holds
                // just the letter d.
                lo = peek() == u't' ? u'\t' : peek();
                ++i_;
            }
            // "a-z": the upper bound is taken literally; a "-" right before "]" is itself an item.
            if (i_ + 1 < s_.size() && peek() == u'-' && s_[i_ + 1] != u']') {
                const char16_t hi = s_[i_ + 1];
                i_ += 2;
                // Equal bounds pass, so "[a-a]" is the same as "[a]".
                if (hi < lo) return fail(PatternBadRange);
                cls.add(lo, hi);
            } else {
                cls.add(lo, lo);
            }
        }
        return unit(Node::Kind::Class, tree_.addClass(std::move(cls)));
    }
};

}  // namespace

// On failure the tree keeps the nodes added so far, so its content is usable only when PatternOk
// is returned.
int parseTree(std::u16string_view body, Tree& tree, int& root) {
    std::vector<int> backrefs;
    Parser parser(body, tree, backrefs);
    root = parser.parseAll();
    // A failure inside a nested abbreviation parser would leave this parser's error unset; the
    // fallback keeps a negative root from being reported as PatternOk.
    if (root < 0) return parser.error() != PatternOk ? parser.error() : PatternUnmatchedClose;
    // Compares with the final group count, so a reference may stand before its group, as in
    // "\0{a}".
    for (int g : backrefs)
        if (g >= tree.groups) return PatternBadBackReference;
    return PatternOk;
}

}  // namespace tavrel::pattern_detail
