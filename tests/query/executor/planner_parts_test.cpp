// The planner's pieces on their own: conjunct splitting and placement, the
// id and index finders, the anchor estimates and their diagnostic lines,
// label propagation, and paths planned over rows that bind their start.
#include <gtest/gtest.h>

#include <cstdlib>

#include "query/parser/made_names.h"
#include "planner_fixture.h"
#include "query/executor/filter/filter.h"
#include "query/executor/planner/anchor_scoring.h"
#include "query/executor/planner/label_propagation.h"
#include "query/executor/planner/predicate_placement.h"
#include "query/executor/planner/query_planner.h"
#include "query/executor/join/cartesian_product.h"
#include "query/executor/scan/node_scan.h"
#include "query/parser/query_builder.h"

namespace tavrisk::executor::planner_testing {
namespace {

using query::Expression;

// Reports a parse failure and returns an empty query, so the calling test goes on. ADD_FAILURE is
// used because the ASSERT macros cannot stand in a function that returns a value.
query::Query parsed(const std::string& text) {
  auto q = query::parser::parse_query(text);
  if (!q) {
    ADD_FAILURE() << text << ": " << q.error().to_string();
    return {};
  }
  return std::move(*q);
}

// The condition may name variables other than n, such as b.y: the query is parsed and never
// planned, so nothing asks whether they are bound.
Expression where_of(const std::string& condition) {
  query::Query q = parsed("MATCH (n) WHERE " + condition + " RETURN n");
  return q.where_clause ? q.where_clause->predicate : Expression();
}

// The tests below compare expressions by this text.
std::string text(const Expression& e) { return query::debug_text(e); }

std::vector<std::string> texts(const std::vector<Expression>& list) {
  std::vector<std::string> out;
  for (const Expression& e : list) out.push_back(text(e));
  return out;
}

// Keeps the iteration order of the set, so expected lists have to be written in that order.
std::vector<std::string> names(const VarSet& set) { return {set.begin(), set.end()}; }

// An OR in parentheses counts as one conjunct, which makes 3 parts, and a negated AND stays whole,
// which makes 1. Splitting the latter would change its meaning.
TEST(PlannerConjuncts, SplitOnlyTheTopLevelAndChain) {
  EXPECT_EQ(flatten_and_predicates(where_of("n.a = 1 AND (n.b = 2 OR n.c = 3) AND n.d = 4")).size(), 3u);
  EXPECT_EQ(flatten_and_predicates(where_of("NOT (n.a = 1 AND n.b = 2)")).size(), 1u);
  const auto parts = flatten_and_predicates(where_of("n.a = 1 AND n.b = 2 AND n.c = 3"));
  // Joining the parts again has to give the same text as the parser's own tree for the condition.
  EXPECT_EQ(text(conjunction(parts)), text(where_of("n.a = 1 AND n.b = 2 AND n.c = 3")));
}

// Names that an expression binds for itself, such as x in a list comprehension or acc in reduce,
// are left out, because no row has to supply them. The variables of an EXISTS pattern do count,
// including the x that just the pattern introduces.
TEST(PlannerConjuncts, VariablesOfEveryExpressionKind) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"CASE WHEN b.flag THEN 1 ELSE 0 END = 1", {"b"}},
      {"n.scores[0] > 5", {"n"}},
      {"size([x IN a.list WHERE x > c.min]) > 2", {"a", "c"}},
      {"EXISTS { MATCH (a)-[:R]->(x) WHERE x.v > b.v }", {"a", "b", "x"}},
      {"$limit > 3", {}},
      {"a.age IN [b.age - 9, 0]", {"a", "b"}},
      {"a.age = {k: b.age}.k", {"a", "b"}},
      {"reduce(acc = 0, x IN b.list | acc + x + c.v) > 0", {"b", "c"}},
      {"all(x IN a.list WHERE x > b.min)", {"a", "b"}},
      {"a.list[1..d.to] = []", {"a", "d"}},
  };
  for (const auto& [condition, expected] : cases) {
    SCOPED_TRACE(condition);
    EXPECT_EQ(names(expression_variables(where_of(condition))), expected);
  }
}

// The set of bound names decides what is ready, not the operator: b is in the set though the scan
// gives a alone, so a.x = b.y is applied too. The two ready conjuncts keep their order in one
// filter and leave the pending list.
TEST(PlannerConjuncts, ReadyConjunctsMoveIntoOneFilter) {
  std::vector<Expression> pending = {where_of("a.x = b.y"), where_of("a.x = 1"), where_of("c.z = 2")};
  OperatorPtr op = std::make_unique<NodeScanOperator>("a", std::vector<std::string>{});
  op = QueryPlanner::apply_ready_predicates(std::move(op), pending, VarSet{"a", "b"});
  ASSERT_NE(op->filter_predicate(), nullptr);
  EXPECT_EQ(text(*op->filter_predicate()), text(where_of("a.x = b.y AND a.x = 1")));
  EXPECT_EQ(texts(pending), std::vector<std::string>{text(where_of("c.z = 2"))});

  // Nothing is ready with nothing bound, and a conjunct reading no variable never is.
  std::vector<Expression> none = {where_of("1 = 1"), where_of("a.x = 1")};
  // With an empty set the operator comes back without a filter and both conjuncts stay pending.
  OperatorPtr scan = std::make_unique<NodeScanOperator>("a", std::vector<std::string>{});
  scan = QueryPlanner::apply_ready_predicates(std::move(scan), none, VarSet{});
  EXPECT_EQ(scan->filter_predicate(), nullptr);
  EXPECT_EQ(none.size(), 2u);
}

// The filter added last is the outermost, so its parts come first and n.q = 0 from the filter
// below comes last. The AND nested in parentheses is split as well.
TEST(PlannerConjuncts, AppliedPredicatesDepthFirst) {
  OperatorPtr op = std::make_unique<NodeScanOperator>("a", std::vector<std::string>{});
  op = make_filter(std::move(op), where_of("n.q = 0"));
  op = make_filter(std::move(op), where_of("n.a = 1 AND (n.b = 2 AND n.c = 3)"));
  std::vector<Expression> applied;
  QueryPlanner::collect_applied_predicates(*op, applied);
  EXPECT_EQ(texts(applied), texts({where_of("n.a = 1"), where_of("n.b = 2"), where_of("n.c = 3"),
                                   where_of("n.q = 0")}));
}

TEST(PlannerConjuncts, InlinePropertyFilters) {
  query::EdgePattern edge;
  // A pattern without a property map and one with an empty map both give no filter.
  EXPECT_FALSE(QueryPlanner::edge_property_filter(edge, 2));
  edge.properties.emplace();
  EXPECT_FALSE(QueryPlanner::edge_property_filter(edge, 2));
  edge.properties->emplace("w", PropertyValue::integer(1));
  auto anonymous = QueryPlanner::edge_property_filter(edge, 2);
  ASSERT_TRUE(anonymous);
  // A relationship without a variable needs a name for the filter to read, made from the number
  // passed in; here that is 2.
  EXPECT_EQ(anonymous->first, query::made_name("__edge_props_", 2));
  EXPECT_EQ(text(anonymous->second), text(Expression::binary(Expression::property(query::made_name("__edge_props_", 2), "w"),
                                                             query::BinaryOp::Eq,
                                                             Expression::literal(PropertyValue::integer(1)))));
  // A variable the pattern writes itself is used instead of a made name, and the number plays no
  // part.
  edge.variable = "r";
  EXPECT_EQ(QueryPlanner::edge_property_filter(edge, 2)->first, "r");
}

TEST(PlannerFinders, IdPredicates) {
  // Either side of the equality may hold the id, and the function name may be in capitals.
  // Repeated ids in a list are dropped and the first order is kept, so [4, 4, 2] gives 4, 2; a
  // kept repeat would find node 4 twice.
  const std::vector<std::pair<std::string, std::vector<std::uint64_t>>> found = {
      {"id(n) = 3", {3}}, {"3 = id(n)", {3}}, {"ID(n) = 3", {3}}, {"id(n) IN [4, 4, 2]", {4, 2}}};
  for (const auto& [condition, ids] : found) {
    SCOPED_TRACE(condition);
    auto match = find_id_predicate("n", {where_of(condition)});
    ASSERT_TRUE(match);
    std::vector<std::uint64_t> got;
    for (graph::NodeId id : match->ids) got.push_back(id.value);
    EXPECT_EQ(got, ids);
  }
  // None of these can be turned into a list of node ids: a negative or Float value, another
  // variable, an empty or mixed list, a range, or IN with its sides swapped. They have to be left
  // to a filter.
  for (const char* condition : {"id(n) = -1", "id(n) = 3.0", "id(m) = 3", "id(n) IN []", "id(n) IN [1, 'x']",
                                "id(n) > 3", "[3] IN id(n)"}) {
    SCOPED_TRACE(condition);
    EXPECT_FALSE(find_id_predicate("n", {where_of(condition)}));
  }
  auto second = find_id_predicate("n", {where_of("n.x = 1"), where_of("id(n) = 9")});
  ASSERT_TRUE(second);
  // The position counts within the list passed in: n.x = 1 stands at 0 and the id condition at 1.
  EXPECT_EQ(second->position, 1u);
}

TEST(PlannerEstimates, AnchorCardinality) {
  SocialGraph g;
  const std::vector<Expression> none;
  // Without a label, and without an id condition, there is no estimate at all, not even the number
  // of nodes in the store.
  const EstimatePair unlabelled = anchor_cardinality(PathNodeRef{"n", {}, std::nullopt}, none, g.store);
  EXPECT_EQ(unlabelled.scan, kNoEstimate);
  EXPECT_EQ(unlabelled.emitted, kNoEstimate);
  const EstimatePair by_id =
      anchor_cardinality(PathNodeRef{"n", {"Person"}, std::nullopt}, {where_of("id(n) IN [1, 2]")}, g.store);
  // The number of listed ids replaces the label count, which would be 5.
  EXPECT_EQ(by_id.scan, 2.0);
  EXPECT_EQ(by_id.emitted, 2.0);
  const EstimatePair people = anchor_cardinality(PathNodeRef{"n", {"Person"}, std::nullopt}, none, g.store);
  EXPECT_EQ(people.scan, 5.0);
  EXPECT_EQ(people.emitted, 5.0);
  // A range leaves the estimate; an equality divides it (by the default
  // selectivity without statistics for the pair) but never below one row.
  const EstimatePair ranged =
      anchor_cardinality(PathNodeRef{"n", {"Person"}, std::nullopt}, {where_of("n.age > 30")}, g.store);
  EXPECT_EQ(ranged.emitted, 5.0);
  const EstimatePair equal =
      anchor_cardinality(PathNodeRef{"n", {"Person"}, std::nullopt}, {where_of("n.age = 30")}, g.store);
  EXPECT_EQ(equal.scan, 5.0);
  // The test fixes a range and not a figure, so it holds for other default selectivities too, as
  // long as the equality lowers the estimate.
  EXPECT_GE(equal.emitted, 1.0);
  EXPECT_LT(equal.emitted, 5.0);

  graph::GraphStore empty;
  const EstimatePair nothing = anchor_cardinality(PathNodeRef{"n", {"Person"}, std::nullopt}, none, empty);
  // With no Person nodes the scan costs nothing, yet emitted stays at 1, so costs multiplied along
  // a path do not drop to zero.
  EXPECT_EQ(nothing.scan, 0.0);
  EXPECT_EQ(nothing.emitted, 1.0);
}

TEST(PlannerEstimates, SegmentFanout) {
  SocialGraph g;  // 6 KNOWS, 4 LIKES, 2 LIVES_IN; 5 people with KNOWS out-edges
  const PathNodeRef person{"a", {"Person"}, std::nullopt};
  const PathNodeRef plain{"a", {}, std::nullopt};
  query::EdgePattern any;
  any.direction = query::Direction::Outgoing;
  // With neither type nor label the estimate is the count of relationships, 6 + 4 + 2 = 12. Both
  // directions count each one twice, giving 24.
  EXPECT_EQ(segment_fanout(any, true, plain, g.store), 12.0);
  any.direction = query::Direction::Both;
  EXPECT_EQ(segment_fanout(any, true, plain, g.store), 24.0);

  query::EdgePattern knows;
  knows.types = {"KNOWS"};
  knows.direction = query::Direction::Outgoing;
  EXPECT_EQ(segment_fanout(knows, true, plain, g.store), 6.0);
  // With a label the 6 KNOWS relationships are divided by the 5 people they leave: 6 / 5 = 1.2 per
  // node. Without one, as above, the whole count of 6 stands.
  EXPECT_DOUBLE_EQ(segment_fanout(knows, true, person, g.store), 1.2);
  knows.length = query::LengthPattern{1, 2};
  // A variable length sums one power per hop count: 1.2 for one hop plus 1.2 * 1.2 = 1.44 for two.
  EXPECT_DOUBLE_EQ(segment_fanout(knows, true, person, g.store), 1.2 + 1.44);
  knows.length = query::LengthPattern{std::nullopt, std::nullopt};
  // An open length is counted as one to three hops, so a third term, 1.2 cubed = 1.728, is added
  // and the sum ends there.
  EXPECT_DOUBLE_EQ(segment_fanout(knows, true, person, g.store), 1.2 + 1.44 + 1.728);

  query::EdgePattern unknown;
  unknown.types = {"NOPE"};
  unknown.direction = query::Direction::Outgoing;
  // A type that no relationship has still gets a fanout above zero: 1.0 with a label and 0.01
  // without.
  EXPECT_EQ(segment_fanout(unknown, true, person, g.store), 1.0);
  EXPECT_EQ(segment_fanout(unknown, true, plain, g.store), 0.01);
}

class AnchorDiagnostics : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so the variable is removed after each test, even
  // a failed one, or later plans would print too.
  void TearDown() override { ::unsetenv("TAVRISK_EXPLAIN_ANCHORS"); }

  // Plans the query with the variable set to value, or removed for a null value, and returns what
  // planning wrote to standard error.
  std::string planned_lines(const char* value, const std::string& text) {
    if (value) {
      ::setenv("TAVRISK_EXPLAIN_ANCHORS", value, 1);
    } else {
      ::unsetenv("TAVRISK_EXPLAIN_ANCHORS");
    }
    // Parsed before the capture starts, so the captured text holds just what the planner writes.
    query::Query q = parsed(text);
    ::testing::internal::CaptureStderr();
    auto plan = QueryPlanner().plan(q, g.store);
    std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(plan) << (plan ? "" : plan.error().to_string());
    return out;
  }

  SocialGraph g;
};

TEST_F(AnchorDiagnostics, OneLinePerCandidate) {
  const std::string huge = std::string(
      "179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558632766878171540458953514"
      "382464234321326889464182768467546703537516986049910576551282076245490090389328944075868508455133942304583236903222"
      "948165808559332123348274797826204144723168738177180919299881250404026184124858368");
  const std::string out = planned_lines("1", "MATCH (a:Person)-[:KNOWS]->(b) RETURN b");
  // a costs its 5 scanned rows plus 5 * 1.2 = 6 for the KNOWS hop, which gives 11. b has no label
  // and so no estimate, and the line prints that figure in full digits in all three places.
  EXPECT_EQ(out, "[anchor] a            labels=[\"Person\"] scan=5 emitted=5 path_cost=11\n"
                 "[anchor] b            labels=[] scan=" + huge + " emitted=" + huge + " path_cost=" + huge + "\n");
  // Just the exact value 1 turns the lines on; true, 01 and an unset variable leave them off.
  EXPECT_EQ(planned_lines("true", "MATCH (a:Person)-[:KNOWS]->(b) RETURN b"), "");
  EXPECT_EQ(planned_lines("01", "MATCH (a:Person)-[:KNOWS]->(b) RETURN b"), "");
  EXPECT_EQ(planned_lines(nullptr, "MATCH (a:Person)-[:KNOWS]->(b) RETURN b"), "");
  // Named paths and shortest paths always start at their start node.
  EXPECT_EQ(planned_lines("1", "MATCH p = (a:Person)-[:KNOWS]->(b) RETURN b"), "");
  // A pattern of one node has no hop, so its path cost is its scan of 5.
  EXPECT_EQ(planned_lines("1", "MATCH (n:Person) RETURN n"),
            "[anchor] n            labels=[\"Person\"] scan=5 emitted=5 path_cost=5\n");
}

TEST(PlannerPropagation, LabelsAndPropertiesBetweenClauses) {
  // The RETURN is appended because the patterns alone would not make a complete query.
  auto clauses_of = [](const std::string& text) { return parsed(text + " RETURN 1 AS one").match_clauses; };
  // Picks a node by clause, path and place in the path: 0 is the start and k is the node at the
  // end of the k-th segment.
  auto node = [](const std::vector<query::MatchClause>& cs, std::size_t c, std::size_t p, std::size_t seg) {
    const auto& path = cs[c].pattern.paths[p];
    return seg == 0 ? path.start : path.segments[seg - 1].node;
  };

  // The second mention of a takes over both the label and the property of the first. b shares no
  // name with anything, so it stays bare.
  auto out = propagate_shared_variable_labels(clauses_of("MATCH (a:Person {name: 'x'}), (a)-[:KNOWS]->(b)"));
  EXPECT_EQ(node(out, 0, 1, 0).labels, std::vector<std::string>{"Person"});
  ASSERT_TRUE(node(out, 0, 1, 0).properties);
  EXPECT_EQ(node(out, 0, 1, 0).properties->size(), 1u);
  EXPECT_TRUE(node(out, 0, 1, 1).labels.empty());

  // Labels a node writes itself are kept and not merged. The bare third mention takes them from
  // the first one that has any, so it becomes Person and not Employee.
  out = propagate_shared_variable_labels(clauses_of("MATCH (a:Person), (a:Employee)-[:R]->(b), (a)"));
  EXPECT_EQ(node(out, 0, 1, 0).labels, std::vector<std::string>{"Employee"});
  EXPECT_EQ(node(out, 0, 2, 0).labels, std::vector<std::string>{"Person"});

  // Properties merge key by key, unlike labels. The first mention gains y from the second, while
  // each keeps its own x, so the contradiction between 1 and 2 is not lost.
  out = propagate_shared_variable_labels(clauses_of("MATCH (a {x: 1}), (a {x: 2, y: 3})"));
  EXPECT_EQ(node(out, 0, 0, 0).properties->at("x"), PropertyValue::integer(1));
  EXPECT_EQ(node(out, 0, 0, 0).properties->at("y"), PropertyValue::integer(3));
  EXPECT_EQ(node(out, 0, 1, 0).properties->at("x"), PropertyValue::integer(2));

  // What an OPTIONAL MATCH writes stays in it; what the mandatory clauses
  // write reaches it.
  out = propagate_shared_variable_labels(clauses_of("MATCH (a) OPTIONAL MATCH (a:Robot {x: 1})-->(b) MATCH (a)-->(c)"));
  // The Robot label and x must not reach the first MATCH or the third: there they would remove
  // rows that the optional part may not remove.
  EXPECT_TRUE(node(out, 0, 0, 0).labels.empty());
  EXPECT_FALSE(node(out, 0, 0, 0).properties);
  EXPECT_TRUE(node(out, 2, 0, 0).labels.empty());
  out = propagate_shared_variable_labels(clauses_of("MATCH (a:Person) OPTIONAL MATCH (a)-->(b)"));
  EXPECT_EQ(node(out, 1, 0, 0).labels, std::vector<std::string>{"Person"});

  EXPECT_TRUE(propagate_shared_variable_labels({}).empty());
}

TEST(PlannerBoundStart, ChainOverBoundRows) {
  SocialGraph g;
  query::Query q = parsed("MATCH (a)-[r:KNOWS]->()-[:LIKES]->(c) RETURN c");
  const query::PathPattern& path = q.match_clauses[0].pattern.paths[0];
  // Numbers the made names. The unnamed middle node takes 4, which leaves the counter at 5 for the
  // next one.
  std::uint64_t counter = 4;
  OperatorPtr input = std::make_unique<NodeScanOperator>("a", std::vector<std::string>{"Person"});
  BoundPathChain chain = QueryPlanner::plan_path_with_bound_start(
      path, "a", {where_of("a.age > 30"), where_of("c.age > 40"), where_of("1 = 1")}, std::move(input), VarSet{"a"},
      counter);
  EXPECT_EQ(counter, 5u);
  EXPECT_EQ(names(chain.bound), (std::vector<std::string>{query::made_name("_anon_", 4), "a", "c", "r"}));
  // a.age > 30 reads nothing that the chain binds and 1 = 1 reads no variable, so both go back to
  // the caller, in order. c.age > 40 can be tested once c is reached and is applied inside the
  // chain.
  EXPECT_EQ(texts(chain.handed_back), texts({where_of("a.age > 30"), where_of("1 = 1")}));
  std::vector<std::string> ends;
  testing_ops::RowPuller rows(*chain.op, g.store);
  while (true) {
    // Each pull has three outcomes: an error, which fails the test here, an empty value, which
    // ends the rows, or a row.
    auto row = rows.next();
    ASSERT_TRUE(row);
    if (!*row) break;
    ends.push_back(show(*(*row)->get("a")) + ">" + show(*(*row)->get("c")));
  }
  // Alice->Bob->Eve, Alice->Carol->Eve, Bob->Carol->Eve, Carol->Dave->Carol: targets older than 40.
  EXPECT_EQ(sorted(ends), (std::vector<std::string>{"N1>N5", "N1>N5", "N2>N5", "N3>N3"}));
}

TEST(PlannerBoundStart, TestsWhatThePatternWritesOnBoundNodes) {
  SocialGraph g;
  // Plans the first path of the text over the rows of input, which has to supply the names in
  // bound, and returns the sorted pairs of a and b.
  auto ends_of = [&](const std::string& text, VarSet bound, OperatorPtr input) {
    query::Query q = parsed(text);
    std::uint64_t counter = 0;
    BoundPathChain chain = QueryPlanner::plan_path_with_bound_start(q.match_clauses[0].pattern.paths[0], "a", {},
                                                                     std::move(input), bound, counter);
    std::vector<std::string> out;
    testing_ops::RowPuller rows(*chain.op, g.store);
    while (true) {
      auto row = rows.next();
      // An error becomes the single returned row, so the comparison in the caller fails and shows
      // its text.
      if (!row) return std::vector<std::string>{row.error().to_string()};
      if (!*row) break;
      out.push_back(show(*(*row)->get("a")) + ">" + show(*(*row)->get("b")));
    }
    return sorted(out);
  };
  auto scan = [](const char* var) { return std::make_unique<NodeScanOperator>(var, std::vector<std::string>{}); };

  // Properties written on the bound start hold there.
  EXPECT_EQ(ends_of("MATCH (a {name: 'Alice'})-[:KNOWS]->(b) RETURN b", {"a"}, scan("a")),
            (std::vector<std::string>{"N1>N2", "N1>N3"}));
  // A target the rows already bind must be the node reached.
  OperatorPtr both = std::make_unique<CartesianProductOperator>(scan("a"), scan("b"));
  // The input pairs each node with each other one, and the walk from a must end at the b of the
  // same row. Four pairs remain, one for each LIKES relationship.
  EXPECT_EQ(ends_of("MATCH (a)-[:LIKES]->(b) RETURN b", {"a", "b"}, std::move(both)),
            (std::vector<std::string>{"N1>N4", "N2>N5", "N3>N5", "N4>N3"}));
  // Relationship properties hold, by the filter's equality (1 matches 1.0).
  EXPECT_EQ(ends_of("MATCH (a)-[:LIKES {w: 1}]->(b) RETURN b", {"a"}, scan("a")),
            (std::vector<std::string>{"N1>N4", "N3>N5", "N4>N3"}));
  // A relationship variable the rows bind must be the relationship walked.
  auto bound_edges = [&] {
    // Builds input rows that already hold a relationship r, with a as its source and c as its
    // target.
    auto op = QueryPlanner::plan_match(parsed("MATCH (a)-[r:LIKES]->(c) RETURN c").match_clauses[0], nullptr, g.store);
    EXPECT_TRUE(op);
    return std::move(*op);
  };
  EXPECT_EQ(ends_of("MATCH (a)-[r:LIKES]->(b) RETURN b", {"a", "r", "c"}, bound_edges()),
            (std::vector<std::string>{"N1>N4", "N2>N5", "N3>N5", "N4>N3"}));
  // Here r leaves a, so it cannot be walked into a and no row is left. This case shows the
  // comparison with the bound r: without it, the LIKES that arrive at N3 and N4 would give N3>N4
  // and N4>N1.
  EXPECT_EQ(ends_of("MATCH (a)<-[r:LIKES]-(b) RETURN b", {"a", "r", "c"}, bound_edges()),
            std::vector<std::string>{});
}

TEST(PlannerErrors, EntryAndMatchErrors) {
  SocialGraph g;
  // A clause without a path is refused with an error, and so is a query without clauses below.
  auto empty = QueryPlanner::plan_match(query::MatchClause{}, nullptr, g.store);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "Planning error: Match pattern has no paths");

  auto nothing = QueryPlanner().plan(query::Query{}, g.store);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().to_string(),
            "Planning error: Query must have at least one MATCH, CALL, CREATE, or RETURN clause");

  // Aggregation and WITH after MATCH plan (their rows are checked with the
  // aggregation's own tests; the count shortcut, off here, has its own).
  auto aggregate = QueryPlanner(false, QueryPlanner::kDefaultMaxPlans, false)
                       .plan(parsed("MATCH (n:Person) RETURN count(*) AS c"), g.store);
  ASSERT_TRUE(aggregate);
  // The root is the projection, so the operator under test is its first child.
  EXPECT_EQ(aggregate->root->describe().children.at(0).name, "Aggregate");

  auto with = QueryPlanner().plan(parsed("MATCH (n:Person) WITH n LIMIT 5 WHERE n.age > 1 RETURN n"), g.store);
  ASSERT_TRUE(with);
  // The LIMIT takes its 5 rows before the WHERE tests them. Moving the condition below it would
  // pick other rows, so this WITH has to keep its barrier.
  EXPECT_EQ(with->root->describe().children.at(0).name, "WithBarrier");
  // A WITH that only passes names on builds no barrier, and its WHERE
  // moves below it.
  auto passing = QueryPlanner().plan(parsed("MATCH (n:Person) WITH n RETURN n"), g.store);
  ASSERT_TRUE(passing);
  EXPECT_EQ(passing->root->describe().children.at(0).name, "NodeScan");
  auto filtered = QueryPlanner().plan(parsed("MATCH (n:Person) WITH n WHERE n.age > 1 RETURN n"), g.store);
  ASSERT_TRUE(filtered);
  // Says just that no barrier is built; which operator takes the condition is left open.
  EXPECT_NE(filtered->root->describe().children.at(0).name, "WithBarrier");
}

// A shortest path whose ends the clause's other paths find is searched from
// the rows they give, ids in the WHERE as in the inline maps: two index
// lookups under the search, no search between every pair of persons and no
// join after it. A lone shortest path tests a condition on one end before
// the search and a condition on the path after it.
TEST(PlannerShortestPath, EndsFoundBeforeTheSearch) {
  graph::GraphStore store;
  query::QueryEngine engine;
  // Makes a chain of 50 nodes with ids 0 to 49, each joined to the next. The index is created
  // after the nodes and before the relationships, whose MATCH compares ids.
  for (const char* q : {"UNWIND range(0, 49) AS i CREATE (:P {id: i})", "CREATE INDEX ON :P(id)",
                        "MATCH (a:P), (b:P) WHERE b.id = a.id + 1 CREATE (a)-[:K]->(b)"}) {
    ASSERT_EQ(run_mut(engine, store, q).error, "") << q;
  }
  // Listed from the root down, left input first. The two index scans find one node each, so the
  // product under the search gives a single pair.
  const std::vector<std::string> search{"Project", "ShortestPath", "Filter", "Filter", "CartesianProduct",
                                        "IndexScan", "IndexScan"};
  for (const char* q : {
           "MATCH (a:P {id: 3}), (b:P {id: 7}), p = shortestPath((a)-[:K*]-(b)) RETURN length(p)",
           "MATCH (a:P), (b:P), p = shortestPath((a)-[:K*]-(b)) WHERE a.id = 3 AND b.id = 7 RETURN length(p)",
           "MATCH p = shortestPath((a)-[:K*]-(b)), (a:P), (b:P) WHERE a.id = 3 AND b.id = 7 RETURN length(p)",
       }) {
    // The ends may be given in inline maps or in the WHERE, and their paths may stand before or
    // after the shortest path: the plan is the same. From 3 to 7 the chain takes 4 steps.
    EXPECT_EQ(explain_names(engine, store, q), search) << q;
    EXPECT_EQ(run(engine, store, q).rows, std::vector<std::string>{"4"}) << q;
  }
  // b.id % 10 = 0 compares a computed value, so the index on id cannot serve it, and b is read by
  // a NodeScan with a Filter above. The length is known after the search, hence the Filter over
  // ShortestPath.
  const char* lone = "MATCH p = shortestPath((a:P)-[:K*]-(b:P)) WHERE a.id = 3 AND b.id % 10 = 0 AND length(p) > 3 "
                     "RETURN b.id";
  EXPECT_EQ(explain_names(engine, store, lone),
            (std::vector<std::string>{"Project", "Filter", "ShortestPath", "CartesianProduct", "IndexScan", "Filter",
                                      "NodeScan"}));
  // The multiples of ten are 0, 10, 20, 30 and 40. The pattern has no direction, so 0 is reached
  // from 3 as well, but in 3 steps, and length(p) > 3 drops it.
  EXPECT_EQ(sorted(run(engine, store, lone).rows), (std::vector<std::string>{"10", "20", "30", "40"}));
}

}  // namespace
}  // namespace tavrisk::executor::planner_testing
