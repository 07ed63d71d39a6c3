// Semantic validation: every rule with its message, the order of the rules,
// and the write checks inside FOREACH and CALL { } subqueries.
#include "builder_test_support.h"
#include "query_test_support.h"

#include "query/parser/validation.h"

#include <fmt/format.h>

namespace tavrisk::query::parser {
namespace {

using testing::expect_errors;

// The result that stands for a query without errors. The tables below that hold std::string spell
// the literal out, because a string_view does not convert to std::string implicitly.
constexpr std::string_view kOk = "OK";

// The name appears twice in the message, hence the numbered placeholder {0} fed by one argument.
std::string out_of_scope(std::string_view v) {
  return fmt::format(
      "Semantic error: `{0}` is not available to ORDER BY: the projection aggregates or is DISTINCT, so only its own "
      "columns survive. Project `{0}` if the sort needs it.",
      v);
}
// Expected where every name in the sort item is available but the aggregate itself is not among
// the projected ones. If a name is missing too, the scope message comes first.
const std::string kNewAggregate =
    "Semantic error: ORDER BY introduces an aggregate that the projection does not have. Aggregate in the RETURN or "
    "WITH, then sort by its alias.";
// The dash is written as an escape, and the text is compared in full, so it must match the
// validator's message character for character.
const std::string kAggregateWithGrouping =
    "Semantic error: an ORDER BY item that contains an aggregate may not also contain a grouping expression \u2014 "
    "it is ambiguous whether the expression means the grouped value or the value inside the aggregate. Sort by the "
    "projected alias instead.";

// A projection that aggregates or is DISTINCT leaves only its own columns to sort by; otherwise
// ORDER BY may still read the rows below it, so `RETURN n.name ORDER BY n.age` passes. Projecting
// n as a whole also makes n.age available, even under an alias. A new aggregate is refused in both
// kinds of projection.
TEST(Validation, OrderByScope) {
  // The two sum(n.age) cases near the top show which message wins. With only n.name projected, n
  // is out of scope and is reported; with n projected, the complaint is the new aggregate. A
  // projected aggregate may be part of a larger sort item, as in `count(*) + 1`, but not next to
  // n.age. SUM and sum count as different expressions here, whereas COUNT(*) and count(*) match.
  const std::pair<std::string_view, std::string> cases[] = {
      {"MATCH (n) RETURN n.name, count(*) ORDER BY n.name", "OK"},
      {"MATCH (n) RETURN n.name AS nm, count(*) AS c ORDER BY c DESC", "OK"},
      {"MATCH (n) RETURN n.name AS nm, count(*) AS c ORDER BY count(*)", "OK"},
      {"MATCH (n) RETURN n.name AS nm, count(*) AS c ORDER BY count(*) + 1", "OK"},
      {"MATCH (n) RETURN n.name AS nm, count(*) AS c ORDER BY sum(n.age)", out_of_scope("n")},
      {"MATCH (n) RETURN n, count(*) AS c ORDER BY sum(n.age)", kNewAggregate},
      {"MATCH (n) RETURN n.name AS nm, count(*) AS c ORDER BY n.age", out_of_scope("n")},
      {"MATCH (n) RETURN n.name AS nm, count(*) AS c ORDER BY count(*) + n.age", kAggregateWithGrouping},
      {"MATCH (n), (m) RETURN n.name AS nm, count(*) ORDER BY m.age", out_of_scope("m")},
      {"MATCH (n) RETURN n, count(*) ORDER BY n.age", "OK"},
      {"MATCH (n) RETURN n AS x, count(*) ORDER BY n.age", "OK"},
      {"MATCH (n) RETURN n AS x, count(*) ORDER BY x", "OK"},
      {"MATCH (n) RETURN DISTINCT n.name ORDER BY n.name", "OK"},
      {"MATCH (n) RETURN DISTINCT n.name ORDER BY n.age", out_of_scope("n")},
      {"MATCH (n) RETURN DISTINCT n ORDER BY count(n)", kNewAggregate},
      {"MATCH (n) RETURN n.name ORDER BY n.age", "OK"},
      {"MATCH (n) RETURN n.name ORDER BY count(*)", kNewAggregate},
      // An aggregate at any depth makes the projection aggregate.
      {"MATCH (n) RETURN n.name, 1 + 2 * count(*) ORDER BY n.age", out_of_scope("n")},
      {"MATCH (n) RETURN n.name AS nm, SUM(n.age) AS s ORDER BY SUM(n.age)", "OK"},
      {"MATCH (n) RETURN n.name AS nm, SUM(n.age) AS s ORDER BY sum(n.age)", out_of_scope("n")},
      {"MATCH (n) RETURN n.name AS nm, COUNT(*) AS c ORDER BY count(*)", "OK"},
      {"MATCH (n) WITH n.name AS nm, count(*) AS c ORDER BY n.age RETURN nm", out_of_scope("n")},
      {"MATCH (n) WITH n, count(*) AS c ORDER BY c RETURN n", "OK"},
      // Every WITH, not only the last, in both clause orders.
      {"MATCH (n) WITH DISTINCT n.name AS nm ORDER BY n.age WITH nm RETURN nm", out_of_scope("n")},
      {"MATCH (n) WITH n.name AS nm, count(*) AS c ORDER BY n.age WITH nm RETURN nm", out_of_scope("n")},
      {"MATCH (n) WITH n WITH n.x AS x ORDER BY count(*) WITH x RETURN x", kNewAggregate},
      {"MATCH (n) SET n.a = 1 WITH DISTINCT n.name AS nm ORDER BY n.age RETURN nm", out_of_scope("n")},
      {"CREATE (t:T) WITH DISTINCT t.v AS v ORDER BY t.w WITH v RETURN v", out_of_scope("t")},
      {"MATCH (n) WITH DISTINCT n.name AS nm ORDER BY nm WITH nm RETURN nm", "OK"},
      {"MATCH (n) WITH n.name AS nm ORDER BY n.age WITH nm RETURN nm", "OK"},
      {"CREATE (t:T) WITH t.v AS v ORDER BY t.w WITH v RETURN v", "OK"},
  };
  // Streams the query into the failure message, since the expected text alone does not tell which
  // row failed.
  for (const auto& [text, expected] : cases) EXPECT_EQ(testing::error_of(text), expected) << text;
}

// An unaliased item's column name is its text, so `a.x, a.x` clashes but `a.x AS b, a.x` does not.
// The rule holds for WITH as well as RETURN, and a plain variable clashes with an alias of the
// same name. For UNION a differing number of columns is reported through the same message as
// differing names. An unaliased `RETURN 2` beside `1 AS x` is expected to pass.
TEST(Validation, ColumnsAndUnion) {
  expect_errors({
      {"MATCH (a) RETURN a, a", "Semantic error: Multiple result columns with the same name are not supported: `a`"},
      {"MATCH (a) RETURN a.x AS k, a AS k",
       "Semantic error: Multiple result columns with the same name are not supported: `k`"},
      // Unaliased items clash by their column names as aliases do.
      {"MATCH (a) RETURN a.x, a.x", "Semantic error: Multiple result columns with the same name are not supported: `a.x`"},
      {"MATCH (a) RETURN a.x, a.x AS y, count(*), count(*)",
       "Semantic error: Multiple result columns with the same name are not supported: `count(*)`"},
      {"MATCH (a) RETURN a.x AS b, a.x", kOk},
      {"MATCH (a) WITH a.x, a.x RETURN 1 AS one",
       "Semantic error: Multiple result columns with the same name are not supported: `a.x`"},
      {"MATCH (a) WITH a, a.x AS a RETURN a",
       "Semantic error: Multiple result columns with the same name are not supported: `a`"},
      {"RETURN 1 AS x UNION RETURN 2 AS x UNION ALL RETURN 3 AS x",
       "Semantic error: Cannot mix UNION and UNION ALL in the same query"},
      {"RETURN 1 AS x UNION RETURN 2 AS y",
       "Semantic error: All sub queries in an UNION must have the same column names: [\"x\"] vs [\"y\"]"},
      {"MATCH (a) RETURN a.x AS a, a.y AS b UNION RETURN 1 AS a",
       "Semantic error: All sub queries in an UNION must have the same column names: [\"a\", \"b\"] vs [\"a\"]"},
      {"RETURN 1 AS x UNION RETURN 2", kOk},
      {"RETURN 1 AS x UNION ALL RETURN 2 AS x UNION ALL RETURN 3 AS x", kOk},
      // Each part meets every rule.
      {"RETURN 1 AS x UNION MATCH (a) CREATE (a)-->(b) RETURN a AS x",
       "Semantic error: Exactly one relationship type must be specified for CREATE"},
  });
  // Builds the error directly to pin how names are printed: a quote inside a name gets a
  // backslash, and an empty list prints as []. This text lacks the "Semantic error: " prefix that
  // the parsed queries' errors carry.
  EXPECT_EQ(ValidationError::union_columns_differ({"a\"b", "c"}, {}).to_string(),
            "All sub queries in an UNION must have the same column names: [\"a\\\"b\", \"c\"] vs []");
}

// CREATE must know exactly what to make: one type, a direction and a fixed length. MERGE shares
// the rules on type and length but accepts an undirected relationship. A bound node may serve as a
// bare endpoint of a longer path, but standing alone, or with labels or properties, it would be
// declared again.
TEST(Validation, CreateAndMerge) {
  // Expected for nodes only; a relationship variable that is already bound gets a message of its
  // own under CREATE.
  auto create_bound = [](std::string_view v) {
    return fmt::format("Semantic error: Variable `{}` already declared; CREATE cannot add labels or properties to it", v);
  };
  // Unlike CREATE, MERGE reports bound nodes and bound relationships with this one message, so it
  // is used for both a and r below.
  auto merge_bound = [](std::string_view v) {
    return fmt::format(
        "Semantic error: MERGE cannot impose new labels or properties on `{}`, which is already bound; use SET instead",
        v);
  };
  // Covers a missing type as well as two alternatives such as `R|S`.
  const std::string type_count = "Semantic error: Exactly one relationship type must be specified for CREATE";
  // Names become bound from path to path within one clause, so `(a:X), (a:Y)` already fails at the
  // second a. UNWIND variables and WITH aliases count as bound too. In `{z: null, b: null}` the
  // message names b although z is written first, so the reported property does not follow the
  // order of the text. `(a:L)-->(b)` breaks two rules at once and must report the relationship's.
  const std::pair<std::string_view, std::string> cases[] = {
      {"CREATE (a)-[:R*2]->(b)", "Semantic error: Variable length relationships cannot be created"},
      {"CREATE (a)-->(b)", type_count},
      {"CREATE (a)-[:R|S]->(b)", type_count},
      {"CREATE (a)-[:R]-(b)", "Semantic error: Only directed relationships are supported in CREATE"},
      {"CREATE (a)<-[:R]-(b)", "OK"},
      {"MERGE (a)-[:R]-(b)", "OK"},
      {"MERGE (a)-->(b)",
       "Semantic error: MERGE requires exactly one relationship type: `MERGE (a)-->(b)` does not say what kind of "
       "edge to create"},
      {"MERGE (a)-[:R*]->(b)",
       "Semantic error: MERGE cannot use a variable-length relationship: it does not say what the intermediate nodes "
       "are"},
      {"MERGE (a)-[:R {z: null, b: null}]->(c)",
       "Semantic error: MERGE cannot create a relationship with a null property (`b`): the pattern would never match "
       "what it creates"},
      {"MATCH (a)-[r:R]->(b) CREATE (a)-[r:R]->(b)",
       "Semantic error: Variable `r` already declared; CREATE cannot rebind a relationship"},
      {"MATCH (a) CREATE (a:Extra)", create_bound("a")},
      {"MATCH (a) CREATE (a)", create_bound("a")},
      {"MATCH (a) CREATE (a {k: 1})-[:R]->(b)", create_bound("a")},
      {"MATCH (a) MERGE (a {k: 1})-[:R]->(b)", merge_bound("a")},
      {"MATCH (a)-[r:R]->(b) MERGE (a)-[r:R]->(b)", merge_bound("r")},
      {"MATCH (a) MERGE (a)", merge_bound("a")},
      {"CREATE (a:X), (a:Y)", create_bound("a")},
      {"CREATE (a)-[:R]->(b), (b)-[:S]->(c)", "OK"},
      {"MATCH (a), (b) CREATE (a)-[:R]->(b)", "OK"},
      {"MATCH (a) MERGE (a)-[:R]->(b:B {k: 1})", "OK"},
      // Relationships are checked before nodes.
      {"MATCH (a) CREATE (a:L)-->(b)", type_count},
      // The pipeline form, clause by clause.
      {"CREATE (a) WITH a CREATE (a:L)", create_bound("a")},
      {"CREATE (a) SET a.x = 1 CREATE (a)-[:R]-(b)", "Semantic error: Only directed relationships are supported in CREATE"},
      {"UNWIND [1] AS x WITH x MERGE (x:L) RETURN x", merge_bound("x")},
      // Names bound anywhere before the write, whatever WITH passes on.
      {"MATCH (a) WITH a MATCH (b) WITH a, b CREATE (b:X)", create_bound("b")},
      {"UNWIND [1] AS x CREATE (x:L)", create_bound("x")},
      {"MATCH (a) WITH a AS b CREATE (b:X)", create_bound("b")},
      {"MATCH (a) WITH a CREATE (a)-[:R]->(c:C)", "OK"},
      // A relationship is made once: its variable names one relationship of the pattern.
      {"CREATE (a)-[r:R]->(b), (b)-[r:R]->(a)",
       "Semantic error: Variable `r` already declared; CREATE cannot rebind a relationship"},
      {"CREATE (a)-[r:R]->(b)-[r:S]->(c)",
       "Semantic error: Variable `r` already declared; CREATE cannot rebind a relationship"},
      {"MERGE (a)-[r:R]->(b)-[r:R]->(c)", merge_bound("r")},
      {"CREATE (a)-[r:R]->(b) CREATE (b)-[r:R]->(a)",
       "Semantic error: Variable `r` already declared; CREATE cannot rebind a relationship"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(testing::error_of(text), expected) << text;
}

// SET, REMOVE and DELETE change only what the query binds before them.
TEST(Validation, WriteTargetsMustBeBound) {
  // The same text serves SET, REMOVE and DELETE; only the variable's name changes, and no clause
  // is named.
  auto unbound = [](std::string_view v) {
    return fmt::format(
        "Semantic error: Variable `{}` is not defined; SET, REMOVE and DELETE change only what the query binds "
        "before them",
        v);
  };
  // Each item of a list is checked, not just the first: n is fine in `DETACH DELETE n, m`, and m
  // is reported. Inside FOREACH the loop variable and the outer names are bound, but nothing else
  // is. The rule asks only whether a name is bound, not what it holds, so `UNWIND [1] AS x SET x.p
  // = 1` passes. In the pipeline form a CREATE that comes after the SET does not help it.
  const std::pair<std::string_view, std::string> cases[] = {
      {"MATCH (n:W) SET m.x = 1", unbound("m")},
      {"MATCH (n:W) SET m:L", unbound("m")},
      {"MATCH (n:W) SET m = {x: 1}", unbound("m")},
      {"MATCH (n:W) SET n.x = 1, m += {x: 1}", unbound("m")},
      {"MATCH (n:W) DELETE m", unbound("m")},
      {"MATCH (n:W) DETACH DELETE n, m", unbound("m")},
      {"MATCH (n:W) REMOVE m.x", unbound("m")},
      {"MATCH (n:W) REMOVE n.x, m:L", unbound("m")},
      {"CREATE (a) SET b.x = 1", unbound("b")},
      {"FOREACH (x IN [1] | SET m.v = x)", unbound("m")},
      // Whatever binds the name before the write will do.
      {"MATCH (n:W) SET n.x = 1, n:L, n += {y: 2} REMOVE n.z DELETE n", "OK"},
      {"MATCH p = (a)-[r]->(b) DELETE p, r", "OK"},
      {"MATCH (n:W) OPTIONAL MATCH (n)-->(m) SET m.x = 1", "OK"},
      {"UNWIND [1] AS x SET x.p = 1", "OK"},
      {"MATCH (a) WITH a AS b SET b.x = 1", "OK"},
      {"CREATE (a)-[r:R]->(b) SET a.x = 1, r.y = 2", "OK"},
      {"MATCH (n) FOREACH (x IN [1] | SET n.v = x)", "OK"},
      {"MATCH (n:W) DELETE n.x", "OK"},
      // The pipeline form checks each clause against what comes before it.
      {"MATCH (a) SET b.x = 1 CREATE (b)", unbound("b")},
      {"CREATE (b) WITH b SET b.x = 1 RETURN b", "OK"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(testing::error_of(text), expected) << text;
}

// Write patterns inside FOREACH and CALL { } are checked like any other.
TEST(Validation, WritesInsideForeachAndSubqueries) {
  // Spelled like the helper in the test for CREATE and MERGE: a write in a nested body must give
  // exactly the message it gives at the top level.
  auto create_bound = [](std::string_view v) {
    return fmt::format("Semantic error: Variable `{}` already declared; CREATE cannot add labels or properties to it", v);
  };
  // A FOREACH body starts with the outer names plus its loop variable, which is why both `CREATE
  // (n:L)` and `CREATE (x)` fail. Names made by one CREATE of the body are bound for the next.
  // Subqueries go through the other rules too, such as repeated columns, and the check descends
  // through more than one level of CALL.
  const std::pair<std::string_view, std::string> cases[] = {
      {"MATCH (n) FOREACH (x IN [1] | CREATE (n:L))", create_bound("n")},
      {"FOREACH (x IN [1] | CREATE (x))", create_bound("x")},
      {"FOREACH (x IN [1] | CREATE (a)-->(b))", "Semantic error: Exactly one relationship type must be specified for CREATE"},
      {"FOREACH (x IN [1] | CREATE (a:A) CREATE (a:B))", create_bound("a")},
      {"MATCH (n) FOREACH (x IN [1] | CREATE (n)-[:R]->(m {v: x}))", "OK"},
      {"CALL { CREATE (a)-->(b) } RETURN 1", "Semantic error: Exactly one relationship type must be specified for CREATE"},
      {"CALL { MATCH (a) CREATE (a:X) } RETURN 1", create_bound("a")},
      {"CALL { MATCH (a) RETURN a, a } RETURN a",
       "Semantic error: Multiple result columns with the same name are not supported: `a`"},
      {"CALL { CALL { MERGE (a)-[:R*]->(b) } RETURN 1 } RETURN 1",
       "Semantic error: MERGE cannot use a variable-length relationship: it does not say what the intermediate nodes "
       "are"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(testing::error_of(text), expected) << text;
}

TEST(Validation, PatternsAsSetValuesAndCollectionsInPatterns) {
  // One message covers a bare pattern, a pattern comprehension and an exists block.
  const std::string pattern_in_set =
      "Semantic error: a relationship pattern cannot be used as a value on the right of SET; patterns belong in "
      "MATCH, WHERE or a pattern comprehension";
  // The name alone is reported; the text is the same whether the variable is a list or a map, and
  // whether it is used as a node or a relationship.
  auto collection = [](std::string_view v) {
    return fmt::format(
        "Semantic error: `{}` is bound to a collection and cannot be used as a node or relationship in a pattern", v);
  };
  // The search for patterns goes below the top of the value, into map entries and function
  // arguments, while a list comprehension without a pattern is fine. For collections, what matters
  // is the latest binding before the MATCH: `WITH [1] AS x WITH 1 AS x` clears the mark on x, and
  // a WITH that merely passes xs on keeps it. Holding a list is no error until a pattern uses its
  // name.
  const std::pair<std::string_view, std::string> cases[] = {
      {"MATCH (n) SET n.f = (n)-->()", pattern_in_set},
      {"MATCH (n) SET n.f = [(n)-->(m) | m.x]", pattern_in_set},
      {"MATCH (n) SET n += {p: exists { MATCH (n)-->() }}", pattern_in_set},
      {"MATCH (n) SET n.f = size([(n)-->(m) | m]) + 1", pattern_in_set},
      {"CREATE (n) SET n.f = (n)-->()", pattern_in_set},
      {"MATCH (n) SET n.f = size([x IN [1] | x])", "OK"},
      {"MATCH (n) WHERE (n)-->() SET n.f = 1", "OK"},
      {"MATCH (n) WITH [1, 2] AS xs MATCH (xs) RETURN xs", collection("xs")},
      {"MATCH (n) WITH [1, 2] AS xs MATCH (m) RETURN m", "OK"},
      {"WITH [1] AS x WITH 1 AS x MATCH (x) RETURN x", "OK"},
      {"MATCH (n) WITH {a: 1} AS m MATCH (n)-[m]->(o) RETURN o", collection("m")},
      {"MATCH (n) WITH n, [n] AS l MATCH (l) RETURN l", collection("l")},
      {"WITH [1] AS xs MATCH (xs) RETURN xs", collection("xs")},
      // The earlier WITH's list is still bound after a later WITH that
      // passes it on unchanged.
      {"MATCH (n) WITH [1] AS xs MATCH (m) WITH xs, m MATCH (xs) RETURN m", collection("xs")},
      {"MATCH (n) WITH [1] AS xs MATCH (m) WITH 1 AS xs MATCH (xs) RETURN xs", "OK"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(testing::error_of(text), expected) << text;
}

// Five rules are tested together, each with a helper for its message. They overlap in what they
// look for, so the expected text also pins which rule speaks for a given spot: an aggregate in a
// comprehension's projection is reported as running per element, one inside another aggregate as
// nested.
TEST(Validation, AggregatePlacement) {
  // The inner aggregate is the one named, spelled as in the query: `max(size(COLLECT(n.y)))`
  // reports COLLECT, even with size between the two.
  auto nested = [](std::string_view f) {
    return fmt::format(
        "Semantic error: aggregate functions cannot be nested: `{}` is used inside the argument of another "
        "aggregate. Aggregate in a WITH first, then aggregate its result.",
        f);
  };
  // Applies to the parts that run once per element, not to the list they run over. This is why
  // `reduce(s = 0, x IN collect(n.v) | s + x)` passes.
  auto per_element = [](std::string_view f) {
    return fmt::format(
        "Semantic error: `{}` is an aggregate function and cannot be used where an expression runs once per list "
        "element (the filter or projection of a list or pattern comprehension, a quantifier's predicate, the step "
        "of reduce). Aggregate in a WITH first.",
        f);
  };
  // Used for each kind of WHERE: after a MATCH, attached to a WITH, and after a MATCH that follows
  // a WITH.
  auto in_where = [](std::string_view f) {
    return fmt::format(
        "Semantic error: `{}` is an aggregate function and cannot be used in WHERE. Aggregate in a WITH, then filter "
        "on its alias.",
        f);
  };
  // Takes the expression as reported, which is either a property read such as m.y or a bare
  // variable when a pattern reads it.
  auto ungrouped = [](std::string_view v) {
    return fmt::format(
        "Semantic error: `{0}` is read outside an aggregate but is not one of the projection's grouping keys, so it "
        "has no single value per group. Project `{0}` as an item of its own or put it inside an aggregate.",
        v);
  };
  // The clause is named in full, so the two branches of MERGE are told apart as ON CREATE SET and
  // ON MATCH SET. For a write inside FOREACH it is the inner clause that is named; FOREACH itself
  // appears only when its list holds the aggregate.
  auto in_clause = [](std::string_view f, std::string_view clause) {
    return fmt::format(
        "Semantic error: `{}` is an aggregate function and cannot be used in {}. Aggregate in a WITH, then use its "
        "alias.",
        f, clause);
  };
  // Items without an aggregate are the grouping keys. An item that aggregates may read outside its
  // aggregate only what those keys fix: with key `n.x + 1` it may use that whole expression, and
  // with key n also n.age. An alias does not count, since items read the incoming rows: `n.x AS k,
  // count(*) + k` fails. Patterns are stricter than property reads, so `n AS k` does not allow
  // `(n)-->(m)` in another item, while a plain n does. Names that a comprehension or pattern
  // introduces itself are local and need no key.
  const std::pair<std::string_view, std::string> cases[] = {
      {"MATCH (n) RETURN sum(count(n))", nested("count")},
      {"MATCH (n) WITH n.x AS x, max(size(COLLECT(n.y))) AS m RETURN x", nested("COLLECT")},
      {"MATCH (n) WITH n.x AS x ORDER BY x WITH x, count(*) AS c RETURN [min(count(*))] AS l", nested("count")},
      {"MATCH (n) RETURN [x IN [1, 2] | x + count(*)] AS l", per_element("count")},
      {"MATCH (n) RETURN any(x IN [1] WHERE x < COUNT(n)) AS a", per_element("COUNT")},
      {"MATCH (n) RETURN reduce(s = 0, x IN collect(n.v) | s + x) AS t", "OK"},
      {"MATCH (n) WHERE count(*) > 1 RETURN n", in_where("count")},
      {"MATCH (n) WITH n.x AS x, count(*) AS c WHERE sum(n.y) > 1 RETURN x", in_where("sum")},
      {"MATCH (n) WITH n MATCH (n)-->(m) WHERE max(m.v) > 1 RETURN m", in_where("max")},
      {"MATCH (n), (m) RETURN n.x, count(*) + m.y", ungrouped("m.y")},
      {"MATCH (n) RETURN n.x, count(*) + n.y", ungrouped("n.y")},
      // An alias is no variable of the rows the items read.
      {"MATCH (n) RETURN n.x AS k, count(*) + k", ungrouped("k")},
      {"MATCH (n) RETURN n.x, [y IN collect(n.y) | y + n.z] AS l", ungrouped("n.z")},
      {"MATCH (n) WITH n.x AS x, count(*) + n.z AS c WITH x RETURN x", ungrouped("n.z")},
      {"MATCH (n) RETURN n.x + 1 AS k, (n.x + 1) * count(*) AS y", "OK"},
      {"MATCH (n) RETURN n AS x, n.age + count(*) AS y", "OK"},
      {"MATCH (n) RETURN n.x, [y IN collect(n.y) | y + n.x] AS l", "OK"},
      // ORDER BY over an aggregation sees aggregates and variables at any depth.
      {"MATCH (n) RETURN n.x AS nm, count(*) + 1 AS c ORDER BY count(*)", "OK"},
      {"MATCH (n) RETURN n.x + 1 AS k, count(*) ORDER BY (n.x + 1) * 2", "OK"},
      {"MATCH (n) RETURN n.x AS nm, count(*) AS c ORDER BY [x IN [1] | x + c]", "OK"},
      {"MATCH (n) RETURN collect(n.x)[0] AS f ORDER BY f", "OK"},
      {"MATCH (n) RETURN n.name ORDER BY [count(*)]", kNewAggregate},
      {"MATCH (n) RETURN n.x AS nm, count(*) AS c ORDER BY CASE WHEN n.y > 1 THEN c END", out_of_scope("n")},
      {"MATCH (n) RETURN n.x AS nm, collect(n.y)[0] AS c ORDER BY max(n.y)", out_of_scope("n")},
      // Clauses that work row by row, in both clause orders.
      {"MATCH (n) SET n.c = count(*)", in_clause("count", "SET")},
      {"MATCH (n) SET n += {c: [1, SUM(n.v)]}", in_clause("SUM", "SET")},
      {"CREATE (:X {c: count(*)})", in_clause("count", "CREATE")},
      {"CREATE (:X {a: 1, b: max(1), c: min(1)})", in_clause("max", "CREATE")},
      {"MERGE (:Y {c: sum(n.v)})", in_clause("sum", "MERGE")},
      {"MERGE (y:Y) ON CREATE SET y.c = count(*)", in_clause("count", "ON CREATE SET")},
      {"MERGE (y:Y) ON MATCH SET y = {c: count(*)}", in_clause("count", "ON MATCH SET")},
      {"MATCH (n) DELETE collect(n)[0]", in_clause("collect", "DELETE")},
      {"UNWIND collect(1) AS x RETURN x", in_clause("collect", "UNWIND")},
      {"MATCH (n) WITH n WITH n UNWIND collect(n) AS x RETURN x", in_clause("collect", "UNWIND")},
      {"MATCH (n) FOREACH (x IN collect(n) | SET x.c = 1)", in_clause("collect", "FOREACH")},
      {"MATCH (n) FOREACH (x IN [1] | SET n.c = count(*))", in_clause("count", "SET")},
      {"MATCH (n) FOREACH (x IN [1] | CREATE (:Z {c: count(*)}))", in_clause("count", "CREATE")},
      {"MATCH (n) FOREACH (x IN [1] | DELETE collect(n)[0])", in_clause("collect", "DELETE")},
      {"MATCH (n) SET n.a = 1 WITH n SET n.c = count(*)", in_clause("count", "SET")},
      {"CREATE (t:T) WITH t UNWIND collect(t) AS x RETURN x", in_clause("collect", "UNWIND")},
      {"CREATE (t:T) WITH t DELETE collect(t)[0]", in_clause("collect", "DELETE")},
      {"MATCH (n) WITH count(*) AS c SET n.c = c", "OK"},
      {"MATCH (n) WITH n, count(*) AS c SET n.c = c", "OK"},
      // A name bound before the projection, read through a pattern, an
      // EXISTS or a comprehension of an item that aggregates.
      {"MATCH (n) RETURN count(*) + size([(n)-->(m) | m]) AS x", ungrouped("n")},
      {"MATCH (n) RETURN collect(n.n) + [(n)-->(m) | m.n] AS l", ungrouped("n")},
      {"MATCH (n)-[r]->() RETURN count(*) + size([()-[r]->() | 1]) AS x", ungrouped("r")},
      {"MATCH (n) RETURN count(*) + size([(m {k: n.k})-->() | m]) AS x", ungrouped("n.k")},
      {"MATCH (n) RETURN count(*) + CASE WHEN exists((n)-->()) THEN 1 ELSE 0 END AS x", ungrouped("n")},
      {"MATCH (n) RETURN count(*) + CASE WHEN EXISTS { MATCH (m) WHERE m.k = n.k } THEN 1 END AS x",
       ungrouped("n.k")},
      {"MATCH (n) RETURN count(*) + CASE WHEN n.v > 1 THEN 1 END AS x", ungrouped("n.v")},
      {"MATCH (n) RETURN count(*) + size([x IN [1] WHERE x > n.v | x]) AS x", ungrouped("n.v")},
      {"MATCH (n) RETURN [single(x IN [1] WHERE x = n.v), count(*)] AS x", ungrouped("n.v")},
      {"MATCH (n) RETURN reduce(s = 0, x IN collect(n.v) | s + n.v) AS x", ungrouped("n.v")},
      {"MATCH (n) RETURN n AS k, count(*) + size([(n)-->(m) | m]) AS x", ungrouped("n")},
      {"MATCH (n) WITH n WITH count(*) + size([(n)-->(m) | m]) AS x RETURN x", ungrouped("n")},
      {"CREATE (t:T) WITH t MATCH (n) RETURN count(*) + size([(n)-->(m) | m]) AS x", ungrouped("n")},
      {"MATCH (n) RETURN n, count(*) + size([(n)-->(m) | m]) AS x", "OK"},
      {"MATCH (n) RETURN n, count(*) + size([(n)-->(m) WHERE m.v > n.v | m]) AS x", "OK"},
      {"MATCH (n) RETURN n, count(*) + CASE WHEN EXISTS { MATCH (m) WHERE m.k = n.k } THEN 1 END AS x", "OK"},
      {"MATCH (n) RETURN count(*) + size([(a)-->(b) WHERE a.v > b.v | b]) AS x", "OK"},
      {"MATCH (n) RETURN count(*) + size([n IN [1, 2] | n]) AS x", "OK"},
      {"MATCH (n) RETURN count(*) + size([x IN [1] | size([(x)-->(m) | m])]) AS x", "OK"},
      {"MATCH (n) WITH n.v AS v RETURN count(*) + size([(n)-->(m) | m]) AS x", "OK"},
  };
  // The comparison covers the whole message, so a row fails when the right rule reports the wrong
  // name.
  for (const auto& [text, expected] : cases) EXPECT_EQ(testing::error_of(text), expected) << text;
}

// The parser refuses FOREACH after other clauses; a clause list built by
// hand may still hold one, and its list and body meet the same rule.
TEST(Validation, AggregateInHandBuiltPipelineForeach) {
  // This query parses into the pipeline form, which the test needs because it edits the clause
  // list. The check is fatal, since pipeline is read through below.
  auto pipeline = parse_query("CREATE (m:T) WITH m MATCH (n) RETURN n");
  ASSERT_TRUE(pipeline.has_value() && pipeline->pipeline_form);
  // Obtains a FOREACH by parsing it in a place the parser allows. The WITH supplies n and the list
  // l, so both may be used in the arguments.
  auto foreach_of = [](std::string_view list, std::string_view body) {
    auto q = parse_query(fmt::format("MATCH (n) WITH n, [1] AS l FOREACH (x IN {} | {})", list, body));
    // A fatal gtest assertion needs a function that returns void, so this one only records the
    // failure, and the return below falls back to an empty clause.
    EXPECT_TRUE(q.has_value() && q->foreach_clause.has_value()) << list << " " << body;
    return q ? q->foreach_clause.value_or(ForeachClause{}) : ForeachClause{};
  };
  // These replace parts of a parsed FOREACH, so the clause stays well formed apart from the
  // aggregate under test. The variable n is bound by the pipeline's MATCH.
  auto collect_call = Expression::function("collect", {Expression::variable("n")});
  auto count_call = Expression::function("count", {});
  // The expected text is either OK or the clause the error names, not a whole message.
  const struct {
    ForeachClause clause;
    std::string expected;
  } cases[] = {
      {foreach_of("l", "SET n.c = 1"), "OK"},
      {[&] {
         // Starts from the very clause the first case accepts, so the aggregate put into the list
         // is the only thing that can fail.
         ForeachClause f = foreach_of("l", "SET n.c = 1");
         f.list = collect_call;
         return f;
       }(),
       "FOREACH"},
      {[&] {
         ForeachClause f = foreach_of("l", "SET n.c = 1");
         // Leaves the list alone and puts the aggregate into the body, so the error must name the
         // inner SET and not FOREACH.
         f.set_clauses.front().items.front().value = count_call;
         return f;
       }(),
       "SET"},
  };
  for (const auto& c : cases) {
    // Works on a copy, so the FOREACH of one case is not still there in the next.
    Query q = *pipeline;
    // Inserts before the last clause: RETURN stays at the end, and the FOREACH comes after the
    // MATCH that binds n, which its body writes to.
    q.clauses.insert(q.clauses.end() - 1, c.clause);
    const Validated v = validate(q);
    EXPECT_EQ(v ? std::string("OK") : v.error().clause(), c.expected);
  }
}

// Each query breaks two rules at once, and only the message of the earlier rule may come out.
// Reordering the checks in the validator fails here even if each rule still works alone.
TEST(Validation, FirstFailingRuleWins) {
  // The first query repeats the column a and also sorts a DISTINCT projection by n.age, which is
  // gone. The second has x twice in its first part, and its columns differ from those of the UNION
  // part. The third redeclares the bound node a and sets a property to a pattern.
  expect_errors({
      // ORDER BY scope before repeated columns.
      {"MATCH (n) RETURN DISTINCT n.name AS a, n.x AS a ORDER BY n.age",
       "Semantic error: `n` is not available to ORDER BY: the projection aggregates or is DISTINCT, so only its own "
       "columns survive. Project `n` if the sort needs it."},
      // Repeated columns before UNION.
      {"RETURN 1 AS x, 2 AS x UNION RETURN 3 AS y",
       "Semantic error: Multiple result columns with the same name are not supported: `x`"},
      // CREATE before SET values.
      {"MATCH (a) CREATE (a:L) SET a.f = (a)-->()",
       "Semantic error: Variable `a` already declared; CREATE cannot add labels or properties to it"},
  });
}

// The two helpers differ in reach. is_aggregate_call judges the expression itself and ignores the
// case of the name. contains_aggregate is expected to find count(x) as a direct operand in `1 +
// count(x)`, but not one level further down in `1 + 2 * count(x)`. It is therefore no substitute
// for the validation rules above, which find aggregates at greater depth.
TEST(Validation, AggregateTests) {
  using testing::expr_ast;
  EXPECT_TRUE(is_aggregate_call(expr_ast("percentileCont(x, 0.5)")));
  EXPECT_TRUE(is_aggregate_call(expr_ast("COUNT(x)")));
  EXPECT_TRUE(is_aggregate_call(expr_ast("count(*)")));
  EXPECT_FALSE(is_aggregate_call(expr_ast("size(x)")));
  EXPECT_TRUE(contains_aggregate(expr_ast("1 + count(x)")));
  EXPECT_FALSE(contains_aggregate(expr_ast("1 + 2 * count(x)")));
  EXPECT_FALSE(contains_aggregate(expr_ast("toString(1 + count(x))")));
  // A list element counts as directly below the list, just like an operand of a sum.
  EXPECT_TRUE(contains_aggregate(expr_ast("[max(x)]")));
}

}  // namespace
}  // namespace tavrisk::query::parser
