// Schema statements: property indexes, constraints, vector indexes with
// their OPTIONS, hierarchy indexes and the SHOW statements.
#include "query_test_support.h"

#include "query/parser/grammar.h"
#include "query/parser/statement_builder.h"

namespace tavrisk::query::parser {
namespace {

using testing::expect_errors;
using testing::expect_parsed;

// Checks how schema statements are parsed and which errors they give. Most tables pair a statement
// with the rendering of the Query it yields, which shows the slot that was filled and the defaults
// that were applied. Error tables compare the whole message. The last test skips parse_query: it
// parses text to a tree, removes nodes and calls parse_statement itself, to reach checks that
// parsed text does not trigger.
TEST(SchemaStatement, PropertyIndexesAndConstraints) {
  // Keywords match in either case while names keep theirs. The rendering of a constraint holds
  // only variable, label and property, so the row with a name and IF NOT EXISTS shows that these
  // are accepted, not what becomes of them.
  expect_parsed({
      {"CREATE INDEX ON :Person(name)", "create_index=Person(name) +[]"},
      {"CREATE INDEX ON :Person(first, last, age)", "create_index=Person(first) +[last, age]"},
      {"create index on :Person(Name)", "create_index=Person(Name) +[]"},
      {"DROP INDEX ON :Person(name)", "drop_index=Person(name)"},
      {"CREATE CONSTRAINT FOR (u:User) REQUIRE u.email IS UNIQUE", "constraint=u:User.email"},
      {"CREATE CONSTRAINT ON (u:User) ASSERT u.email IS UNIQUE", "constraint=u:User.email"},
      {"CREATE CONSTRAINT uniq_email IF NOT EXISTS FOR (u:User) REQUIRE u.email IS UNIQUE",
       "constraint=u:User.email"},
      {"CREATE CONSTRAINT FOR (u:User) REQUIRE (u).email IS UNIQUE", "constraint=u:User.email"},
      // The variable of the property access is not compared with the pattern's.
      {"CREATE CONSTRAINT FOR (u:User) REQUIRE x.email IS UNIQUE", "constraint=u:User.email"},
      {"SHOW INDEXES", "show_indexes"},
      {"show index", "show_indexes"},
      {"SHOW CONSTRAINTS", "show_constraints"},
  });
}

// Omitted options, or an empty map, leave cosine and 1536. A repeated key takes its last value,
// 256 after 128, and the similarity text is kept as written. The variable in ON need not match the
// one in FOR.
TEST(SchemaStatement, VectorIndexOptions) {
  expect_parsed({
      {"CREATE VECTOR INDEX FOR (d:Doc) ON (d.embedding)", "vector_index=- Doc.embedding cosine 1536"},
      {"CREATE VECTOR INDEX doc_vec FOR (d:Doc) ON (d.embedding) OPTIONS {dimensions: 384, similarity: 'euclidean'}",
       "vector_index=doc_vec Doc.embedding euclidean 384"},
      {"CREATE VECTOR INDEX v FOR (d:Doc) ON (d.e) OPTIONS {}", "vector_index=v Doc.e cosine 1536"},
      {"CREATE VECTOR INDEX v FOR (d:Doc) ON (d.e) OPTIONS {dimensions: 128}", "vector_index=v Doc.e cosine 128"},
      {"CREATE VECTOR INDEX v FOR (d:Doc) ON (d.e) OPTIONS {dimensions: 128, dimensions: 256}",
       "vector_index=v Doc.e cosine 256"},
      {"CREATE VECTOR INDEX v FOR (d:Doc) ON (d.e) OPTIONS {similarity: 'DotProduct'}",
       "vector_index=v Doc.e DotProduct 1536"},
      {"CREATE VECTOR INDEX FOR (n:Doc) ON (m.embedding)", "vector_index=- Doc.embedding cosine 1536"},
  });
  const std::string prefix = "Semantic error: CREATE VECTOR INDEX: ";
  // The message ends with the debug form of the rejected value. The product 2 * 64 is not computed
  // to 128 but reported as Null.
  const std::string bad_dims = prefix + "`dimensions` must be a positive integer, got ";
  const std::string accepted = ". Accepted options are `dimensions` (integer) and `similarity` (string).";
  const std::string opts = "CREATE VECTOR INDEX v FOR (d:Doc) ON (d.e) OPTIONS ";
  // The messages are joined at run time, so the rows own std::string values; the views in Case
  // would be left dangling by these temporaries. Unknown options are reported before a bad
  // dimension, together and sorted with capitals first: metric, Dimensions, dims becomes
  // Dimensions, dims, metric. The twenty-digit number exceeds any 64-bit integer and fails as a
  // literal, hence no index prefix.
  const std::pair<std::string, std::string> cases[] = {
      {opts + "{dimensions: 0}", bad_dims + "Integer(0)"},
      {opts + "{dimensions: -3}", bad_dims + "Integer(-3)"},
      {opts + "{dimensions: 3.0}", bad_dims + "Float(3.0)"},
      {opts + "{dimensions: '3'}", bad_dims + "String(\"3\")"},
      {opts + "{dimensions: true}", bad_dims + "Boolean(true)"},
      {opts + "{dimensions: 2 * 64}", bad_dims + "Null"},
      {opts + "{similarity: 1}", prefix + "`similarity` must be a string, got Integer(1)"},
      {opts + "{metric: 'l2', Dimensions: 3, dims: 4}", prefix + "unknown option `Dimensions`, `dims`, `metric`" + accepted},
      {opts + "{dims: 3, dimensions: 0}", prefix + "unknown option `dims`" + accepted},
      {opts + "{dimensions: 99999999999999999999}",
       "Semantic error: integer literal out of range: `99999999999999999999`"},
  };
  // In this namespace, testing means the helpers' namespace and not the one of GoogleTest.
  for (const auto& [text, expected] : cases) EXPECT_EQ(testing::error_of(text), expected) << text;
}

// An arrow pointing left sets reverse. Relationship types are listed in source order, aggregate
// names keep their spelling, and MEASURE may name a property without a label.
TEST(SchemaStatement, HierarchyIndexes) {
  expect_parsed({
      {"CREATE HIERARCHY INDEX org ON ()-[:REPORTS_TO|:MANAGES]->() MEASURE Employee.salary AGGREGATE sum, max",
       "hierarchy_index=org [REPORTS_TO, MANAGES] measure Employee.salary aggregates [sum, max]"},
      {"CREATE HIERARCHY INDEX parts ON ()<-[:PART_OF]-()", "hierarchy_index=parts [PART_OF] reverse measure -.- "
                                                             "aggregates []"},
      {"CREATE HIERARCHY INDEX h ON ()-[:T]->() AGGREGATE Median",
       "hierarchy_index=h [T] measure -.- aggregates [Median]"},
      {"CREATE HIERARCHY INDEX h ON ()-[:T]->() MEASURE price", "hierarchy_index=h [T] measure -.price aggregates []"},
      {"DROP HIERARCHY INDEX org", "drop_hierarchy_index=org"},
      {"REBUILD HIERARCHY INDEX org", "rebuild_hierarchy_index=org"},
      {"SHOW HIERARCHY INDEX", "show_hierarchy_indexes"},
      {"SHOW HIERARCHY INDEXES", "show_hierarchy_indexes"},
  });
}

// The guards against parse nodes that lack a part: text the grammar accepts
// always has the parts, so these are reached with trees cut down by hand.
TEST(SchemaStatement, MissingPartsOfHandMadeTrees) {
  struct Cut {
    std::string_view text;
    Rule drop;  // every child of the statement node with this rule is removed
    std::string_view expected;
  };
  // Each row removes one part and names the check expected to fail first. Dropping
  // constraint_legacy takes the whole body of the constraint with it, so the variable is the first
  // thing missed.
  const Cut cuts[] = {
      {"CREATE INDEX ON :P(a)", Rule::property_key, "Semantic error: Missing property"},
      {"CREATE INDEX ON :P(a)", Rule::label, "Semantic error: Missing label"},
      {"DROP INDEX ON :P(a)", Rule::label, "Semantic error: Missing label"},
      {"DROP INDEX ON :P(a)", Rule::property_key, "Semantic error: Missing property"},
      {"CREATE CONSTRAINT ON (u:User) ASSERT u.e IS UNIQUE", Rule::constraint_legacy,
       "Semantic error: Missing variable"},
      {"CREATE VECTOR INDEX FOR (d:Doc) ON (d.e)", Rule::label,
       "Semantic error: Missing label in CREATE VECTOR INDEX"},
      {"CREATE VECTOR INDEX FOR (d:Doc) ON (d.e)", Rule::property_key,
       "Semantic error: Missing property key in CREATE VECTOR INDEX"},
      {"CREATE HIERARCHY INDEX h ON ()-[:T]->()", Rule::hier_relationship,
       "Semantic error: CREATE HIERARCHY INDEX requires at least one relationship type"},
      {"CREATE HIERARCHY INDEX h ON ()-[:T]->()", Rule::variable, "Semantic error: Missing index name"},
  };
  for (const Cut& cut : cuts) {
    auto tree = CypherParser::parse(Rule::statement, cut.text);
    // ASSERT rather than EXPECT, because the tree is dereferenced next; a failure here ends the
    // test and skips the remaining rows.
    ASSERT_TRUE(tree.has_value()) << cut.text;
    // This is a copy, and kind refers into it, so the cut below is visible in the statement passed
    // to parse_statement while the parsed tree stays whole.
    ParseNode statement = (*tree)[0];
    ParseNode& kind = statement.children.at(0);
    // Only direct children are removed. If the rule sat deeper in the tree nothing would be cut,
    // the statement would build, and the assertion below would fail.
    std::erase_if(kind.children, [&](const ParseNode& c) { return c.rule == cut.drop; });
    // A new Query for each row keeps slots filled by one statement from reaching the next.
    Query query;
    auto built = parse_statement(statement, cut.text, query);
    ASSERT_FALSE(built.has_value()) << cut.text;
    EXPECT_EQ(built.error().to_string(), cut.expected) << cut.text;
  }
}

}  // namespace
}  // namespace tavrisk::query::parser
