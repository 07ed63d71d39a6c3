// Values fixed for the statement: which parts of an expression compiling
// computes once into a literal (and which it must leave to the rows), and
// the WHERE comparisons the planner then reads as comparisons to a literal.
#include <gtest/gtest.h>

#include "planner_fixture.h"
#include "query/executor/eval/bound.h"
#include "query/executor/eval/expression_text.h"
#include "query/executor/planner/fixed_values.h"
#include "query/parser/query_builder.h"

namespace tavrisk::executor {
namespace {

query::Query parsed(std::string_view text) {
  auto q = query::parser::parse_query(text);
  EXPECT_TRUE(q.has_value()) << text;
  return q ? std::move(*q) : query::Query{};
}

// The first RETURN item of `RETURN <expression>` compiled against a row
// binding n: its literal's text when compiling computed it, else "rows".
std::string compiled(const graph::GraphStore& store, const std::string& expression) {
  const query::Query q = parsed("MATCH (n) RETURN " + expression + " AS x");
  const query::Expression& e = q.return_clause->items.at(0).expression;
  const BoundExpr b = compile_expression(e, Schema({Name("n")}), &store);
  if (b.kind != BoundKind::Literal) return "rows";
  return format_expression(query::Expression::literal(b.literal()));
}

TEST(FixedValues, ComputedOnceWhenEveryEvaluatorReadsThemAlike) {
  graph::GraphStore store;
  const std::pair<const char*, const char*> cases[] = {
      {"toLower('Tennis')", "String(\"tennis\")"},
      {"toUpper(trim('  a '))", "String(\"A\")"},
      {"1 + 2 * 3", "Integer(7)"},
      {"2.5 - 1", "Float(1.5)"},
      {"-(2 + 3)", "Integer(-5)"},
      {"'a' + 'b'", "String(\"ab\")"},
      {"size('abc')", "Integer(3)"},
      {"toInteger('x')", "Null"},
      // Left to the rows: what reads the row, the clock or chance, what
      // fails (it fails when a row reaches it), what the filter's dialect
      // reads otherwise, and what may be far larger than the statement.
      {"toLower(n.name)", "rows"},
      {"rand()", "rows"},
      {"timestamp()", "rows"},
      {"date()", "rows"},
      {"1 / 0", "rows"},
      {"1 = 1.0", "rows"},
      {"true AND false", "rows"},
      {"NOT true", "rows"},
      {"range(1, 3)", "rows"},
      {"CASE WHEN true THEN 1 END", "rows"},
      {"$p + 1", "rows"},
  };
  for (const auto& [expression, expected] : cases) EXPECT_EQ(compiled(store, expression), expected) << expression;
}

TEST(FixedValues, WhereComparisonsReadAsLiterals) {
  graph::GraphStore store;
  const std::pair<const char*, const char*> cases[] = {
      {"MATCH (n) WHERE n.name = toLower('A') AND n.age > 20 + 1 RETURN n",
       "n.name = String(\"a\") AND n.age > Integer(21)"},
      {"MATCH (n) WHERE toLower('A') <= n.name RETURN n", "String(\"a\") <= n.name"},
      {"MATCH (n) WHERE n.id = 1 / 0 RETURN n", "n.id = Integer(1) / Integer(0)"},
      {"MATCH (n) WHERE toLower(n.name) = toLower('A') RETURN n", ""},
      {"MATCH (n) WHERE n.age = 21 RETURN n", ""},
  };
  for (const auto& [text, expected] : cases) {
    const query::Query q = parsed(text);
    const std::optional<query::Query> fixed = with_fixed_values(q, store);
    EXPECT_EQ(fixed ? format_expression(fixed->where_clause->predicate) : "", expected) << text;
  }
}

}  // namespace
}  // namespace tavrisk::executor
