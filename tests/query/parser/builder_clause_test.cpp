/*
 * Checks the builders that turn parsed clause nodes into clause records, by comparing a compact
 * text of each record with an expected string. The show overloads render a record from the outside
 * in and end at the debug text of its expressions; clause() hands a grammar rule, a text, a
 * builder and that rendering to build_text. Failures come back in the same string form, starting
 * with ERR, so one table can hold good and bad input. The last test takes its clause nodes out of
 * a whole query tree instead of parsing them alone.
 */
#include "builder_test_support.h"

namespace tavrisk::query::parser {
namespace {

using testing::build_text;

// Compact renderings of the clause records (they have no debug text of their
// own); expressions show as their debug text.
std::string show(const Expression& e) { return debug_text(e); }
// show_list looks up show by its unqualified name where the template is defined, and
// argument-dependent lookup at instantiation does not reach into this unnamed namespace. A record
// type that is to be a list element therefore needs its overload declared here, above the
// template.
std::string show(const SetItem& i);
std::string show(const SetEntityItem& i);
std::string show(const SetLabelItem& i);
std::string show(const SetClause& c);
std::string show(const RemoveItem& i);
std::string show(const RemoveClause& c);
std::string show(const DeleteClause& c);
std::string show(const CreateClause& c);
std::string show(const ReturnItem& i);
std::string show(const OrderByItem& i);
std::string show(const YieldItem& y);

// An empty vector gives [], and items a and b give [a, b]. Lists of clauses that hold lists
// themselves end up with nested brackets.
template <class T>
std::string show_list(const std::vector<T>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += show(items[i]);
  }
  return out + "]";
}

std::string show(const SetItem& i) { return i.variable + "." + i.property + " = " + show(i.value); }
std::string show(const SetEntityItem& i) { return i.variable + (i.merge ? " += " : " = ") + show(i.value); }
// Puts a colon before every label, so variable n with labels Person and Admin gives
// n:Person:Admin.
std::string show(const SetLabelItem& i) {
  std::string out = i.variable;
  for (const auto& l : i.labels) out += ":" + l;
  return out;
}
// Items are grouped by kind, not by their place in the text: `SET n:A, n.x = 1` shows n.x under
// items ahead of n:A under labels. Order is visible only within one group.
std::string show(const SetClause& c) {
  return "items" + show_list(c.items) + " labels" + show_list(c.label_items) + " entities" +
         show_list(c.entity_items);
}
// std::get throws if the variant holds neither of the two alternatives, so a further kind of item
// would need its own branch before it.
std::string show(const RemoveItem& i) {
  if (const auto* p = std::get_if<RemoveProperty>(&i)) return p->variable + "." + p->key;
  const auto& l = std::get<RemoveLabel>(i);
  return l.variable + ":" + l.label;
}
std::string show(const RemoveClause& c) { return show_list(c.items); }
std::string show(const DeleteClause& c) { return std::string(c.detach ? "DETACH " : "") + show_list(c.expressions); }
// Renders the path count alone, so expectations built on it say nothing about nodes, labels or
// properties in the pattern.
std::string show(const CreateClause& c) { return std::to_string(c.pattern.paths.size()) + " path(s)"; }
// Two events times three kinds of item give six lists. Empty ones are printed too, so an item
// filed under the wrong event or kind changes the string.
std::string show(const MergeClause& m) {
  return "paths=" + std::to_string(m.pattern.paths.size()) + " on_create" + show_list(m.on_create) + " on_match" +
         show_list(m.on_match) + " on_create_labels" + show_list(m.on_create_labels) + " on_match_labels" +
         show_list(m.on_match_labels) + " on_create_entities" + show_list(m.on_create_entities) +
         " on_match_entities" + show_list(m.on_match_entities);
}
// The body is split by clause kind while clauses of one kind stay separate entries: two SETs give
// set[items[...] ..., items[...] ...].
std::string show(const ForeachClause& f) {
  return f.variable + " IN " + show(f.list) + " set" + show_list(f.set_clauses) + " create" +
         show_list(f.create_clauses) + " remove" + show_list(f.remove_clauses) + " delete" +
         show_list(f.delete_clauses);
}
// A missing source text prints as (no text), which keeps it distinct from a text that is present
// but empty.
std::string show(const ReturnItem& i) {
  std::string out = show(i.expression);
  if (i.alias) out += " AS " + *i.alias;
  out += i.source_text ? " `" + *i.source_text + "`" : " (no text)";
  return out;
}
std::string show(const OrderByItem& i) { return show(i.expression) + (i.ascending ? " ASC" : " DESC"); }
std::string show(const OrderByClause& o) { return show_list(o.items); }
std::string show(const ReturnClause& r) { return std::string(r.distinct ? "DISTINCT " : "") + show_list(r.items); }
// Optional parts are tested for presence, not value, so SKIP 0 is still printed. The output order
// is fixed here and does not reflect the order in the query.
std::string show(const WithClause& w) {
  std::string out = std::string(w.distinct ? "DISTINCT " : "") + show_list(w.items);
  if (w.order_by) out += " ORDER BY " + show(*w.order_by);
  if (w.skip) out += " SKIP " + std::to_string(*w.skip);
  if (w.limit) out += " LIMIT " + std::to_string(*w.limit);
  if (w.where_clause) out += " WHERE " + show(w.where_clause->predicate);
  return out;
}
std::string show(const YieldItem& y) { return y.name + (y.alias ? " AS " + *y.alias : ""); }
std::string show(const CallClause& c) {
  return c.procedure + show_list(c.arguments) + " YIELD " + show_list(c.yield_items);
}
std::string show(const UnwindClause& u) { return show(u.expression) + " AS " + u.variable; }
std::string show(const WhereClause& w) { return show(w.predicate); }

// The lambda's call to show is resolved among the overloads declared above this point, so new ones
// must be placed before it.
template <class Build>
std::string clause(Rule rule, std::string_view text, Build&& build) {
  return build_text(rule, text, build, [](const auto& value) { return show(value); });
}

using Case = std::pair<std::string_view, std::string_view>;

TEST(UpdateClauses, Set) {
  // A map of constants becomes one Literal(Map), while {b: x} stays a MapExpr because x is a
  // variable. Parentheses around the target vanish. In the last case the second item exceeds the
  // signed 64-bit range, and the whole clause fails although the first item is valid.
  const Case cases[] = {
      {"SET n.age = 30, n:Person:Admin, n += {a: 1}, m = {b: x}",
       R"(items[n.age = Literal(Integer(30))] labels[n:Person:Admin] entities[n += Literal(Map({"a": Integer(1)})), m = MapExpr([("b", Variable("x"))])])"},
      {"SET (n).x = 1", "items[n.x = Literal(Integer(1))] labels[] entities[]"},
      {"SET n:A, n.x = 1", "items[n.x = Literal(Integer(1))] labels[n:A] entities[]"},
      {"SET n.a = 1, n.b = 99999999999999999999",
       "ERR Semantic error: integer literal out of range: `99999999999999999999`"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(clause(Rule::set_clause, text, parse_set_clause), expected);
}

TEST(UpdateClauses, RemoveAndDelete) {
  // One item with several labels is flattened into one RemoveLabel per label, in text order: n:A:B
  // gives n:A, n:B.
  EXPECT_EQ(clause(Rule::remove_clause, "REMOVE n.x, n:A:B, (m).y", parse_remove_clause), "[n.x, n:A, n:B, m.y]");
  // The keywords match in either case, and DETACH is a flag of the whole clause, covering both a
  // and b in the first row.
  const Case deletes[] = {
      {"DETACH DELETE a, b", R"(DETACH [Variable("a"), Variable("b")])"},
      {"detach delete a", R"(DETACH [Variable("a")])"},
      {"DELETE a", R"([Variable("a")])"},
      {"DELETE a, 99999999999999999999", "ERR Semantic error: integer literal out of range: `99999999999999999999`"},
  };
  for (const auto& [text, expected] : deletes) {
    EXPECT_EQ(clause(Rule::delete_clause, text, parse_delete_clause), expected);
  }
}

TEST(UpdateClauses, Merge) {
  // ON MATCH and ON CREATE may come in either order, and repeated blocks of one event add up: the
  // two ON CREATE blocks of the first case leave n.created, then n.x, in on_create, and n:New goes
  // to the label list.
  const Case cases[] = {
      {"MERGE (n:Person) ON MATCH SET n.seen = 1 ON CREATE SET n.created = 1, n:New ON CREATE SET n.x = 2",
       "paths=1 on_create[n.created = Literal(Integer(1)), n.x = Literal(Integer(2))] on_match[n.seen = "
       "Literal(Integer(1))] on_create_labels[n:New] on_match_labels[] on_create_entities[] on_match_entities[]"},
      {"MERGE (a)-[:KNOWS]->(b)",
       "paths=1 on_create[] on_match[] on_create_labels[] on_match_labels[] on_create_entities[] "
       "on_match_entities[]"},
      // Whole-entity items of ON CREATE / ON MATCH are kept, not dropped.
      {"MERGE (n) ON CREATE SET n = {a: 1} ON MATCH SET n += $props",
       R"(paths=1 on_create[] on_match[] on_create_labels[] on_match_labels[] on_create_entities[n = Literal(Map({"a": Integer(1)}))] on_match_entities[n += Parameter("props")])"},
      {"MERGE (n) ON CREATE SET n.a = 99999999999999999999",
       "ERR Semantic error: integer literal out of range: `99999999999999999999`"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(clause(Rule::merge_inline, text, parse_merge_clause), expected);
  }
}

TEST(UpdateClauses, Foreach) {
  // In the first case a CREATE stands between two SETs: the SETs keep their own order, but their
  // position relative to the CREATE is not part of the record. An error in the list expression
  // fails the clause as one in the body would.
  const Case cases[] = {
      {"FOREACH (x IN [1, 2] | SET n.v = x CREATE (m:T) SET n.w = x)",
       R"(x IN Literal(Array([Integer(1), Integer(2)])) set[items[n.v = Variable("x")] labels[] entities[], items[n.w = Variable("x")] labels[] entities[]] create[1 path(s)] remove[] delete[])"},
      // REMOVE and DELETE in the body are kept, not dropped.
      {"FOREACH (x IN l | DELETE x)", R"(x IN Variable("l") set[] create[] remove[] delete[[Variable("x")]])"},
      {"FOREACH (x IN l | DETACH DELETE x REMOVE x.a, x:L)",
       R"(x IN Variable("l") set[] create[] remove[[x.a, x:L]] delete[DETACH [Variable("x")]])"},
      {"FOREACH (x IN [1, 99999999999999999999] | SET n.v = x)",
       "ERR Semantic error: integer literal out of range: `99999999999999999999`"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(clause(Rule::foreach_clause, text, parse_foreach_clause), expected);
  }
}

TEST(ProjectionClauses, Return) {
  // An item keeps its source text as written, inner blanks of `count( n )` included. Trailing
  // blanks are cut, but a trailing comment stays. The star becomes a variable named * without
  // source text, also when further items follow.
  const Case cases[] = {
      {"RETURN DISTINCT n.name AS name, n.age",
       R"(DISTINCT [Property { variable: "n", property: "name" } AS name `n.name`, Property { variable: "n", property: "age" } `n.age`])"},
      {"RETURN count( n )", R"([Function { name: "count", args: [Variable("n")], distinct: false } `count( n )`])"},
      {"RETURN n.x   ", R"([Property { variable: "n", property: "x" } `n.x`])"},
      {"RETURN n.x // note", R"([Property { variable: "n", property: "x" } `n.x // note`])"},
      {"RETURN *", R"([Variable("*") (no text)])"},
      {"RETURN *, n", R"([Variable("*") (no text), Variable("n") `n`])"},
      {"RETURN 1 < x < 3 OR y",
       "ERR Semantic error: a chained comparison (like `1 < x < 3`) is only supported when it is the whole "
       "expression; here it is combined with other operators. Write it as an explicit conjunction instead, for "
       "example `1 < x AND x < 3 AND ...`"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(clause(Rule::return_clause, text, parse_return_clause), expected) << text;
  }
  // Goes past the rendering to the column names: without an alias, an item is named by its text,
  // so the second column is count(*) and not count.
  const std::vector<ParseNode> tree = testing::parse_whole(Rule::return_clause, "RETURN n.name, count(*)");
  // Indexing an empty vector is undefined, so the test must stop here rather than carry on.
  ASSERT_FALSE(tree.empty());
  auto ret = parse_return_clause(tree[0], "RETURN n.name, count(*)");
  ASSERT_TRUE(ret.has_value());
  EXPECT_EQ(ret->items[0].column_name(0), "n.name");
  EXPECT_EQ(ret->items[1].column_name(1), "count(*)");
}

TEST(ProjectionClauses, With) {
  // SKIP and LIMIT accept the integer forms of literals, so 0x10 is 16. A negative count is
  // reported with its original spelling, as in -0o7. 9223372036854775808 is one above the largest
  // signed 64-bit value and fails as out of range, not as negative.
  const Case cases[] = {
      {"WITH n ORDER BY n.x DESC SKIP 0 LIMIT 10 WHERE n.y > 1",
       R"([Variable("n") `n`] ORDER BY [Property { variable: "n", property: "x" } DESC] SKIP 0 LIMIT 10 WHERE Binary { left: Property { variable: "n", property: "y" }, op: Gt, right: Literal(Integer(1)) })"},
      {"WITH DISTINCT a AS b LIMIT 0x10", R"(DISTINCT [Variable("a") AS b `a`] LIMIT 16)"},
      {"WITH n SKIP -1", "ERR Semantic error: SKIP/LIMIT must not be negative: `-1`"},
      {"WITH n LIMIT -0o7", "ERR Semantic error: SKIP/LIMIT must not be negative: `-0o7`"},
      {"WITH n SKIP 9223372036854775808",
       "ERR Semantic error: integer literal out of range: `9223372036854775808`"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(clause(Rule::with_clause, text, parse_with_clause), expected) << text;
  }
}

TEST(ProjectionClauses, OrderBy) {
  // An item without a direction is ascending, and the direction word may be in lower case.
  EXPECT_EQ(clause(Rule::order_by_clause, "ORDER BY a, b desc, c ASC", parse_order_by_clause),
            R"([Variable("a") ASC, Variable("b") DESC, Variable("c") ASC])");
  EXPECT_EQ(clause(Rule::order_by_clause, "ORDER BY a, 99999999999999999999", parse_order_by_clause),
            "ERR Semantic error: integer literal out of range: `99999999999999999999`");
}

TEST(OtherClauses, CallUnwindWhere) {
  // A dotted procedure name is kept as a single string in the case it was written in, so DB.LABELS
  // is not lowered. A call without YIELD has an empty yield list.
  const Case calls[] = {
      {"CALL db.labels()", "db.labels[] YIELD []"},
      {"CALL DB.LABELS()", "DB.LABELS[] YIELD []"},
      {"CALL x.y(1, 'a') YIELD node, score AS s",
       R"(x.y[Literal(Integer(1)), Literal(String("a"))] YIELD [node, score AS s])"},
      {"CALL a.b.c($v)", R"(a.b.c[Parameter("v")] YIELD [])"},
  };
  for (const auto& [text, expected] : calls) EXPECT_EQ(clause(Rule::call_clause, text, parse_call_clause), expected);
  EXPECT_EQ(clause(Rule::unwind_clause, "UNWIND [1, 2, 3] AS x", parse_unwind_clause),
            "Literal(Array([Integer(1), Integer(2), Integer(3)])) AS x");
  EXPECT_EQ(clause(Rule::unwind_clause, "UNWIND xs AS item", parse_unwind_clause), R"(Variable("xs") AS item)");
  EXPECT_EQ(clause(Rule::where_clause, "WHERE a.x > 1", parse_where_clause),
            R"(Binary { left: Property { variable: "a", property: "x" }, op: Gt, right: Literal(Integer(1)) })");
}

TEST(OtherClauses, StatementChildrenReachTheClauseBuilders) {
  // Clause nodes inside a whole query, as the statement builder meets them.
  const std::string text = "MATCH (n) WHERE n.a = 1 RETURN n.a AS a ORDER BY a DESC";
  const std::vector<ParseNode> tree = testing::parse_whole(Rule::query, text);
  ASSERT_FALSE(tree.empty());
  // Steps from the query node to the first statement. at() throws if a level has no child, and the
  // next check catches a change in the nesting before the loop relies on it.
  const ParseNode& stmt = tree[0].children.at(0).children.at(0);
  ASSERT_EQ(stmt.rule, Rule::match_stmt);
  std::vector<std::string> built;
  // WHERE, RETURN and ORDER BY are siblings under the statement. Picking them by rule in child
  // order makes the expected list follow the query text; children with other rules are passed
  // over.
  for (const ParseNode& c : stmt.children) {
    if (c.rule == Rule::where_clause) built.push_back(show(*parse_where_clause(c, text)));
    if (c.rule == Rule::return_clause) built.push_back(show(*parse_return_clause(c, text)));
    if (c.rule == Rule::order_by_clause) built.push_back(show(*parse_order_by_clause(c, text)));
  }
  // The extra parentheses keep the braced list a single macro argument; braces alone do not stop
  // the preprocessor from splitting at commas.
  EXPECT_EQ(built, (std::vector<std::string>{
                       R"(Binary { left: Property { variable: "n", property: "a" }, op: Eq, right: Literal(Integer(1)) })",
                       R"([Property { variable: "n", property: "a" } AS a `n.a`])",
                       R"([Variable("a") DESC])"}));
}

}  // namespace
}  // namespace tavrisk::query::parser
