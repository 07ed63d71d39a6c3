// The scope of names: each statement form with a name read in scope and out
// of it, the fixed form's clauses in the order they were written, and the
// names expressions declare themselves.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "query/parser/query_builder.h"
#include "query/parser/validation.h"

namespace tavrisk::query::parser {
namespace {

// The name check_scope refuses, or "" when every name is in scope.
std::string unbound_in(std::string_view text) {
  auto query = parse_query(text);
  if (!query) return "parse failed: " + query.error().to_string();
  auto checked = check_scope(*query);
  if (checked) return "";
  EXPECT_EQ(checked.error().kind(), ValidationError::Kind::UnboundVariable) << text;
  return checked.error().name();
}

TEST(ScopeCheck, NamesInAndOutOfScope) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      // Reading clauses bind what they name.
      {"MATCH (a)-[r]->(b) WHERE a.k = b.k AND r.w > 0 RETURN a, r, b", ""},
      {"MATCH p = (a)-->(b) RETURN p, length(p)", ""},
      {"MATCH (a) RETURN b", "b"},
      {"MATCH (a) WHERE zz IS NULL RETURN a", "zz"},
      {"OPTIONAL MATCH (a) RETURN a", ""},
      {"RETURN x", "x"},
      {"RETURN $x AS x", ""},
      // A WITH passes on what it lists; its WHERE sees only that.
      {"MATCH (a) WITH a.id AS x WHERE a.name IS NULL RETURN x", "a"},
      {"MATCH (a) WITH a.id AS x WHERE x > 1 RETURN x", ""},
      {"MATCH (a), (c) WITH a RETURN c", "c"},
      {"MATCH (a), (c) WITH * RETURN c", ""},
      {"MATCH (a), (c) WITH *, a.k AS k WITH k RETURN c", "c"},
      {"MATCH (a), (c) WITH a MATCH (c) RETURN c", ""},
      {"MATCH (a), (c) WITH a MATCH (x) WHERE x.k = c.k RETURN x", "c"},
      {"MATCH (a), (c) WITH a OPTIONAL MATCH (a)-->(x {k: c.k}) RETURN x", "c"},
      {"MATCH (a) WITH a AS b RETURN b", ""},
      {"MATCH (a) WITH a AS b RETURN a", "a"},
      // ORDER BY sees the listed names and what reaches the projection.
      {"MATCH (a), (b), (c) WITH a, b WITH a ORDER BY c RETURN a", "c"},
      {"MATCH (a), (c) WITH a ORDER BY c.k RETURN a", ""},
      {"MATCH (a) WITH a.k AS k ORDER BY k, a.j RETURN k", ""},
      {"MATCH (a) RETURN a.k AS k ORDER BY a.j, k", ""},
      {"MATCH (a) WITH a.k AS k RETURN k ORDER BY a.j", "a"},
      // UNWIND, and the fixed form's head in the order it was written.
      {"UNWIND [1] AS x MATCH (n {k: x}) RETURN n", ""},
      {"MATCH (a) UNWIND a.l AS x MATCH (n {k: x}) RETURN n", ""},
      {"UNWIND [1] AS x WITH x AS y RETURN x", "x"},
      {"UNWIND [1] AS x WITH x UNWIND [x] AS y WITH y RETURN x", "x"},
      {"MATCH (a) WITH a UNWIND [a] AS y MATCH (b) WHERE b = y RETURN a, b, y", ""},
      // Procedures bind what they yield; without YIELD nothing is refused.
      {"CALL db.labels() YIELD label MATCH (n {name: label}) RETURN n", ""},
      {"CALL db.labels() YIELD label AS l RETURN label", "label"},
      {"CALL db.labels() RETURN whatever", ""},
      // Subqueries and UNION parts.
      {"CALL { MATCH (a) RETURN a.k AS k } RETURN k", ""},
      {"CALL { MATCH (a) RETURN a.k AS k } RETURN a", "a"},
      {"CALL { MATCH (a) WITH a.k AS k RETURN a } RETURN a", "a"},
      {"MATCH (a) RETURN a.k AS k UNION MATCH (c) RETURN a.k AS k", "a"},
      {"MATCH (a) RETURN a.k AS k UNION ALL MATCH (c) RETURN c.k AS k", ""},
      // Writes.
      {"MATCH (a), (c) WITH a SET c.k = 1", "c"},
      {"MATCH (a), (c) WITH a SET a.k = c.k", "c"},
      {"MATCH (a) WITH a.k AS k CREATE (:D {k: a.k})", "a"},
      {"MATCH (a) WITH a.k AS k CREATE (d:D {k: k}) SET d.j = k RETURN d", ""},
      {"CREATE (a {k: 1}), (b {k: a.k}) RETURN b", ""},
      {"MATCH (a) WITH a.k AS k MERGE (d:D {k: k}) ON CREATE SET d.f = a.k", "a"},
      {"MATCH (a) WITH a.k AS k MERGE (d:D {k: k}) ON MATCH SET d.f = k", ""},
      {"MATCH (a) WITH a.k AS k DETACH DELETE a", "a"},
      {"MATCH (a) WITH a.k AS k REMOVE a.k", "a"},
      {"MATCH (a) WITH a.k AS k FOREACH (x IN [k] | SET a.k = x)", "a"},
      {"MATCH (a) FOREACH (x IN [1] | CREATE (b {k: x}) SET a.k = x)", ""},
      {"CREATE (b) WITH b SET b.x = 1 RETURN b", ""},
      {"CREATE (d:D {k: 1}) WITH d.k AS k MATCH (e:D) RETURN d.k", "d"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(unbound_in(text), expected) << text;
}

TEST(ScopeCheck, NamesExpressionsDeclare) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"MATCH (a) RETURN [x IN a.l WHERE x > a.k | x + 1] AS l", ""},
      {"MATCH (a) RETURN [x IN a.l | y] AS l", "y"},
      {"MATCH (a) RETURN [x IN a.l | x] AS l, x", "x"},
      {"RETURN reduce(s = 0, x IN [1, 2] | s + x) AS r", ""},
      {"RETURN reduce(s = 0, x IN [1, 2] | s + x) AS r, s", "s"},
      {"RETURN all(x IN [1] WHERE x > 0) AS q, none(y IN [1] WHERE x > 0) AS n", "x"},
      {"MATCH (a) RETURN [(a)-->(x) WHERE x.k > a.k | x.k] AS ks", ""},
      {"MATCH (a) RETURN [(a)-->(x {k: a.k}) | x] AS ks", ""},
      {"MATCH (a) RETURN [(a)-->(x) | y] AS ks", "y"},
      {"MATCH (a) RETURN [(a)-->(x {k: zz}) | x] AS ks", "zz"},
      {"MATCH (a) WHERE EXISTS { MATCH (a)-->(x) WHERE x.k = a.k } RETURN a", ""},
      {"MATCH (a) WHERE EXISTS { MATCH (a)-->(x) WHERE x.k = zz } RETURN a", "zz"},
      {"MATCH (a) WHERE (a)-->(:B) RETURN a", ""},
      {"MATCH (a), (c) WITH a WHERE EXISTS { MATCH (a)-->(c) } RETURN a", ""},
      {"MATCH (a) RETURN CASE WHEN a.k > 0 THEN a.k ELSE zz END AS v", "zz"},
      {"MATCH (a) RETURN {k: a.k, j: [a.j, zz]} AS m", "zz"},
      {"MATCH (a:A) RETURN a:B AS b", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(unbound_in(text), expected) << text;
}

}  // namespace
}  // namespace tavrisk::query::parser
