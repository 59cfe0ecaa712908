#pragma once
// Syntax tree of a pattern, between the parser and the compiler. Internal to the text layer.
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "text/pattern_program.h"

namespace tavrel::pattern_detail {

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

// Parses the body of a pattern (the anchors "^" and "$" already taken off): PatternOk and the
// root node, or a PatternError.
int parseTree(std::u16string_view body, Tree& tree, int& root);

}  // namespace tavrel::pattern_detail
