// Compiler of the pattern dialect: syntax tree -> instruction program.
#include <algorithm>
#include <ranges>
#include <string_view>

#include "text/pattern.h"
#include "text/pattern_tree.h"

namespace tavrel::pattern_detail {
namespace {

// Appends the instructions for a syntax tree to a program. Jump targets are absolute indices into
// the code; one that lies ahead is filled in once the code before it has been emitted.
class Compiler {
public:
    Compiler(const Tree& tree, Program& prog) : t_(tree), p_(prog) {}

    // Emits the code of one node and its children. Execution leaves that code at its end, so
    // whatever is emitted next is what follows the node in the pattern; an Empty node needs no
    // code for that reason.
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
            // Group k keeps its start in slot 2k and its end in slot 2k + 1, so group 1 uses slots
            // 2 and 3.
            emit({Op::Save, Unit::Char, true, false, 2 * n.value});
            emitNode(n.kids[0]);
            emit({Op::Save, Unit::Char, true, false, 2 * n.value + 1});
            break;
        case Node::Kind::Repeat: emitRepeat(n); break;
        case Node::Kind::Backref: emit({Op::Backref, Unit::Char, true, false, n.value}); break;
        case Node::Kind::Not: {
            // The body becomes a small program of its own, closed by its own Match; b is the index
            // just past it, where the rest of the pattern goes on.
            const int at = emit({Op::NotAhead});
            emitNode(n.kids[0]);
            emit({Op::Match});
            p_.code[static_cast<std::size_t>(at)].b = here();
            break;
        }
        }
    }

    // Returns the index of the new instruction for later patching. Callers keep this index and not
    // a reference, because a later push_back may move the code.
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
            // "abc" becomes one String with b = 3, while a lone character goes through emitNode as
            // a Char. A repeated character is a Repeat node, so it ends the run.
            if (run - k >= 2) {
                Inst in{Op::String};
                // The offset has to be taken before the run is appended to the literals that all
                // String instructions share.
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

    // Each alternative but the last gets a Split that prefers it (a) over the next one (b), which
    // gives the leftmost-first order. For x|y|z: 0 Split 1,3; 1 x; 2 Jmp 7; 3 Split 4,6; 4 y; 5
    // Jmp 7; 6 z.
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
        // The common end is known only after the last alternative has been emitted.
        for (int j : jumps) p_.code[static_cast<std::size_t>(j)].a = here();
    }

    // Whether the node can match without consuming anything. A back-reference counts as such
    // because its group may be empty. A needless true costs only a mark and a check, whereas a
    // wrong false would let a loop go round without progress.
    bool nullable(int id) const {
        const Node& n = node(id);
        switch (n.kind) {
        case Node::Kind::Empty:
        case Node::Kind::Not:
        case Node::Kind::Backref: return true;
        case Node::Kind::Char:
        case Node::Kind::Any:
        case Node::Kind::Class: return false;
        case Node::Kind::Seq: return std::all_of(n.kids.begin(), n.kids.end(), [&](int k) { return nullable(k); });
        case Node::Kind::Alt: return std::any_of(n.kids.begin(), n.kids.end(), [&](int k) { return nullable(k); });
        case Node::Kind::Capture: return nullable(n.kids[0]);
        case Node::Kind::Repeat: return n.min == 0 || nullable(n.kids[0]);
        }
        return true;
    }

    // A single-unit body becomes one RepeatUnit that carries its own bounds. A larger body is laid
    // out with Split instructions, chosen by max == 1 first and then by min == 0.
    void emitRepeat(const Node& n) {
        const Node& body = node(n.kids[0]);
        if (body.kind == Node::Kind::Char || body.kind == Node::Kind::Any || body.kind == Node::Kind::Class) {
            Inst in{Op::RepeatUnit};
            in.unit = body.kind == Node::Kind::Char  ? Unit::Char
                      : body.kind == Node::Kind::Any ? Unit::Any
                                                     : Unit::Class;
            // The unit itself for a Char, the index into the program's classes for a Class.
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
        // Marks take the slots after the captures: with two groups those hold 0 to 3, so the first
        // mark is 4. Nested loops each get their own.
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
            // Back to the Split, which decides again before each round; the exit lies just past
            // this jump, so both it and the check's target are patched afterwards.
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

    // Split tries a before b: a greedy loop puts the body first, a lazy one the exit.
    void setSplit(int split, int body, int exit, bool greedy) {
        Inst& in = p_.code[static_cast<std::size_t>(split)];
        in.a = greedy ? body : exit;
        in.b = greedy ? exit : body;
    }
};

// A code unit every match must contain (the last such one at the top level), if there is one:
// a search can give up at once when the input lacks it.
bool requiredUnit(const Tree& t, int id, char16_t& out) {
    const Node& n = t.nodes[static_cast<std::size_t>(id)];
    switch (n.kind) {
    case Node::Kind::Char: out = static_cast<char16_t>(n.value); return true;
    case Node::Kind::Seq:
        // Reverse iterators: clang's ranges support does not cover views::reverse with this library.
        for (auto kid = n.kids.rbegin(); kid != n.kids.rend(); ++kid)
            if (requiredUnit(t, *kid, out)) return true;
        return false;
    case Node::Kind::Capture: return requiredUnit(t, n.kids[0], out);
    // With min 0 the body may be skipped, so nothing in it is certain to appear.
    case Node::Kind::Repeat: return n.min >= 1 && requiredUnit(t, n.kids[0], out);
    // Alternatives, classes and the other kinds promise no one particular unit, so the search
    // moves on to an earlier sibling.
    default: return false;
    }
}

}  // namespace

// Strips the anchors, parses the rest into a tree and emits the program from it. On a parse error
// out is left as an empty program, without the anchor flag already set.
int compilePattern(std::u16string_view text, Program& out) {
    out = Program{};
    std::u16string_view body = text;
    if (!body.empty() && body.front() == u'^') {
        // The flag belongs to the whole program, so in "^a|b" it binds both alternatives.
        out.anchoredStart = true;
        body.remove_prefix(1);
    }
    bool anchoredEnd = false;
    if (!body.empty() && body.back() == u'$') {
        // "$" is the end anchor unless a backslash escapes it.
        std::size_t slashes = 0;
        while (slashes + 1 < body.size() && body[body.size() - 2 - slashes] == u'\\') ++slashes;
        // An even number of backslashes escape each other: a$ and a\\$ end in an anchor, while in
        // a\$ the dollar is a plain character.
        if (slashes % 2 == 0) {
            anchoredEnd = true;
            body.remove_suffix(1);
        }
    }
    Tree tree;
    int root = -1;
    if (const int error = parseTree(body, tree, root); error != PatternOk) {
        out = Program{};
        return error;
    }
    out.hasRequired = requiredUnit(tree, root, out.required);
    out.groups = tree.groups;
    // Must be set before any code is emitted, since emitRepeat hands out mark slots from here on.
    out.slots = 2 * tree.groups;
    // The compiler copies just class indices from the nodes, so the tree can give its classes away
    // first.
    out.classes = std::move(tree.classes);
    Compiler compiler(tree, out);
    compiler.emitNode(root);
    // All alternatives of the root join at this point, so "a|b$" tests the end after either one.
    if (anchoredEnd) compiler.emit({Op::AssertEnd});
    compiler.emit({Op::Match});
    // Needs the finished code: it follows the patched jump targets and looks for the final Match.
    analyseProgram(out);
    return PatternOk;
}

}  // namespace tavrel::pattern_detail
