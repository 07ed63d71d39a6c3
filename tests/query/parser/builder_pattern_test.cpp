/*
 * Checks how Cypher pattern text becomes PathPattern, NodePattern and EdgePattern values. Each
 * table row runs through build_text, which parses the text from Rule::pattern, hands the node to
 * parse_pattern and renders the result as one string for comparison. A builder error arrives
 * through the same channel as "ERR " plus its text, so rows that succeed and rows that fail can
 * share a table. The renderers show only the part under test, except in the first test, which
 * compares the full debug text. The last test calls parse_path directly on another start rule.
 */
#include "builder_test_support.h"

namespace tavrisk::query::parser {
namespace {

using testing::build_text;

// Text that the grammar itself rejects never reaches parse_pattern: it fails the test and yields
// "<no parse>". An expected "ERR ..." therefore has to come from the builder.
std::string pattern(std::string_view text) {
  return build_text(Rule::pattern, text, parse_pattern, [](const Pattern& p) { return debug_text(p); });
}

// One part of the first path of a pattern, rendered by `render`.
template <class Render>
std::string first_path(std::string_view text, Render&& render) {
  // `render` runs only after a successful build, because the error case is rendered first. Any
  // path after the first is ignored.
  return build_text(Rule::pattern, text, parse_pattern, [&](const Pattern& p) { return render(p.paths.at(0)); });
}

// A path is a start node plus one segment per edge, each segment holding the edge and the node to
// its right. In the second row the comma opens a new PathPattern: `p` stays with the first, and
// `()` becomes a start node with an empty segment list.
TEST(PatternBuilder, Paths) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"(a)-[:KNOWS]->(b)",
       R"(Pattern { paths: [PathPattern { path_variable: None, path_type: Normal, start: NodePattern { variable: Some("a"), labels: [], properties: None, property_exprs: None }, segments: [PathSegment { edge: EdgePattern { variable: None, types: ["KNOWS"], direction: Outgoing, length: None, properties: None, property_exprs: None }, node: NodePattern { variable: Some("b"), labels: [], properties: None, property_exprs: None } }] }] })"},
      {"p = (a)-->(b), ()",
       R"(Pattern { paths: [PathPattern { path_variable: Some("p"), path_type: Normal, start: NodePattern { variable: Some("a"), labels: [], properties: None, property_exprs: None }, segments: [PathSegment { edge: EdgePattern { variable: None, types: [], direction: Outgoing, length: None, properties: None, property_exprs: None }, node: NodePattern { variable: Some("b"), labels: [], properties: None, property_exprs: None } }] }, PathPattern { path_variable: None, path_type: Normal, start: NodePattern { variable: None, labels: [], properties: None, property_exprs: None }, segments: [] }] })"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(pattern(text), expected) << text;
}

TEST(PatternBuilder, EdgesAndPathKinds) {
  // Renders the path type, the path variable or "-", then direction/variable/types for each
  // segment. Each type is followed by its own comma, so T1 and T2 print as "T1,T2,". The length is
  // left out, which is why `[*]` and `--` both print as "Both/-/" here.
  auto edges = [](const PathPattern& p) {
    std::string out = std::string(debug_name(p.path_type)) + " " + p.path_variable.value_or("-") + ":";
    for (const PathSegment& s : p.segments) {
      out += " ";
      out += debug_name(s.edge.direction);
      out += "/" + s.edge.variable.value_or("-") + "/";
      for (const auto& t : s.edge.types) out += t + ",";
    }
    return out;
  };
  // `|` and `|:` separate types alike, an edge with no arrowhead is Both, and allShortestPaths is
  // recognised in either letter case.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"(a)<-[r:T1|:T2]-(b)-->(c)", "Normal -: Incoming/r/T1,T2, Outgoing/-/"},
      {"(a)--(b)<--(c)-[]-(d)", "Normal -: Both/-/ Incoming/-/ Both/-/"},
      {"(a)-[:KNOWS|LIKES]-(b)", "Normal -: Both/-/KNOWS,LIKES,"},
      {"shortestPath((a)-[*]-(b))", "Shortest -: Both/-/"},
      {"p = ALLSHORTESTPATHS((a)-[*..5]-(b))", "AllShortest p: Both/-/"},
      {"p = allShortestPaths((a)-->(b))", "AllShortest p: Outgoing/-/"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(first_path(text, edges), expected) << text;
}

TEST(PatternBuilder, VariableLengthBounds) {
  // None means the edge has no star at all, which differs from a star without numbers: that one
  // gives a LengthPattern with min 1 and no max.
  auto length = [](const PathPattern& p) {
    const auto& l = p.segments.at(0).edge.length;
    return l ? debug_text(*l) : std::string("None");
  };
  // A single number sets both bounds, a missing lower bound becomes 1 and a missing upper bound
  // stays open. The bounds are kept as written, so `*5..2` yields min 5 and max 2, neither swapped
  // nor rejected. Zero is allowed; a negative bound is an error that quotes the offending number,
  // whichever side it is on.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"(a)-[]->(b)", "None"},
      {"(a)-[*]->(b)", "LengthPattern { min: Some(1), max: None }"},
      {"(a)-[*3]->(b)", "LengthPattern { min: Some(3), max: Some(3) }"},
      {"(a)-[*2..]->(b)", "LengthPattern { min: Some(2), max: None }"},
      {"(a)-[*..4]->(b)", "LengthPattern { min: Some(1), max: Some(4) }"},
      {"(a)-[*2..4]->(b)", "LengthPattern { min: Some(2), max: Some(4) }"},
      {"(a)-[*..]->(b)", "LengthPattern { min: Some(1), max: None }"},
      {"(a)-[*0]->(b)", "LengthPattern { min: Some(0), max: Some(0) }"},
      {"(a)-[*0..0]->(b)", "LengthPattern { min: Some(0), max: Some(0) }"},
      {"(a)-[*5..2]->(b)", "LengthPattern { min: Some(5), max: Some(2) }"},
      // Layout, comments and other integer forms around the dots.
      {"(a)-[*2 ..4]->(b)", "LengthPattern { min: Some(2), max: Some(4) }"},
      {"(a)-[*2.. ]->(b)", "LengthPattern { min: Some(2), max: None }"},
      {"(a)-[*1.. 3]->(b)", "LengthPattern { min: Some(1), max: Some(3) }"},
      {"(a)-[*2/* c */..4]->(b)", "LengthPattern { min: Some(2), max: Some(4) }"},
      {"(a)-[*0x2..0o10]->(b)", "LengthPattern { min: Some(2), max: Some(8) }"},
      {"(a)-[* 3 ]->(b)", "LengthPattern { min: Some(3), max: Some(3) }"},
      {"(a)-[*-1]->(b)", "ERR Semantic error: variable-length relationship bound must not be negative: `-1`"},
      {"(a)-[*-1..2]->(b)", "ERR Semantic error: variable-length relationship bound must not be negative: `-1`"},
      {"(a)-[*1..-2]->(b)", "ERR Semantic error: variable-length relationship bound must not be negative: `-2`"},
      {"(a)-[*99999999999999999999]->(b)",
       "ERR Semantic error: integer literal out of range: `99999999999999999999`"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(first_path(text, length), expected) << text;
  // The star directly after the name must not become part of it or displace it.
  EXPECT_EQ(first_path("(a)-[r*]->(b)", [](const PathPattern& p) { return *p.segments[0].edge.variable; }), "r");
}

TEST(PatternBuilder, NodesAndPropertyMaps) {
  auto start = [](const PathPattern& p) { return debug_text(p.start); };
  // Literal values, lists of literals included, go to `properties`; anything else goes to
  // `property_exprs`, and `30 + 1` is not folded to 31. `{}` gives an empty map, while no braces
  // give None. If all values are expressions, `properties` is still present but empty. A repeated
  // key keeps the last literal (`a: 1, a: 2` gives 2), yet `a: 1, a: x` leaves `a` in both maps.
  // Labels keep their order and duplicates.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"(n)", R"(NodePattern { variable: Some("n"), labels: [], properties: None, property_exprs: None })"},
      {"(n {})", R"(NodePattern { variable: Some("n"), labels: [], properties: Some({}), property_exprs: None })"},
      {"(:Person:Admin:Person)",
       R"(NodePattern { variable: None, labels: ["Person", "Admin", "Person"], properties: None, property_exprs: None })"},
      {"(n {age: 30, name: 'x', tags: [1, 2]})",
       R"(NodePattern { variable: Some("n"), labels: [], properties: Some({"age": Integer(30), "name": String("x"), "tags": Array([Integer(1), Integer(2)])}), property_exprs: None })"},
      {"(n {age: 30 + 1, id: $p})",
       R"(NodePattern { variable: Some("n"), labels: [], properties: Some({}), property_exprs: Some({"age": Binary { left: Literal(Integer(30)), op: Add, right: Literal(Integer(1)) }, "id": Parameter("p")}) })"},
      {"(n {a: 1, a: 2})",
       R"(NodePattern { variable: Some("n"), labels: [], properties: Some({"a": Integer(2)}), property_exprs: None })"},
      {"(n {a: 1, a: x})",
       R"(NodePattern { variable: Some("n"), labels: [], properties: Some({"a": Integer(1)}), property_exprs: Some({"a": Variable("x")}) })"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(first_path(text, start), expected) << text;

  // Edges split their property map the same way: the literal `w` and the parameter `k` end up in
  // separate maps.
  auto edge = [](const PathPattern& p) { return debug_text(p.segments.at(0).edge); };
  EXPECT_EQ(first_path("(a)-[r:T {w: 1, k: $k}]->(b)", edge),
            R"(EdgePattern { variable: Some("r"), types: ["T"], direction: Outgoing, length: None, properties: Some({"w": Integer(1)}), property_exprs: Some({"k": Parameter("k")}) })");
}

TEST(PatternBuilder, FirstErrorEndsTheBuild) {
  // The bad literal sits in the third path, and the two paths before it leave no trace in the
  // result: the caller gets the error alone. The grammar accepts the digits; it is the builder
  // that finds them out of range.
  EXPECT_EQ(pattern("(a), (b), (c {x: 99999999999999999999 + 1})"),
            "ERR Semantic error: integer literal out of range: `99999999999999999999`");
  // The chain parses, but the builder refuses it because OR makes it only a part of the
  // expression. The bounds and the name in the message are a fixed example, not taken from this
  // text.
  EXPECT_EQ(pattern("(a {x: 1 < y < 3 OR z})"),
            "ERR Semantic error: a chained comparison (like `1 < x < 3`) is only supported when it is the whole "
            "expression; here it is combined with other operators. Write it as an explicit conjunction instead, "
            "for example `1 < x AND x < 3 AND ...`");
}

TEST(PatternBuilder, PatternPredicateIsExists) {
  // parse_path also takes a pattern_predicate node: its children are the same.
  const std::string text = "(a)-[:KNOWS]->(b)";
  // Calls parse_whole directly, since the helpers above start from Rule::pattern. Nodes hold
  // offsets rather than text, so parse_path must be given the same string that was parsed.
  const auto tree = testing::parse_whole(Rule::pattern_predicate, text);
  ASSERT_FALSE(tree.empty());
  auto path = parse_path(tree[0], text);
  // Has to be an ASSERT: the checks below dereference `path`, which holds no value after a failed
  // build.
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->segments.size(), 1u);
  EXPECT_FALSE(path->path_variable.has_value());
}

}  // namespace
}  // namespace tavrisk::query::parser
