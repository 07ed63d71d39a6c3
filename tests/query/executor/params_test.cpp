// Substituting parameter values: a list or map that holds only literals once
// its parameters have values becomes a literal itself, so the places that
// accept only literals (a settings map, a search vector) take it.
#include <gtest/gtest.h>

#include <string>

#include "query/executor/params.h"
#include "query/parser/query_builder.h"

namespace tavrisk::executor {
namespace {

using graph::PropertyValue;

struct FoldCase {
  const char* expression;  // written after RETURN
  const char* substituted;  // its debug text after substitution, or the error
};

std::string substituted(const char* expression) {
  auto q = query::parser::parse_query(std::string("RETURN ") + expression);
  if (!q) return "parse failed: " + q.error().to_string();
  ParamMap params;
  params.insert_or_assign("x", PropertyValue::floating(0.5));
  params.insert_or_assign("i", PropertyValue::integer(7));
  params.insert_or_assign("s", PropertyValue::string("a"));
  params.insert_or_assign("l", PropertyValue::array({PropertyValue::integer(1)}));
  query::Expression& e = q->return_clause->items.front().expression;
  if (auto done = substitute_expr(e, params); !done) return done.error().to_string();
  return query::debug_text(e);
}

TEST(ParameterSubstitutionTest, ListsAndMapsOfLiteralsFoldIntoLiterals) {
  const FoldCase cases[] = {
      {"[$x, 1]", "Literal(Array([Float(0.5), Integer(1)]))"},
      {"[-1.5, $x]", "Literal(Array([Float(-1.5), Float(0.5)]))"},
      {"[-$i, -$x]", "Literal(Array([Integer(-7), Float(-0.5)]))"},
      {"[[$i], $l, []]", "Literal(Array([Array([Integer(7)]), Array([Integer(1)]), Array([])]))"},
      {"{k: $s, n: {m: [$i]}}", "Literal(Map({\"k\": String(\"a\"), \"n\": Map({\"m\": Array([Integer(7)])})}))"},
      {"{k: $s, k: $i}", "Literal(Map({\"k\": Integer(7)}))"},
      // Not all literals: the list or map stays, its parameters substituted
      // where they have values and left for evaluation where not.
      {"[$x, n.k]", "ListExpr([Literal(Float(0.5)), Property { variable: \"n\", property: \"k\" }])"},
      {"[$nope, $i]", "ListExpr([Parameter(\"nope\"), Literal(Integer(7))])"},
      {"{k: $i + 1}", "MapExpr([(\"k\", Binary { left: Literal(Integer(7)), op: Add, right: Literal(Integer(1)) })])"},
      {"[-'a', $i]", "ListExpr([Unary { op: Minus, expr: Literal(String(\"a\")) }, Literal(Integer(7))])"},
      {"$nope", "Runtime error: Unresolved parameter: $nope"},
  };
  for (const FoldCase& c : cases) EXPECT_EQ(substituted(c.expression), c.substituted) << c.expression;
}

}  // namespace
}  // namespace tavrisk::executor
