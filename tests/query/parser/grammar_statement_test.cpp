// Statement, clause and schema rules: which start rule accepts a text and
// which children each node holds.
#include <gtest/gtest.h>

#include "grammar_test_support.h"

namespace tavrisk::query::parser {
namespace {

using testing::accepted_by;
using testing::ChildCase;
using testing::check_children;
using testing::focus_children;
using testing::focus_sexpr;
using testing::focus_text;
using testing::parse_sexpr;

// One row for accepted_by: a text and the start rule that should take it, or none when it is
// refused. Both fields are views and own nothing, so rows are built from string literals, which
// live for the whole run.
struct AcceptCase {
  std::string_view text;
  // This has the same name as the helper function. In check_accepted the bare name calls the
  // helper, and c->accepted_by reads this expected value.
  std::string_view accepted_by;
};

// Walks the half-open range from begin to end. EXPECT_EQ does not stop the loop, so one run
// reports each failing row, and the streamed text says which one it is.
void check_accepted(const AcceptCase* begin, const AcceptCase* end) {
  for (const AcceptCase* c = begin; c != end; ++c) EXPECT_EQ(accepted_by(c->text), c->accepted_by) << c->text;
}

// The query form fixes the order and number of clauses for each kind of statement, while the
// pipeline form takes clauses in a freer order. The rows mark the border between the two, so a
// grammar change that moves a text from one form to the other shows up here even if the text still
// parses.
TEST(GrammarStatements, WhichStartRuleAccepts) {
  // "MATCH (n) SET n.x = 1 DELETE n" needs the pipeline form because match_stmt wants DELETE
  // before SET. MATCH, MATCH, WHERE, CALL is a query, but MATCH, WHERE, MATCH, CALL is not: a
  // MATCH after the WHERE has already passed the place for CALL. Neither form takes another MATCH
  // after RETURN with its ORDER BY or LIMIT. A single EXPLAIN or PROFILE may stand in front of the
  // whole text, and a single semicolon may end it. A CALL subquery holds one statement, so a UNION
  // inside the braces fails.
  const AcceptCase cases[] = {
      {"MATCH (n) RETURN n", "query"},
      {"match (n) return n;", "query"},
      {"MATCH (n) RETURN n ; ", "query"},
      {"MATCH (n) RETURN n;;", "none"},
      {"/* note */ MATCH (n) RETURN n // end", "query"},
      {"EXPLAIN MATCH (n) RETURN n", "query"},
      {"profile MATCH (n) RETURN n", "query"},
      {"EXPLAIN PROFILE MATCH (n) RETURN n", "none"},
      {"EXPLAIN EXPLAIN MATCH (n) RETURN n", "none"},
      {"MATCH (n) RETURN n UNION EXPLAIN MATCH (m) RETURN m", "none"},
      {"MATCH (n) SET n.x = 1 DELETE n", "pipeline_query"},
      {"CREATE (a) SET a.x = 1", "pipeline_query"},
      {"MERGE (a) RETURN a LIMIT 1", "pipeline_query"},
      {"FOREACH (x IN [1, 2] | CREATE (m))", "query"},
      {"FOREACH (x IN [1, 2] | CREATE (m)) RETURN 1", "pipeline_query"},
      {"CALL { RETURN 1 UNION RETURN 2 } RETURN 1", "none"},
      {"CALL { MATCH (n) RETURN n } RETURN 1", "query"},
      {"CALL{CALL{RETURN 1}}", "query"},
      {"MATCH (n) WITH n CALL db.labels() YIELD label RETURN label", "pipeline_query"},
      {"MATCH (n) CALL db.labels() YIELD label RETURN label", "query"},
      {"WITH 1 AS x RETURN x", "query"},
      {"WITH 1 AS x WITH x AS y RETURN y", "pipeline_query"},
      {"WITH 1 AS x", "pipeline_query"},
      {"UNWIND [1, 2, 3] AS x WHERE x > 1 RETURN x", "pipeline_query"},
      {"MATCH (n) ORDER BY n.x", "query"},
      {"MATCH (n) RETURN n LIMIT 1 MATCH (m) RETURN m", "none"},
      {"MATCH (n) RETURN n ORDER BY n.x MATCH (m) RETURN m", "none"},
      {"MATCH (n) ORDER BY n.x RETURN n", "none"},
      {"WHERE 1 = 1 RETURN 1", "pipeline_query"},
      {"MATCH (n) CREATE (a) CREATE (b)", "pipeline_query"},
      {"MATCH (n) DELETE n MATCH (m) RETURN m", "pipeline_query"},
      {"MATCH (n) WHERE n.x = 1 CALL db.labels() YIELD label RETURN label", "query"},
      {"MATCH (n) MATCH (m) WHERE m.x = 1 CALL db.labels() YIELD label RETURN label", "query"},
      {"MATCH (n) WHERE n.x = 1 MATCH (m) CALL db.labels() YIELD label RETURN label", "pipeline_query"},
      {"UNWIND [1] AS x CALL db.labels() YIELD label RETURN label", "pipeline_query"},
      {"RETURN 1 AS x UNION ALL RETURN 2 AS x UNION RETURN 3 AS x", "query"},
      {"MATCH (a) RETURN a UNION CREATE (b) RETURN b", "query"},
      {"MERGE(n)", "query"},
      {"CALL db.labels()", "query"},
      {"CALL db.labels() MATCH (n) MATCH (m) RETURN n", "pipeline_query"},
      {"CALL db.labels() YIELD label WHERE label = 'A' MATCH (n:A) WHERE n.x = 1 RETURN n ORDER BY n SKIP 1 LIMIT 2", "query"},
  };
  check_accepted(std::begin(cases), std::end(cases));
}

TEST(GrammarStatements, QueryAndStatementChildren) {
  // Each row finds the first node of the given rule and lists its children. An outer node comes
  // before those inside it: for "CALL{MATCH (n) RETURN n} RETURN 1" the first statement holds
  // call_stmt, not the inner match_stmt. EOI is listed because query itself consumes the end of
  // input. A WHERE after MATCH is a sibling of match_clause, not its child. The long MATCH row
  // walks through the clause places in their fixed order, so it breaks if two of them are swapped.
  const ChildCase cases[] = {
      {"MATCH (n) RETURN n", Rule::query, "statement EOI"},
      {"MATCH (n) RETURN n", Rule::statement, "match_stmt"},
      {"MATCH (n) RETURN n", Rule::match_stmt, "match_clause return_clause"},
      {"EXPLAIN MATCH (n) RETURN n", Rule::query, "explain_clause statement EOI"},
      {"EXPLAIN MATCH (n) RETURN n", Rule::explain_clause, ""},
      {"RETURN 1 AS x UNION ALL RETURN 2 AS x", Rule::query, "statement union_clause statement EOI"},
      {"RETURN 1 AS x UNIONALL RETURN 2 AS x", Rule::query, "statement union_clause statement EOI"},
      {"CREATE (a) CREATE (b) RETURN a, b", Rule::create_stmt, "create_clause create_clause return_clause"},
      {"MERGE (a) ON MATCH SET a.m = 1 ON CREATE SET a.c = 1 SET a.s = 1 RETURN a", Rule::merge_stmt,
       "pattern on_match_set on_create_set set_clause return_clause"},
      {"MERGE (a) SET a.s = 1 REMOVE a.t REMOVE a:L", Rule::merge_stmt, "pattern set_clause remove_clause remove_clause"},
      {"FOREACH (x IN [1, 2] | CREATE (m))", Rule::statement, "foreach_stmt"},
      {"FOREACH (x IN [1, 2] | CREATE (m))", Rule::foreach_stmt, "foreach_clause"},
      {"CALL db.labels() YIELD label RETURN label", Rule::call_stmt, "call_clause return_clause"},
      {"CALL { MATCH (n) RETURN n } RETURN 1", Rule::call_stmt, "call_subquery return_clause"},
      {"CALL { MATCH (n) RETURN n } RETURN 1", Rule::call_subquery, "statement"},
      {"CALL{MATCH (n) RETURN n} RETURN 1", Rule::statement, "call_stmt"},
      {"CALL db.labels() YIELD label WHERE label = 'A' MATCH (n:A) WHERE n.x = 1 RETURN n ORDER BY n SKIP 1 LIMIT 2",
       Rule::call_stmt, "call_clause where_clause match_stmt_partial return_clause order_by_clause skip_clause limit_clause"},
      {"CALL db.labels() MATCH (n) WHERE n.x = 1 RETURN n", Rule::match_stmt_partial, "pattern where_clause"},
      {"MATCH (a) WITH a MATCH (b) WITH a, b RETURN a, b", Rule::match_stmt,
       "match_clause with_clause match_clause with_clause return_clause"},
      {"MATCH (a) OPTIONAL MATCH (b) MATCH (c) WHERE a.x = 1 CALL db.labels() YIELD label UNWIND [1] AS y "
       "MATCH (d) WHERE d.y = 2 OPTIONAL MATCH (e) WITH a UNWIND [2] AS z MATCH (f) "
       "CREATE (g) MERGE (h) DELETE a FOREACH (x IN [1] | SET a.x = x) SET a.y = 1 SET a.z = 2 REMOVE a.q "
       "RETURN a ORDER BY a SKIP 1 LIMIT 2",
       Rule::match_stmt,
       "match_clause optional_match_clause match_clause where_clause call_clause unwind_clause match_clause where_clause "
       "optional_match_clause with_clause unwind_clause match_clause create_clause merge_inline delete_clause "
       "foreach_clause set_clause set_clause remove_clause return_clause order_by_clause skip_clause limit_clause"},
      {"MATCH (n) ORDER BY n.x", Rule::match_stmt, "match_clause order_by_clause"},
      {"MATCH (n) SET n.x = 1", Rule::match_stmt, "match_clause set_clause"},
      {"WITH 1 AS x RETURN x", Rule::statement, "with_return_stmt"},
      {"WITH 1 AS x RETURN x ORDER BY x SKIP 1 LIMIT 1", Rule::with_return_stmt,
       "with_clause return_clause order_by_clause skip_clause limit_clause"},
      {"RETURN 1 ORDER BY 1 LIMIT 1", Rule::return_stmt, "return_clause order_by_clause limit_clause"},
      {"UNWIND [1, 2] AS x UNWIND [3] AS y RETURN x, y", Rule::unwind_stmt, "unwind_clause unwind_clause return_clause"},
      {"UNWIND [1] AS x MATCH (n) WHERE n.x = x WITH n CREATE (m)", Rule::unwind_stmt,
       "unwind_clause match_clause where_clause with_clause create_clause"},
  };
  // With no start rule given, the texts are parsed from Rule::query; tests of the pipeline form
  // have to pass theirs.
  check_children(std::begin(cases), std::end(cases));
}

TEST(GrammarStatements, PipelineForm) {
  // WHERE has two homes. After WITH it belongs to with_clause, so "WITH 1 AS x WHERE x = 1 WITH x
  // AS y" gives pipeline_stmt two with_clause children and no where_clause. After UNWIND it is a
  // child of pipeline_stmt itself and may repeat. MERGE appears as one merge_inline child here,
  // while merge_stmt in the query form holds the pattern directly.
  const ChildCase cases[] = {
      {"MATCH (n) SET n.x = 1 DELETE n", Rule::pipeline_query, "pipeline_stmt EOI"},
      {"MATCH (n) SET n.x = 1 DELETE n", Rule::pipeline_stmt, "match_clause set_clause delete_clause"},
      {"MERGE (a) RETURN a LIMIT 1", Rule::pipeline_stmt, "merge_inline return_clause limit_clause"},
      {"EXPLAIN CREATE (a) SET a.x = 1;", Rule::pipeline_query, "explain_clause pipeline_stmt EOI"},
      {"UNWIND [1, 2, 3] AS x WHERE x > 1 WHERE x < 3 RETURN x", Rule::pipeline_stmt,
       "unwind_clause where_clause where_clause return_clause"},
      {"WITH 1 AS x WHERE x = 1 WITH x AS y RETURN y ORDER BY y SKIP 1 LIMIT 1", Rule::pipeline_stmt,
       "with_clause with_clause return_clause order_by_clause skip_clause limit_clause"},
      {"WITH 1 AS x WHERE x = 1 WITH x AS y RETURN y", Rule::with_clause, "return_items where_clause"},
      {"OPTIONAL MATCH (a) FOREACH (x IN [1] | CREATE (b)) CALL db.labels() REMOVE a.x", Rule::pipeline_stmt,
       "optional_match_clause foreach_clause call_clause remove_clause"},
  };
  // The start rule must be named here, because a text such as SET followed by DELETE is not
  // accepted as a query.
  check_children(std::begin(cases), std::end(cases), Rule::pipeline_query);
  // Layout between UNION and ALL is optional, and the node keeps the text as written. Code that
  // tells UNION ALL from a plain UNION by this text has to expect both spellings.
  EXPECT_EQ(focus_text(Rule::query, "RETURN 1 AS x UNION ALL RETURN 2 AS x", Rule::union_clause), "UNION ALL");
  EXPECT_EQ(focus_text(Rule::query, "RETURN 1 AS x UNIONALL RETURN 2 AS x", Rule::union_clause), "UNIONALL");
}

TEST(GrammarClauses, ReadingClausesAndProjections) {
  // Most keywords may run straight into what follows: OPTIONALMATCH, ORDERBY and CALLdb.labels
  // parse, and ASx is AS plus the variable x. ORDER BY cannot open a query, hence its error row.
  // Where a list has several items, the row shows the first one: n.name has no direction, so
  // order_item lists only an expression even though DESC follows n.age. An alias may be a keyword,
  // as in "1 AS order". In WITH, the WHERE comes after SKIP and LIMIT. "YIELD node AS n" gives two
  // variables, the result name and then its alias.
  const ChildCase cases[] = {
      {"OPTIONAL MATCH (a)-[r]->(b) RETURN a", Rule::optional_match_clause, "pattern"},
      {"OPTIONALMATCH (a) RETURN a", Rule::optional_match_clause, "pattern"},
      {"OPTIONAL (a) RETURN a", Rule::optional_match_clause, "ERR expected query"},
      {"MATCH (n) WHERE n.age > 30 RETURN n", Rule::match_stmt, "match_clause where_clause return_clause"},
      {"MATCH (n) WHERE n.age > 30 RETURN n", Rule::where_clause, "expression"},
      {"MATCH (n) WHERE(n.x > 1) RETURN n", Rule::where_clause, "expression"},
      {"WITH DISTINCT a, count(b) AS c ORDER BY c DESC SKIP 1 LIMIT 5 WHERE c > 2 RETURN c", Rule::with_clause,
       "distinct return_items order_by_clause skip_clause limit_clause where_clause"},
      {"RETURN *, n.name AS name", Rule::return_items, "return_item return_item"},
      {"RETURN *, n.name AS name", Rule::return_item, "star_item"},
      {"RETURN n.name AS name, *", Rule::return_item, "expression variable"},
      {"RETURN n ASx", Rule::return_item, "expression variable"},
      {"RETURN 1 AS order", Rule::return_item, "expression variable"},
      {"RETURN DISTINCT n", Rule::return_clause, "distinct return_items"},
      {"ORDER BY n.name, n.age DESC", Rule::order_items, "ERR expected query"},
      {"MATCH (n) RETURN n ORDER BY n.name, n.age DESC", Rule::order_items, "order_item order_item"},
      {"MATCH (n) RETURN n ORDER BY n.name, n.age DESC", Rule::order_item, "expression"},
      {"MATCH (n) RETURN n ORDER BY n.age desc", Rule::order_item, "expression order_direction"},
      {"MATCH (n) RETURN n ORDERBY n.x", Rule::order_by_clause, "order_items"},
      {"MATCH (n) RETURN n LIMIT 10", Rule::limit_clause, "integer"},
      {"MATCH (n) RETURN n LIMIT 0x0A", Rule::limit_clause, "integer"},
      {"MATCH (n) RETURN n LIMIT -1", Rule::limit_clause, "integer"},
      {"MATCH (n) RETURN n SKIP 10", Rule::skip_clause, "integer"},
      {"UNWIND [1, 2, 3] AS x RETURN x", Rule::unwind_clause, "expression variable"},
      {"UNWIND xs ASx RETURN x", Rule::unwind_clause, "expression variable"},
      {"CALL db.index.vector.queryNodes('idx', 5, [0.1, 0.2]) YIELD node AS n, score", Rule::call_clause,
       "procedure_name expression expression expression yield_items"},
      {"CALL db.index.vector.queryNodes('idx', 5, [0.1, 0.2]) YIELD node AS n, score", Rule::yield_items,
       "yield_item yield_item"},
      {"CALL db.index.vector.queryNodes('idx', 5, [0.1, 0.2]) YIELD node AS n, score", Rule::yield_item,
       "variable variable"},
      {"CALL db.labels()", Rule::call_clause, "procedure_name"},
      {"CALLdb.labels()", Rule::call_clause, "procedure_name"},
  };
  check_children(std::begin(cases), std::end(cases));

  // LIMIT takes one integer literal. A parameter or a name fails, and in "LIMIT 1 + 1" the "+ 1"
  // is left over with no clause to read it; ENDING is left over after DESC in the same way. A
  // comma needs an item on both sides, a procedure call needs its parentheses even without
  // arguments, and UNWIND needs a name after AS. The star of RETURN takes no alias, and YIELD has
  // no star form.
  const AcceptCase rejected[] = {
      {"RETURN n AS", "none"},
      {"RETURN a,", "none"},
      {"RETURN distinct", "none"},
      {"MATCH (n) RETURN n ORDER BY n.age DESCENDING", "none"},
      {"MATCH (n) RETURN n ORDER BY n.age ASCENDING", "none"},
      {"MATCH (n) RETURN n LIMIT $n", "none"},
      {"MATCH (n) RETURN n LIMIT n", "none"},
      {"MATCH (n) RETURN n LIMIT 1 + 1", "none"},
      {"MATCH (n) RETURN n SKIP $n", "none"},
      {"UNWIND [1, 2, 3] RETURN 1", "none"},
      {"CALL db.labels() YIELD", "none"},
      {"CALL db.labels(,)", "none"},
      {"CALL db.labels(1,)", "none"},
      {"CALL db.labels", "none"},
      {"CALL db.labels() YIELD *", "none"},
      {"RETURN * AS x", "none"},
  };
  check_accepted(std::begin(rejected), std::end(rejected));

  // The source spelling is kept, so a comparison of order_direction has to ignore case.
  EXPECT_EQ(focus_text(Rule::query, "MATCH (n) RETURN n ORDER BY n.age desc", Rule::order_direction), "desc");
  EXPECT_EQ(focus_text(Rule::query, "MATCH (n) RETURN n ORDER BY n.age DESC", Rule::order_direction), "DESC");
  // An integer node also keeps its source form: 0x0A is not turned into 10 here, and a minus sign
  // is part of the node. The grammar sets no lower bound, so a negative LIMIT parses.
  EXPECT_EQ(focus_text(Rule::query, "MATCH (n) RETURN n LIMIT 0x0A", Rule::integer), "0x0A");
  EXPECT_EQ(focus_text(Rule::query, "MATCH (n) RETURN n LIMIT -1", Rule::integer), "-1");
  EXPECT_EQ(focus_text(Rule::query, "MATCH (n) RETURN n SKIP 10", Rule::integer), "10");
  // The dots are part of the name, so the namespace and the procedure form one text and are not
  // split into children.
  EXPECT_EQ(focus_text(Rule::query, "CALL db.index.vector.queryNodes('idx') YIELD node", Rule::procedure_name),
            "db.index.vector.queryNodes");
  // The first variable is the one inside the expression; the alias x comes after it as a node of
  // its own.
  EXPECT_EQ(focus_text(Rule::query, "RETURN n ASx", Rule::variable), "n");
}

// DISTINCT must end as a word; the other keywords keep running into names.
TEST(GrammarClauses, DistinctEndsAsAWord) {
  // Without the word check, distinctCount would be read as DISTINCT followed by a variable Count.
  // "DISTINCT(n)" still has the keyword, because a parenthesis cannot continue a word, while the
  // underscore in distinct_id can.
  const ChildCase cases[] = {
      {"RETURN distinctCount", Rule::return_clause, "return_items"},
      {"RETURN DISTINCT distinctCount", Rule::return_clause, "distinct return_items"},
      {"RETURN DISTINCT(n)", Rule::return_clause, "distinct return_items"},
      {"WITH distinct_id AS d RETURN d", Rule::with_clause, "return_items"},
      {"WITH DISTINCT a RETURN a", Rule::with_clause, "distinct return_items"},
  };
  check_children(std::begin(cases), std::end(cases));
  // Child lists do not show the name itself, so these checks make sure that no letters were taken
  // off its front.
  EXPECT_EQ(focus_text(Rule::query, "RETURN distinctCount", Rule::return_items), "distinctCount");
  EXPECT_EQ(focus_text(Rule::query, "WITH distinct_id AS d RETURN d", Rule::variable), "distinct_id");
  EXPECT_EQ(focus_text(Rule::query, "RETURN DISTINCT distinctCount", Rule::variable), "distinctCount");
  // A lone distinct is read as the keyword with nothing to return after it; the parser does not go
  // back and take it as a variable.
  EXPECT_EQ(accepted_by("RETURN distinct"), "none");
}

TEST(GrammarClauses, WritingClauses) {
  // SET has a separate rule for each form: "n.age = 30" is a set_item, "n:Person" a set_label_item
  // and "n += {x: 1}" a set_entity_item. REMOVE uses remove_item for both of its forms, and the
  // children tell them apart: a property_access, or a variable followed by its labels. DELETE
  // takes whole expressions, so "a.list[0]" is allowed. In FOREACH the body clauses are siblings
  // of variable, in_op and expression, so the body begins at the fourth child.
  const ChildCase cases[] = {
      {"MATCH (n) SET n.age = 30, n:Person, n += {x: 1}", Rule::set_clause, "set_item set_label_item set_entity_item"},
      {"MATCH (n) SET n = {x: 1}", Rule::set_entity_item, "variable set_entity_op expression"},
      {"MATCH (n) SET (n).x = 1", Rule::set_clause, "set_item"},
      {"MATCH (n) SET (n).x = 1", Rule::set_item, "property_access expression"},
      {"MATCH (n) SET n :A :B", Rule::set_label_item, "variable label label"},
      {"MATCH (n) SET n:Person:Employee", Rule::set_label_item, "variable label label"},
      {"MATCH (n) REMOVE n.x, n:A:B", Rule::remove_clause, "remove_item remove_item"},
      {"MATCH (n) REMOVE n.x, n:A:B", Rule::remove_item, "property_access"},
      {"MATCH (n) REMOVE n:A:B, n.x", Rule::remove_item, "variable label label"},
      {"MATCH (a), (b) DETACH DELETE a, b", Rule::delete_clause, "expression expression"},
      {"MATCH (a), (b) detach delete a, b", Rule::delete_clause, "expression expression"},
      {"MATCH (a) DELETE a.list[0]", Rule::delete_clause, "expression"},
      {"MATCH (a) FOREACH (x IN list | SET x.a = 1 CREATE (y))", Rule::foreach_clause,
       "variable in_op expression set_clause create_clause"},
      {"MATCH (a) FOREACH (x IN list | REMOVE x.a DELETE x SET x.b = 1)", Rule::foreach_clause,
       "variable in_op expression remove_clause delete_clause set_clause"},
      {"create (n)", Rule::create_clause, "pattern"},
      {"CREATE(n)", Rule::create_clause, "pattern"},
      {"CREATE /* note */ (n)", Rule::create_clause, "pattern"},
      {"MERGE (n) ONCREATESET n.a = 1", Rule::merge_stmt, "pattern on_create_set"},
      {"MERGE (n) ON CREATE SET n.a = 1, n:L, n += {b: 2}", Rule::on_create_set, "set_item set_label_item set_entity_item"},
  };
  check_children(std::begin(cases), std::end(cases));

  // ON MATCH and ON CREATE may alternate and repeat, and the child list keeps their written order.
  // merge_inline ends before RETURN, which belongs to the enclosing pipeline_stmt.
  const ChildCase pipeline[] = {
      {"MERGE (n) ON MATCH SET n.a = 1 ON CREATE SET n.b = 2 ON MATCH SET n.c = 3 RETURN n LIMIT 1", Rule::merge_inline,
       "pattern on_match_set on_create_set on_match_set"},
      {"MERGE (n) RETURN n LIMIT 1", Rule::merge_inline, "pattern"},
  };
  check_children(std::begin(pipeline), std::end(pipeline), Rule::pipeline_query);

  // The operator's text is what separates the two forms. In Cypher, = replaces the properties of
  // the entity and += adds to them, so mixing them up would change what is stored.
  EXPECT_EQ(focus_text(Rule::query, "MATCH (n) SET n = {x: 1}", Rule::set_entity_op), "=");
  EXPECT_EQ(focus_text(Rule::query, "MATCH (n) SET n += {x: 1}", Rule::set_entity_op), "+=");
  // DETACH leaves no child node: "DETACH DELETE a, b" lists the same two expressions that a plain
  // DELETE would. Whether relationships go too can be read only from the clause text.
  EXPECT_EQ(focus_text(Rule::query, "MATCH (a) DETACH DELETE a", Rule::delete_clause), "DETACH DELETE a");
  // A trailing comma is left to the enclosing rule.
  EXPECT_EQ(parse_sexpr(Rule::delete_clause, "DELETE n,"),
            "(delete_clause (expression (term (primary variable\"n\")))) ~\",\"");

  // += works on a whole variable, never on a property, and a property target is one level deep, so
  // n.a.b fails. One bad item spoils the list even after a good one. The FOREACH body must not be
  // empty, takes neither MERGE nor a nested FOREACH, and has no commas between its clauses. REMOVE
  // needs a property or a label, since a bare variable names nothing to remove.
  const AcceptCase rejected[] = {
      {"MATCH (n) SET n.x += 1", "none"},
      {"MATCH (n) SET n.a.b = 1", "none"},
      {"MATCH (n) SET n.a = 1, n.x += 1", "none"},
      {"MATCH (n) FOREACH (x IN list | )", "none"},
      {"MATCH (n) FOREACH (x IN list | MERGE (y))", "none"},
      {"MATCH (n) FOREACH (x IN list | FOREACH (y IN x | SET y.a = 1))", "none"},
      {"MATCH (n) FOREACH (x IN list | SET x.a = 1, CREATE (y))", "none"},
      {"MATCH (n) DELETE", "none"},
      {"MATCH (n) REMOVE n", "none"},
  };
  check_accepted(std::begin(rejected), std::end(rejected));
}

TEST(GrammarSchema, IndexAndConstraintStatements) {
  // In the vector index rows the two variables come from (d:Doc) and (d.embedding). The grammar
  // does not compare them: the row with (d:Doc) and (e.embedding) parses, so a name check has to
  // happen after parsing. The index or constraint name is optional, which shifts the later
  // children by one; read them by rule and not by position. "OPTIONS {}" gives an options node
  // without children, while a missing OPTIONS gives no node. The legacy ON ... ASSERT and modern
  // FOR ... REQUIRE forms each have their own rule under create_constraint_stmt.
  const ChildCase cases[] = {
      {"CREATE VECTOR INDEX doc_idx FOR (d:Doc) ON (d.embedding) OPTIONS {dimensions: 384}", Rule::create_vector_index_stmt,
       "index_name variable label variable property_key options"},
      {"create vector index for (d:Doc) on (d.embedding)", Rule::create_vector_index_stmt,
       "variable label variable property_key"},
      {"CREATE VECTOR INDEX format FOR (d:Doc) ON (d.embedding)", Rule::create_vector_index_stmt,
       "index_name variable label variable property_key"},
      {"CREATE VECTOR INDEX idx FOR (d:Doc) ON (d.embedding) OPTIONS {}", Rule::options, ""},
      {"CREATE VECTOR INDEX idx FOR (d:Doc) ON (e.embedding) OPTIONS {a: 1, b: 'x'}", Rule::options, "property_list"},
      {"CREATE INDEX ON :Person(a, b, c)", Rule::create_index_stmt, "label property_key property_key property_key"},
      {"CREATE INDEX ON :Person(name)", Rule::statement, "create_index_stmt"},
      {"DROP INDEX ON :Person(name)", Rule::drop_index_stmt, "label property_key"},
      {"DROP INDEX ON :Person(name)", Rule::statement, "drop_index_stmt"},
      {"CREATE CONSTRAINT IF NOT EXISTS FOR (u:User) REQUIRE u.email IS UNIQUE", Rule::constraint_modern,
       "if_not_exists variable label property_access"},
      {"CREATE CONSTRAINT uniq_email IF NOT EXISTS FOR (u:User) REQUIRE u.email IS UNIQUE", Rule::constraint_modern,
       "constraint_name if_not_exists variable label property_access"},
      {"CREATE CONSTRAINT iffy FOR (u:User) REQUIRE u.email IS UNIQUE", Rule::constraint_modern,
       "constraint_name variable label property_access"},
      {"CREATE CONSTRAINT ON (u:User) ASSERT u.email IS UNIQUE", Rule::create_constraint_stmt, "constraint_legacy"},
      {"CREATE CONSTRAINT ON (u:User) ASSERT u.email IS UNIQUE", Rule::constraint_legacy,
       "variable label property_access"},
      {"CREATE CONSTRAINT ON (p:Person) ASSERT (p).email IS UNIQUE", Rule::constraint_legacy,
       "variable label property_access"},
      {"CREATE CONSTRAINTS FOR (u:User) REQUIRE u.email IS UNIQUE", Rule::constraint_modern,
       "constraint_name variable label property_access"},
      {"SHOW INDEXES", Rule::statement, "show_indexes_stmt"},
      {"show index", Rule::statement, "show_indexes_stmt"},
      {"SHOW CONSTRAINTS", Rule::statement, "show_constraints_stmt"},
      {"SHOW HIERARCHY INDEXES", Rule::statement, "show_hierarchy_indexes_stmt"},
      {"show hierarchy index", Rule::statement, "show_hierarchy_indexes_stmt"},
  };
  check_children(std::begin(cases), std::end(cases));

  // FOR is refused as an index name, but a name may begin with those letters. Here format,
  // FOR_docs and fore must come through whole, and the real FOR after them still opens the next
  // part.
  EXPECT_EQ(focus_text(Rule::query, "CREATE VECTOR INDEX format FOR (d:Doc) ON (d.embedding)", Rule::index_name), "format");
  EXPECT_EQ(focus_text(Rule::query, "CREATE VECTOR INDEX FOR_docs FOR (d:Doc) ON (d.embedding)", Rule::index_name),
            "FOR_docs");
  EXPECT_EQ(focus_text(Rule::query, "CREATE VECTOR INDEX fore FOR (d:Doc) ON (d.embedding)", Rule::index_name), "fore");
  // CONSTRAINT does not have to end as a word, so in CONSTRAINTS the keyword stops after the T and
  // the remaining S becomes the name.
  EXPECT_EQ(focus_text(Rule::query, "CREATE CONSTRAINTS FOR (u:User) REQUIRE u.email IS UNIQUE", Rule::constraint_name), "S");
  // IF must not claim the first two letters of iffy, or the name would be lost to an unfinished IF
  // NOT EXISTS.
  EXPECT_EQ(focus_text(Rule::query, "CREATE CONSTRAINT iffy FOR (u:User) REQUIRE u.email IS UNIQUE", Rule::constraint_name),
            "iffy");

  // Every row here expects none. DROP INDEX takes a single property key although CREATE INDEX
  // takes several, and an empty key list fails. The words if and for are refused as names because
  // they open the next part of the statement. INDEX may be singular after SHOW, but CONSTRAINT may
  // not. OPTIONS keys are bare names, as in property maps.
  const AcceptCase accepted[] = {
      {"DROP INDEX ON Person(name)", "none"},
      {"DROP INDEX ON :Person(a, b)", "none"},
      {"CREATE INDEX ON :Person()", "none"},
      {"CREATE CONSTRAINT if FOR (u:User) REQUIRE u.email IS UNIQUE", "none"},
      {"CREATE CONSTRAINT for FOR (u:User) REQUIRE u.email IS UNIQUE", "none"},
      {"SHOW CONSTRAINT", "none"},
      {"CREATE VECTOR INDEX for FOR (d:Doc) ON (d.embedding)", "none"},
      {"CREATE VECTOR INDEX FOR (d:Doc) ON (d.embedding) OPTIONS {'a': 1}", "none"},
  };
  check_accepted(std::begin(accepted), std::end(accepted));
}

TEST(GrammarSchema, HierarchyStatements) {
  // Direction is a node here, hier_rel_forward or hier_rel_reverse, unlike in patterns, where it
  // is only in the text. The relationship types are label nodes under hier_types, split by "|" or
  // "|:". A measure holds one property_key, or a label and a property_key when written as
  // Employee.salary, so the number of children tells the two apart. MEASURE and AGGREGATE may both
  // be absent, and layout is allowed between the symbols and inside the empty parentheses.
  const ChildCase cases[] = {
      {"CREATE HIERARCHY INDEX org ON ()-[:REPORTS_TO]->() MEASURE salary AGGREGATE sum, max",
       Rule::create_hierarchy_index_stmt, "variable hier_relationship hier_measure hier_aggregates"},
      {"CREATE HIERARCHY INDEX org ON ()-[:REPORTS_TO]->() MEASURE salary AGGREGATE sum, max", Rule::hier_relationship,
       "hier_rel_forward"},
      {"CREATE HIERARCHY INDEX org ON ()-[:REPORTS_TO]->() MEASURE salary AGGREGATE sum, max", Rule::hier_measure,
       "property_key"},
      {"CREATE HIERARCHY INDEX org ON ()-[:REPORTS_TO]->() MEASURE salary AGGREGATE sum, max", Rule::hier_aggregates,
       "property_key property_key"},
      {"CREATE HIERARCHY INDEX org ON ()<-[:MANAGES|:LEADS]-() MEASURE Employee.salary", Rule::hier_relationship,
       "hier_rel_reverse"},
      {"CREATE HIERARCHY INDEX org ON ()<-[:MANAGES|:LEADS]-() MEASURE Employee.salary", Rule::hier_types, "label label"},
      {"CREATE HIERARCHY INDEX org ON ()<-[:MANAGES|:LEADS]-() MEASURE Employee.salary", Rule::hier_measure,
       "label property_key"},
      {"CREATE HIERARCHY INDEX org ON ( /* empty */ ) - [ : PART_OF | CONTAINS ] -> ( )", Rule::hier_types,
       "label label"},
      {"CREATE HIERARCHY INDEX org ON ()-[:REPORTS_TO]->()", Rule::create_hierarchy_index_stmt,
       "variable hier_relationship"},
      {"REBUILD HIERARCHY INDEX org", Rule::rebuild_hierarchy_index_stmt, "variable"},
      {"DROP HIERARCHY INDEX org", Rule::drop_hierarchy_index_stmt, "variable"},
      {"DROP HIERARCHY INDEX org", Rule::statement, "drop_hierarchy_index_stmt"},
      {"SHOW HIERARCHY INDEXES", Rule::show_hierarchy_indexes_stmt, ""},
  };
  check_children(std::begin(cases), std::end(cases));

  // The name of a hierarchy index is a variable node, not the index_name used by vector indexes.
  EXPECT_EQ(focus_text(Rule::query, "DROP HIERARCHY INDEX org", Rule::variable), "org");
  // AGGREGATE also works without MEASURE. With one item the node's span takes in the trailing
  // space, so trim the text before using it.
  EXPECT_EQ(focus_text(Rule::query, "CREATE HIERARCHY INDEX org ON ()-[:R]->() AGGREGATE sum ", Rule::hier_aggregates),
            "AGGREGATE sum ");

  // Every row here expects none. The end nodes must stay empty, the relationship takes no variable
  // and exactly one arrowhead, and MEASURE has to come before AGGREGATE. DROP and REBUILD need a
  // name.
  const AcceptCase accepted[] = {
      {"CREATE HIERARCHY INDEX org ON (a)-[:REPORTS_TO]->(b)", "none"},
      {"CREATE HIERARCHY INDEX org ON ()-[r:REPORTS_TO]->()", "none"},
      {"CREATE HIERARCHY INDEX org ON ()<-[:R]->()", "none"},
      {"CREATE HIERARCHY INDEX org ON ()-[:R]->() AGGREGATE sum MEASURE salary", "none"},
      {"DROP HIERARCHY INDEX", "none"},
      {"REBUILD HIERARCHY INDEX", "none"},
  };
  check_accepted(std::begin(accepted), std::end(accepted));
}

TEST(GrammarSchema, ProcedureNames) {
  // A name starts with a letter or an underscore; after that, dots are taken freely, so even
  // "a..b." is one name. The rule reads no layout: in "db. labels" it stops after the dot, and the
  // unread part keeps its leading space. A caller therefore cannot assume that the parts between
  // dots are non-empty.
  const testing::Case cases[] = {
      {Rule::procedure_name, "db.labels", "procedure_name\"db.labels\""},
      {Rule::procedure_name, "algo.pageRank", "procedure_name\"algo.pageRank\""},
      {Rule::procedure_name, "a..b.", "procedure_name\"a..b.\""},
      {Rule::procedure_name, "_x.y1", "procedure_name\"_x.y1\""},
      {Rule::procedure_name, "db. labels", "procedure_name\"db.\" ~\" labels\""},
      {Rule::procedure_name, "1db", "ERR expected procedure_name"},
      {Rule::procedure_name, ".db", "ERR expected procedure_name"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_sexpr(c.start, c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace tavrisk::query::parser
