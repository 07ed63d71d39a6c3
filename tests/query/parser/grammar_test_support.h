// Test helpers for the grammar: parse trees printed as S-expressions of rule
// names, so grammar tests read as tables of (text, start rule, tree).
//
// Format: a node with children prints as (name child child ...); a node
// without children prints as name"text" with its exact span text (quotes and
// backslashes escaped), or as the bare name when its text is empty. A parse
// that stops before the end of the text appends ~"rest" with the text left.
// A failed parse prints as ERR followed by the error's message line.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "query/parser/grammar.h"

namespace tavrisk::query::parser::testing {

inline void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

inline void append_sexpr(std::string& out, const ParseNode& n, std::string_view src) {
  if (n.children.empty()) {
    out += rule_name(n.rule);
    if (n.end > n.start) append_quoted(out, n.text(src));
    return;
  }
  out += '(';
  out += rule_name(n.rule);
  for (const ParseNode& c : n.children) {
    out += ' ';
    append_sexpr(out, c, src);
  }
  out += ')';
}

inline std::string sexpr(const ParseNode& n, std::string_view src) {
  std::string out;
  append_sexpr(out, n, src);
  return out;
}

inline std::string sexpr(const std::vector<ParseNode>& nodes, std::string_view src) {
  std::string out;
  for (const ParseNode& n : nodes) {
    if (!out.empty()) out += ' ';
    append_sexpr(out, n, src);
  }
  return out;
}

// The whole result of parsing `text` from `start`.
inline std::string parse_sexpr(Rule start, std::string_view text) {
  auto r = CypherParser::parse(start, text);
  if (!r) return "ERR " + r.error().message();
  std::string out = sexpr(*r, text);
  const std::uint32_t end = r->empty() ? 0 : r->back().end;
  if (end < text.size()) {
    out += out.empty() ? "~" : " ~";
    append_quoted(out, text.substr(end));
  }
  return out;
}

inline const ParseNode* find_first(const ParseNode& n, Rule rule) {
  if (n.rule == rule) return &n;
  for (const ParseNode& c : n.children)
    if (const ParseNode* f = find_first(c, rule)) return f;
  return nullptr;
}

inline const ParseNode* find_first(const std::vector<ParseNode>& nodes, Rule rule) {
  for (const ParseNode& n : nodes)
    if (const ParseNode* f = find_first(n, rule)) return f;
  return nullptr;
}

// The first node (in pre-order) of rule `focus` in the tree of `text`; NONE
// when the tree has none, ERR ... when the parse fails.
inline std::string focus_sexpr(Rule start, std::string_view text, Rule focus) {
  auto r = CypherParser::parse(start, text);
  if (!r) return "ERR " + r.error().message();
  const ParseNode* f = find_first(*r, focus);
  return f ? sexpr(*f, text) : "NONE";
}

// The span text of the first node of rule `focus`.
inline std::string focus_text(Rule start, std::string_view text, Rule focus) {
  auto r = CypherParser::parse(start, text);
  if (!r) return "ERR " + r.error().message();
  const ParseNode* f = find_first(*r, focus);
  return f ? std::string(f->text(text)) : "NONE";
}

// The rule names of the children of the first node of rule `focus`,
// separated by blanks ("" for none); NONE / ERR ... as for focus_sexpr.
inline std::string focus_children(Rule start, std::string_view text, Rule focus) {
  auto r = CypherParser::parse(start, text);
  if (!r) return "ERR " + r.error().message();
  const ParseNode* f = find_first(*r, focus);
  if (!f) return "NONE";
  std::string out;
  for (const ParseNode& c : f->children) {
    if (!out.empty()) out += ' ';
    out += rule_name(c.rule);
  }
  return out;
}

// "query" or "pipeline_query" for the first start rule that accepts the
// text (in the order the query builder tries them), "none" otherwise.
inline std::string accepted_by(std::string_view text) {
  if (CypherParser::parse(Rule::query, text)) return "query";
  if (CypherParser::parse(Rule::pipeline_query, text)) return "pipeline_query";
  return "none";
}

// One row of a grammar table.
struct Case {
  Rule start;
  std::string_view text;
  std::string_view expected;
};

// One row of a table about the children of one node.
struct ChildCase {
  std::string_view text;
  Rule focus;
  std::string_view children;
};

// Every row's tree must match.
inline void check(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) EXPECT_EQ(parse_sexpr(c->start, c->text), c->expected) << c->text;
}

// Every row's focused node must hold the listed children.
inline void check_children(const ChildCase* begin, const ChildCase* end, Rule start = Rule::query) {
  for (const ChildCase* c = begin; c != end; ++c) {
    EXPECT_EQ(focus_children(start, c->text, c->focus), c->children)
        << c->text << " [" << rule_name(c->focus) << "]";
  }
}

}  // namespace tavrisk::query::parser::testing
