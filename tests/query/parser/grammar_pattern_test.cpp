// Pattern rules: paths, nodes, relationships, labels, lengths and property
// maps.
#include <gtest/gtest.h>

#include "grammar_test_support.h"

namespace tavrisk::query::parser {
namespace {

using testing::Case;
using testing::check;
using testing::ChildCase;
using testing::check_children;
using testing::focus_children;
using testing::focus_sexpr;
using testing::focus_text;
using testing::parse_sexpr;

// Rows in the table start from an inner rule, which need not use up the text, so a path that
// cannot go on still succeeds with what it has. The checks through Rule::query add the stricter
// view, because a query has to run to the end of input.
TEST(GrammarPatterns, PathsAndNamedPaths) {
  // Each row holds a start rule, a text and the expected dump. A node with children prints them in
  // parentheses, a leaf prints its source text in quotes, and ~ introduces the input left unread.
  // An edge without brackets is a leaf, such as edge_pattern"-->", and keeps a comment written
  // inside it. Layout may split the first dash from "->", but not a dash from its ">", so "(a)-
  // >(b)" stops after the first node.
  const Case cases[] = {
      {Rule::path, "(a)-[r:KNOWS]->(b)",
       "(path (node variable\"a\") (edge_pattern (edge_detail variable\"r\" (edge_types edge_type\"KNOWS\"))) "
       "(node variable\"b\"))"},
      {Rule::path, "(a)<--(b)", "(path (node variable\"a\") edge_pattern\"<--\" (node variable\"b\"))"},
      {Rule::path, "(a)-->(b)", "(path (node variable\"a\") edge_pattern\"-->\" (node variable\"b\"))"},
      {Rule::path, "(a)--(b)", "(path (node variable\"a\") edge_pattern\"--\" (node variable\"b\"))"},
      {Rule::path, "(a) - /* gap */ -> (b)", "(path (node variable\"a\") edge_pattern\"- /* gap */ ->\" (node variable\"b\"))"},
      {Rule::path, "(a)-[]-(b)", "(path (node variable\"a\") (edge_pattern edge_detail\"[]\") (node variable\"b\"))"},
      {Rule::path, "(a) - [r] -> (b)",
       "(path (node variable\"a\") (edge_pattern (edge_detail variable\"r\")) (node variable\"b\"))"},
      // No single-dash arrows, no arrows at both ends: the path stops after (a).
      {Rule::path, "(a)->(b)", "(path (node variable\"a\")) ~\"->(b)\""},
      {Rule::path, "(a)<-(b)", "(path (node variable\"a\")) ~\"<-(b)\""},
      {Rule::path, "(a)<-[r]->(b)", "(path (node variable\"a\")) ~\"<-[r]->(b)\""},
      {Rule::path, "(a)- >(b)", "(path (node variable\"a\")) ~\"- >(b)\""},
      {Rule::named_path, "p = (a)-[:KNOWS]->(b)",
       "(named_path variable\"p\" (path (node variable\"a\") (edge_pattern (edge_detail (edge_types edge_type\"KNOWS\"))) "
       "(node variable\"b\")))"},
      {Rule::named_path, "p=shortestPath((a)-[*]-(b))",
       "(named_path variable\"p\" (shortest_path_call (path (node variable\"a\") (edge_pattern (edge_detail "
       "length_pattern\"*\")) (node variable\"b\"))))"},
      {Rule::named_path, "(a)--(b)", "(named_path (path (node variable\"a\") edge_pattern\"--\" (node variable\"b\")))"},
      {Rule::named_path, "ALLSHORTESTPATHS ((a)-[*]-(b))",
       "(named_path (shortest_path_call (path (node variable\"a\") (edge_pattern (edge_detail length_pattern\"*\")) "
       "(node variable\"b\"))))"},
      {Rule::named_path, "shortestpath /* c */ ((a))", "(named_path (shortest_path_call (path (node variable\"a\"))))"},
      {Rule::named_path, "shortestPaths((a))", "ERR expected named_path"},
      {Rule::named_path, "p = x", "ERR expected shortest_path_call or node"},
      {Rule::pattern, "(a), (b)",
       "(pattern (named_path (path (node variable\"a\"))) (named_path (path (node variable\"b\"))))"},
  };
  check(std::begin(cases), std::end(cases));
  // The tree has no child for direction: an edge with brackets holds only edge_detail, and the
  // arrowhead is found in the text of edge_pattern. Its span therefore has to cover the dashes and
  // arrows on both sides of the brackets.
  EXPECT_EQ(focus_text(Rule::query, "MATCH (a)-[r:KNOWS]->(b) RETURN a", Rule::edge_pattern), "-[r:KNOWS]->");
  EXPECT_EQ(focus_text(Rule::query, "MATCH (a)<-[r]-(b) RETURN a", Rule::edge_pattern), "<-[r]-");
  // The function name matches without regard to case, and the node keeps the spelling of the
  // source.
  EXPECT_EQ(focus_text(Rule::query, "MATCH ALLshortestPATHS((a)) RETURN a", Rule::shortest_path_call),
            "ALLshortestPATHS((a))");
  // A path or pattern of one part keeps the layout after it.
  EXPECT_EQ(focus_text(Rule::query, "MATCH (a) RETURN a", Rule::path), "(a) ");
  EXPECT_EQ(focus_text(Rule::query, "MATCH (a) RETURN a", Rule::pattern), "(a) ");
  // Once an edge and a second node follow, the span ends at the closing parenthesis of (b), and
  // the space before RETURN stays outside.
  EXPECT_EQ(focus_text(Rule::query, "MATCH (a)-->(b) RETURN a", Rule::path), "(a)-->(b)");
  // Rule::path accepts these up to (a), but here the left-over "->(b)" or "<-(b)" fits no clause,
  // so the whole query fails.
  EXPECT_FALSE(CypherParser::parse(Rule::query, "MATCH (a)->(b) RETURN a"));
  EXPECT_FALSE(CypherParser::parse(Rule::query, "MATCH (a)<-(b) RETURN a"));
}

TEST(GrammarPatterns, NodesAndLabels) {
  // A label needs its colon, so (Person) yields a variable, and a keyword such as match is a legal
  // variable name. Inside the parentheses the order is variable, labels, properties; a label after
  // the map fails. Labels chain with colons only: ":A|B" stops at the bar, which relationship
  // types do accept.
  const Case cases[] = {
      {Rule::node, "()", "node\"()\""},
      {Rule::node, "(n:Person:Admin {name: 'x'})",
       "(node variable\"n\" (labels label\"Person\" label\"Admin\") (properties (property_list (property "
       "property_key\"name\" (value string\"'x'\")))))"},
      {Rule::node, "(n : Person : Admin)", "(node variable\"n\" (labels label\"Person\" label\"Admin\"))"},
      {Rule::node, "(:Person)", "(node (labels label\"Person\"))"},
      {Rule::node, "(Person)", "(node variable\"Person\")"},
      {Rule::node, "( n\n :A /* c */ {} )", "(node variable\"n\" (labels label\"A\") properties\"{}\")"},
      {Rule::node, "(match)", "(node variable\"match\")"},
      {Rule::node, "(_x1)", "(node variable\"_x1\")"},
      {Rule::node, "(1a)", "ERR expected labels, properties, or variable"},
      // Failures are recorded where rules begin: the last one began at the 1.
      {Rule::node, "(n {a: 1} :L)", "ERR expected null, boolean, or float"},
      {Rule::labels, ":A|B", "(labels label\"A\") ~\"|B\""},
      {Rule::label_check, ":A:B", "(label_check label\"A\" label\"B\")"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(GrammarPatterns, RelationshipDetail) {
  // The parts inside the brackets are optional but come in one order: variable, types, length,
  // properties. A word without a colon is the variable, so [KNOWS] names no type. For lengths, *
  // alone has no child, *3 holds the integer itself, and range_pattern appears only with "..":
  // *1..3 holds two integers and *.. none. A sign or a hex form passes too, as in *-1..0x2.
  const ChildCase cases[] = {
      {"MATCH (a)-[r]-(b) RETURN a", Rule::edge_detail, "variable"},
      {"MATCH (a)-[:T]-(b) RETURN a", Rule::edge_detail, "edge_types"},
      {"MATCH (a)-[*]-(b) RETURN a", Rule::edge_detail, "length_pattern"},
      {"MATCH (a)-[{w: 1}]-(b) RETURN a", Rule::edge_detail, "properties"},
      {"MATCH (a)-[]-(b) RETURN a", Rule::edge_detail, ""},
      {"MATCH (a)-[r:KNOWS*1..3 {since: 2020}]-(b) RETURN a", Rule::edge_detail,
       "variable edge_types length_pattern properties"},
      {"MATCH (a)-[KNOWS]-(b) RETURN a", Rule::edge_detail, "variable"},
      {"MATCH (a)-[:A|B|C]-(b) RETURN a", Rule::edge_types, "edge_type edge_type edge_type"},
      {"MATCH (a)-[:A:B]-(b) RETURN a", Rule::edge_types, "edge_type edge_type"},
      {"MATCH (a)-[:A | B]-(b) RETURN a", Rule::edge_types, "edge_type edge_type"},
      // The superset form: "|:" separates types too.
      {"MATCH (a)-[:A|:B]-(b) RETURN a", Rule::edge_types, "edge_type edge_type"},
      {"MATCH (a)-[:A|:B|C:D]-(b) RETURN a", Rule::edge_types, "edge_type edge_type edge_type edge_type"},
      {"MATCH (a)-[*]-(b) RETURN a", Rule::length_pattern, ""},
      {"MATCH (a)-[*3]-(b) RETURN a", Rule::length_pattern, "integer"},
      {"MATCH (a)-[*1..3]-(b) RETURN a", Rule::length_pattern, "range_pattern"},
      {"MATCH (a)-[*1..3]-(b) RETURN a", Rule::range_pattern, "integer integer"},
      {"MATCH (a)-[*..3]-(b) RETURN a", Rule::range_pattern, "integer"},
      {"MATCH (a)-[*3..]-(b) RETURN a", Rule::range_pattern, "integer"},
      {"MATCH (a)-[*..]-(b) RETURN a", Rule::range_pattern, ""},
      {"MATCH (a)-[* 1 .. 3]-(b) RETURN a", Rule::range_pattern, "integer integer"},
      {"MATCH (a)-[*-1..0x2]-(b) RETURN a", Rule::range_pattern, "integer integer"},
  };
  check_children(std::begin(cases), std::end(cases), Rule::query);
  // Both ranges have a single integer child, so the child list cannot say which bound is missing.
  // Only the place of the dots tells "at most 3" from "at least 3".
  EXPECT_EQ(focus_text(Rule::query, "MATCH (a)-[*..3]-(b) RETURN a", Rule::range_pattern), "..3");
  EXPECT_EQ(focus_text(Rule::query, "MATCH (a)-[*3..]-(b) RETURN a", Rule::range_pattern), "3..");
  EXPECT_EQ(focus_text(Rule::query, "MATCH (a)-[:A|:B]-(b) RETURN a", Rule::edge_types), ":A|:B");
  // The first three put a later part before an earlier one; the last two have a bar with no type
  // after it.
  for (std::string_view text : {
           "MATCH (a)-[*2 :T]-(b) RETURN a",
           "MATCH (a)-[*1..3 :KNOWS]-(b) RETURN a",
           "MATCH (a)-[{w: 1} r]-(b) RETURN a",
           "MATCH (a)-[:A||B]-(b) RETURN a",
           "MATCH (a)-[:A|]-(b) RETURN a",
       }) {
    EXPECT_FALSE(CypherParser::parse(Rule::query, text)) << text;
  }
}

TEST(GrammarPatterns, PropertyMaps) {
  // A property holds a value for a plain literal and an expression otherwise. An operator such as
  // + after the literal moves the whole right side to expression, so "30 + 1" is not split into a
  // value and a rest. AND and ^ do not do this: "2 ^ 3" gives the value 2 and leaves "^ 3" unread.
  // The space before the operator is already consumed by then.
  const Case cases[] = {
      {Rule::properties, "{name: 'Ann', age: 30}",
       "(properties (property_list (property property_key\"name\" (value string\"'Ann'\")) (property "
       "property_key\"age\" (value integer\"30\"))))"},
      {Rule::properties, "{}", "properties\"{}\""},
      {Rule::properties, "{ /* empty */ }", "properties\"{ /* empty */ }\""},
      {Rule::property, "n: -1", "(property property_key\"n\" (value integer\"-1\"))"},
      {Rule::property, "tags: ['a', 'b']",
       "(property property_key\"tags\" (value (list (value string\"'a'\") (value string\"'b'\"))))"},
      {Rule::property, "age: 30 + 1",
       "(property property_key\"age\" (expression (term (primary (value integer\"30\"))) add_sub_op\"+\" (term "
       "(primary (value integer\"1\")))))"},
      {Rule::property, "v: x", "(property property_key\"v\" (expression (term (primary variable\"x\"))))"},
      {Rule::property, "v: $p", "(property property_key\"v\" (expression (term (primary parameter\"$p\"))))"},
      // A word that only begins with a literal keyword is a name.
      {Rule::property, "a: nullable", "(property property_key\"a\" (expression (term (primary variable\"nullable\"))))"},
      {Rule::property, "a: trueValue",
       "(property property_key\"a\" (expression (term (primary variable\"trueValue\"))))"},
      // Once the literal form matched it is final.
      {Rule::property, "a: 1 AND b", "(property property_key\"a\" (value integer\"1\")) ~\"AND b\""},
      {Rule::property, "a: 2 ^ 3", "(property property_key\"a\" (value integer\"2\")) ~\"^ 3\""},
      {Rule::property, "a: 1 }", "(property property_key\"a\" (value integer\"1\")) ~\"}\""},
  };
  check(std::begin(cases), std::end(cases));
  // None of these may be cut short at a leading literal; if one were, the second child would be
  // value. "[1, 2][0]", for instance, begins with a complete list literal and is an expression
  // only because of the index.
  for (std::string_view expr : {"30 * 2", "30 % 7", "30 / 2", "[1, 2][0]", "1 = 1", "1 < 2", "1 > 2", "1 != 2",
                                "'a' + 'b'", "m.x", "1 - 2", "x"}) {
    // A string literal and a string_view cannot be joined with +, so expr is copied into a
    // std::string first.
    const std::string text = "MATCH (n {a: " + std::string(expr) + "}) RETURN n";
    EXPECT_EQ(focus_children(Rule::query, text, Rule::property), "property_key expression") << text;
  }
  EXPECT_EQ(focus_text(Rule::query, "MATCH (n {age: 30 + 1}) RETURN n", Rule::expression), "30 + 1");
  // The space before the brace belongs to the property's span.
  EXPECT_EQ(focus_text(Rule::query, "MATCH (n {a: 1 }) RETURN n", Rule::property), "a: 1 ");
  // In the first four the value ends at the literal, and the map then finds neither a comma nor a
  // closing brace. The other two show that a comma needs a property after it and that a key is a
  // bare name, not a string.
  for (std::string_view text : {
           "MATCH (n {a: 1 AND b}) RETURN n",
           "MATCH (n {a: 2 ^ 3}) RETURN n",
           "MATCH (n {a: 'x' STARTS WITH 'y'}) RETURN n",
           "MATCH (n {a: 1 IS NULL}) RETURN n",
           "MATCH (n {a: 1,}) RETURN n",
           "MATCH (n {'a': 1}) RETURN n",
       }) {
    EXPECT_FALSE(CypherParser::parse(Rule::query, text)) << text;
  }
  // This repeats the keyword-prefix check inside a full query and adds the false case, which the
  // table lacks.
  EXPECT_TRUE(CypherParser::parse(Rule::query, "MATCH (n {a: nullable, b: trueValue, c: falsehood}) RETURN n"));
}

}  // namespace
}  // namespace tavrisk::query::parser
