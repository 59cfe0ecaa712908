// Parser and compiler of the pattern dialect: text -> syntax tree -> instruction program.
#include <algorithm>
#include <string_view>

#include "text/pattern.h"
#include "text/pattern_program.h"

namespace tavrel::pattern_detail {

void CharClass::add(char16_t lo, char16_t hi) {
    for (unsigned c = lo; c <= hi && c < 128; ++c) ascii[c >> 6] |= std::uint64_t{1} << (c & 63);
    if (hi >= 128) high.emplace_back(std::max<char16_t>(lo, 128), hi);
}

void CharClass::finish() {
    if (negated) {
        ascii[0] = ~ascii[0];
        ascii[1] = ~ascii[1];
    }
    std::sort(high.begin(), high.end());
}

namespace {

constexpr int kMaxDepth = 200;  // nesting of groups and "!"; keeps the recursive parser shallow

struct Node {
    enum class Kind : std::uint8_t { Empty, Char, Any, Class, Seq, Alt, Capture, Repeat, Backref, Not };
    Kind kind = Kind::Empty;
    int value = 0;  // Char: code unit; Class: class index; Capture/Backref: group
    int min = 0, max = 0;
    bool greedy = true;
    std::vector<int> kids;
};

struct Tree {
    std::vector<Node> nodes;
    std::vector<CharClass> classes;
    int groups = 0;

    int add(Node n) {
        nodes.push_back(std::move(n));
        return static_cast<int>(nodes.size()) - 1;
    }
    int addClass(CharClass c) {
        c.finish();
        classes.push_back(std::move(c));
        return static_cast<int>(classes.size()) - 1;
    }
};

// Abbreviations stand for these parenthesised sub-patterns.
std::u16string_view abbreviation(char16_t letter) {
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
    default: return {};
    }
}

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

    int fail(int e) {
        if (error_ == PatternOk) error_ = e;
        return -1;
    }
    bool atEnd() const { return i_ >= s_.size(); }
    char16_t peek() const { return s_[i_]; }

    int parseAlt(int depth) {
        if (depth > kMaxDepth) return fail(PatternTooDeep);
        std::vector<int> alts;
        for (;;) {
            const int seq = parseSeq(depth);
            if (seq < 0) return -1;
            alts.push_back(seq);
            if (atEnd() || peek() != u'|') break;
            ++i_;
        }
        if (alts.size() == 1) return alts[0];
        Node n;
        n.kind = Node::Kind::Alt;
        n.kids = std::move(alts);
        return tree_.add(std::move(n));
    }

    int parseSeq(int depth) {
        std::vector<int> items;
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
        if (peek() == u'!') {
            if (depth > kMaxDepth) return fail(PatternTooDeep);
            ++i_;
            if (atEnd() || peek() == u'|' || peek() == u')' || peek() == u'}' || isRepeat(peek()))
                return fail(PatternNothingToRepeat);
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
        if (c >= u'0' && c <= u'9') {
            const int group = c - u'0';
            backrefs_.push_back(group);
            return unit(Node::Kind::Backref, group);
        }
        if (c == u't') return unit(Node::Kind::Char, u'\t');
        if (const auto sub = abbreviation(c); !sub.empty()) {
            std::vector<int> none;
            Parser inner(sub, tree_, none);
            return inner.parseAll();
        }
        return unit(Node::Kind::Char, c);
    }

    int parseClass() {
        CharClass cls;
        if (!atEnd() && peek() == u'^') {
            cls.negated = true;
            ++i_;
        }
        if (!atEnd() && peek() == u']') return fail(PatternEmptyClass);
        for (;;) {
            if (atEnd()) return fail(PatternUnclosedBracket);
            char16_t lo = peek();
            ++i_;
            if (lo == u']') break;
            if (lo == u'\\') {
                if (atEnd()) return fail(PatternUnclosedBracket);
                lo = peek() == u't' ? u'\t' : peek();
                ++i_;
            }
            // "a-z": the upper bound is taken literally; a "-" right before "]" is itself an item.
            if (i_ + 1 < s_.size() && peek() == u'-' && s_[i_ + 1] != u']') {
                const char16_t hi = s_[i_ + 1];
                i_ += 2;
                if (hi < lo) return fail(PatternBadRange);
                cls.add(lo, hi);
            } else {
                cls.add(lo, lo);
            }
        }
        return unit(Node::Kind::Class, tree_.addClass(std::move(cls)));
    }
};

// ---- compiler ----

class Compiler {
public:
    Compiler(const Tree& tree, Program& prog) : t_(tree), p_(prog) {}

    void emitNode(int id) {
        const Node& n = t_.nodes[static_cast<std::size_t>(id)];
        switch (n.kind) {
        case Node::Kind::Empty: break;
        case Node::Kind::Char: emit({Op::Char, Unit::Char, true, false, n.value}); break;
        case Node::Kind::Any: emit({Op::Any}); break;
        case Node::Kind::Class: emit({Op::Class, Unit::Char, true, false, n.value}); break;
        case Node::Kind::Seq: emitSeq(n); break;
        case Node::Kind::Alt: emitAlt(n); break;
        case Node::Kind::Capture:
            emit({Op::Save, Unit::Char, true, false, 2 * n.value});
            emitNode(n.kids[0]);
            emit({Op::Save, Unit::Char, true, false, 2 * n.value + 1});
            break;
        case Node::Kind::Repeat: emitRepeat(n); break;
        case Node::Kind::Backref: emit({Op::Backref, Unit::Char, true, false, n.value}); break;
        case Node::Kind::Not: {
            const int at = emit({Op::NotAhead});
            emitNode(n.kids[0]);
            emit({Op::Match});
            p_.code[static_cast<std::size_t>(at)].b = here();
            break;
        }
        }
    }

    int emit(Inst in) {
        p_.code.push_back(in);
        return here() - 1;
    }
    int here() const { return static_cast<int>(p_.code.size()); }

private:
    const Tree& t_;
    Program& p_;

    const Node& node(int id) const { return t_.nodes[static_cast<std::size_t>(id)]; }

    // Runs of plain characters become one String instruction.
    void emitSeq(const Node& n) {
        std::size_t k = 0;
        while (k < n.kids.size()) {
            std::size_t run = k;
            while (run < n.kids.size() && node(n.kids[run]).kind == Node::Kind::Char) ++run;
            if (run - k >= 2) {
                Inst in{Op::String};
                in.a = static_cast<std::int32_t>(p_.literals.size());
                in.b = static_cast<std::int32_t>(run - k);
                for (std::size_t j = k; j < run; ++j) p_.literals += static_cast<char16_t>(node(n.kids[j]).value);
                emit(in);
                k = run;
            } else {
                emitNode(n.kids[k++]);
            }
        }
    }

    void emitAlt(const Node& n) {
        std::vector<int> jumps;
        for (std::size_t k = 0; k < n.kids.size(); ++k) {
            if (k + 1 < n.kids.size()) {
                const int split = emit({Op::Split});
                p_.code[static_cast<std::size_t>(split)].a = here();
                emitNode(n.kids[k]);
                jumps.push_back(emit({Op::Jmp}));
                p_.code[static_cast<std::size_t>(split)].b = here();
            } else {
                emitNode(n.kids[k]);
            }
        }
        for (int j : jumps) p_.code[static_cast<std::size_t>(j)].a = here();
    }

    bool nullable(int id) const {
        const Node& n = node(id);
        switch (n.kind) {
        case Node::Kind::Empty:
        case Node::Kind::Not:
        case Node::Kind::Backref: return true;
        case Node::Kind::Char:
        case Node::Kind::Any:
        case Node::Kind::Class: return false;
        case Node::Kind::Seq:
            return std::all_of(n.kids.begin(), n.kids.end(), [&](int k) { return nullable(k); });
        case Node::Kind::Alt:
            return std::any_of(n.kids.begin(), n.kids.end(), [&](int k) { return nullable(k); });
        case Node::Kind::Capture: return nullable(n.kids[0]);
        case Node::Kind::Repeat: return n.min == 0 || nullable(n.kids[0]);
        }
        return true;
    }

    void emitRepeat(const Node& n) {
        const Node& body = node(n.kids[0]);
        if (body.kind == Node::Kind::Char || body.kind == Node::Kind::Any || body.kind == Node::Kind::Class) {
            Inst in{Op::RepeatUnit};
            in.unit = body.kind == Node::Kind::Char ? Unit::Char : body.kind == Node::Kind::Any ? Unit::Any : Unit::Class;
            in.a = body.value;
            in.greedy = n.greedy;
            in.min = n.min;
            in.max = n.max;
            emit(in);
            return;
        }
        // An iteration that may match nothing records where it began; one that made no
        // progress ends the loop instead of going round again.
        const bool guard = nullable(n.kids[0]) && n.max != 1;
        const int mark = guard ? p_.slots++ : -1;
        if (n.max == 1) {  // x? and x??
            const int split = emit({Op::Split});
            const int bodyAt = here();
            emitNode(n.kids[0]);
            setSplit(split, bodyAt, here(), n.greedy);
            return;
        }
        if (n.min == 0) {  // x* and x*?
            const int loop = emit({Op::Split});
            const int bodyAt = here();
            if (guard) emit({Op::SetMark, Unit::Char, true, false, mark});
            emitNode(n.kids[0]);
            const int check = guard ? emit({Op::CheckMark, Unit::Char, true, false, mark}) : -1;
            emit({Op::Jmp, Unit::Char, true, false, loop});
            setSplit(loop, bodyAt, here(), n.greedy);
            if (check >= 0) p_.code[static_cast<std::size_t>(check)].b = here();
            return;
        }
        // x+ and x+?
        const int bodyAt = here();
        if (guard) emit({Op::SetMark, Unit::Char, true, false, mark});
        emitNode(n.kids[0]);
        const int check = guard ? emit({Op::CheckMark, Unit::Char, true, false, mark}) : -1;
        const int split = emit({Op::Split});
        setSplit(split, bodyAt, here(), n.greedy);
        if (check >= 0) p_.code[static_cast<std::size_t>(check)].b = here();
    }

    void setSplit(int split, int body, int exit, bool greedy) {
        Inst& in = p_.code[static_cast<std::size_t>(split)];
        in.a = greedy ? body : exit;
        in.b = greedy ? exit : body;
    }
};

// ---- analysis ----

// The code units that can come first from pc on. `complete` is false when something other than
// a code unit can decide (a back-reference, a look-ahead, the end); `matchReachable` is true
// when Match can be reached without consuming anything and without a test that can fail.
struct FirstSet {
    CharClass set;
    bool complete = true;
    bool matchReachable = false;
};

void addUnit(const Program& p, const Inst& in, CharClass& set, bool& complete) {
    switch (in.unit) {
    case Unit::Char: set.add(static_cast<char16_t>(in.a), static_cast<char16_t>(in.a)); break;
    case Unit::Any: set.add(0, 0xFFFF); break;
    case Unit::Class: {
        const CharClass& c = p.classes[static_cast<std::size_t>(in.a)];
        set.ascii[0] |= c.ascii[0];
        set.ascii[1] |= c.ascii[1];
        if (c.negated) {
            // Complement of the ranges above ASCII.
            char16_t next = 128;
            bool open = true;
            for (const auto& r : c.high) {
                if (r.first > next) set.high.emplace_back(next, static_cast<char16_t>(r.first - 1));
                if (r.second == 0xFFFF) {
                    open = false;
                    break;
                }
                next = std::max<char16_t>(next, static_cast<char16_t>(r.second + 1));
            }
            if (open) set.high.emplace_back(next, 0xFFFF);
        } else {
            set.high.insert(set.high.end(), c.high.begin(), c.high.end());
        }
        break;
    }
    }
    (void)complete;
}

FirstSet firstSet(const Program& p, int from) {
    FirstSet fs;
    std::vector<char> seen(p.code.size(), 0);
    std::vector<int> work{from};
    while (!work.empty()) {
        const int pc = work.back();
        work.pop_back();
        if (pc < 0 || static_cast<std::size_t>(pc) >= p.code.size() || seen[static_cast<std::size_t>(pc)]) continue;
        seen[static_cast<std::size_t>(pc)] = 1;
        const Inst& in = p.code[static_cast<std::size_t>(pc)];
        switch (in.op) {
        case Op::Char: fs.set.add(static_cast<char16_t>(in.a), static_cast<char16_t>(in.a)); break;
        case Op::Any: fs.set.add(0, 0xFFFF); break;
        case Op::Class: {
            Inst u{Op::RepeatUnit, Unit::Class};
            u.a = in.a;
            addUnit(p, u, fs.set, fs.complete);
            break;
        }
        case Op::String: {
            const char16_t c = p.literals[static_cast<std::size_t>(in.a)];
            fs.set.add(c, c);
            break;
        }
        case Op::Split:
            work.push_back(in.a);
            work.push_back(in.b);
            break;
        case Op::Jmp: work.push_back(in.a); break;
        case Op::Save:
        case Op::SetMark: work.push_back(pc + 1); break;
        case Op::CheckMark:
            work.push_back(pc + 1);
            work.push_back(in.b);
            break;
        case Op::RepeatUnit:
            addUnit(p, in, fs.set, fs.complete);
            if (in.min == 0) work.push_back(pc + 1);
            break;
        case Op::Backref:
        case Op::NotAhead:
        case Op::AssertEnd: fs.complete = false; break;
        case Op::Match: fs.matchReachable = true; break;
        }
    }
    return fs;
}

bool disjoint(const CharClass& a, const CharClass& b) {
    if ((a.ascii[0] & b.ascii[0]) || (a.ascii[1] & b.ascii[1])) return false;
    for (const auto& x : a.high)
        for (const auto& y : b.high)
            if (x.first <= y.second && y.first <= x.second) return false;
    return true;
}

// A greedy single-unit repetition never needs to give back when what follows cannot start with
// a unit it took (or when what follows always succeeds): it then runs without a backtrack frame.
void markPossessive(Program& p) {
    for (std::size_t pc = 0; pc < p.code.size(); ++pc) {
        Inst& in = p.code[pc];
        if (in.op != Op::RepeatUnit || !in.greedy || in.min == in.max) continue;
        const FirstSet follow = firstSet(p, static_cast<int>(pc) + 1);
        if (follow.matchReachable) {
            in.possessive = true;
            continue;
        }
        if (!follow.complete) continue;
        CharClass mine;
        bool dummy = true;
        addUnit(p, in, mine, dummy);
        in.possessive = disjoint(mine, follow.set);
    }
}

void computeStart(Program& p) {
    // Literal prefix: Saves, then Char/String instructions.
    std::size_t pc = 0;
    while (pc < p.code.size()) {
        const Inst& in = p.code[pc];
        if (in.op == Op::Save) {
            ++pc;
        } else if (in.op == Op::Char) {
            p.start.prefix += static_cast<char16_t>(in.a);
            ++pc;
        } else if (in.op == Op::String) {
            p.start.prefix.append(p.literals, static_cast<std::size_t>(in.a), static_cast<std::size_t>(in.b));
            ++pc;
        } else {
            break;
        }
    }
    if (!p.start.prefix.empty()) return;
    FirstSet fs = firstSet(p, 0);
    if (fs.complete && !fs.matchReachable) {
        fs.set.finish();  // sorts the ranges (negated is false)
        p.start.useSet = true;
        p.start.set = std::move(fs.set);
    }
}

// A code unit every match must contain (the last such one at the top level), if there is one:
// a search can give up at once when the input lacks it.
bool requiredUnit(const Tree& t, int id, char16_t& out) {
    const Node& n = t.nodes[static_cast<std::size_t>(id)];
    switch (n.kind) {
    case Node::Kind::Char: out = static_cast<char16_t>(n.value); return true;
    case Node::Kind::Seq:
        for (auto k = n.kids.rbegin(); k != n.kids.rend(); ++k)
            if (requiredUnit(t, *k, out)) return true;
        return false;
    case Node::Kind::Capture: return requiredUnit(t, n.kids[0], out);
    case Node::Kind::Repeat: return n.min >= 1 && requiredUnit(t, n.kids[0], out);
    default: return false;
    }
}

}  // namespace

int compilePattern(std::u16string_view text, Program& out) {
    out = Program{};
    std::u16string_view body = text;
    if (!body.empty() && body.front() == u'^') {
        out.anchoredStart = true;
        body.remove_prefix(1);
    }
    bool anchoredEnd = false;
    if (!body.empty() && body.back() == u'$') {
        // "$" is the end anchor unless a backslash escapes it.
        std::size_t slashes = 0;
        while (slashes + 1 < body.size() && body[body.size() - 2 - slashes] == u'\\') ++slashes;
        if (slashes % 2 == 0) {
            anchoredEnd = true;
            body.remove_suffix(1);
        }
    }
    Tree tree;
    std::vector<int> backrefs;
    Parser parser(body, tree, backrefs);
    const int root = parser.parseAll();
    if (root < 0) {
        out = Program{};
        return parser.error() != PatternOk ? parser.error() : PatternUnmatchedClose;
    }
    for (int g : backrefs)
        if (g >= tree.groups) {
            out = Program{};
            return PatternBadBackReference;
        }
    out.hasRequired = requiredUnit(tree, root, out.required);
    out.groups = tree.groups;
    out.slots = 2 * tree.groups;
    out.classes = std::move(tree.classes);
    Compiler compiler(tree, out);
    compiler.emitNode(root);
    if (anchoredEnd) compiler.emit({Op::AssertEnd});
    compiler.emit({Op::Match});
    markPossessive(out);
    computeStart(out);
    return PatternOk;
}

}  // namespace tavrel::pattern_detail
