/*
 * Checks the operator that follows relationships from a bound node to its neighbours, and the one
 * that tests for a relationship between two nodes already bound. Input rows come from small
 * operators that bind node ids, the operator under test is configured before it is run against a
 * graph store, and the output rows are compared as text in their exact order. That order follows
 * the store's adjacency lists, so the expectations hold for the order in which relationships are
 * listed, not for ascending ids. The same operator may be run several times, as each new puller
 * starts from the beginning.
 */
#include <gtest/gtest.h>

#include "ops_fixture.h"
#include "query/executor/expand/expand.h"
#include "query/executor/expand/expand_into.h"
#include "query/executor/scan/node_scan.h"

namespace tavrisk::executor {
namespace {

using query::Direction;
using testing_ops::run_rows;
using testing_ops::RecordResult;
using testing_ops::run_batches;
using testing_ops::node_rows;
using testing_ops::OpsGraph;
using Rows = std::vector<std::string>;

// Fixes the ends as "a" and "b" and returns the concrete type, so that a test can still set target
// tests on the operator before running it.
std::unique_ptr<ExpandOperator> expand(OperatorPtr input, std::vector<std::string> types, Direction dir,
                                       std::optional<std::string> edge_var = "r") {
  return std::make_unique<ExpandOperator>(std::move(input), "a", "b", std::move(edge_var), std::move(types), dir);
}

TEST(ExpandTest, DirectionsTypesAndSelfLoops) {
  OpsGraph g;
  struct Case {
    int source;
    // An empty list accepts any type. A name the graph does not know adds nothing, so {"NOPE"}
    // alone gives no rows instead of lifting the restriction.
    std::vector<std::string> types;
    Direction dir;
    Rows rows;
  };
  const std::vector<Case> cases = {
      // Parallel relationships each give a row, in adjacency order.
      {1, {}, Direction::Outgoing, {"a=N1 b=N2 r=E2", "a=N1 b=N2 r=E1", "a=N1 b=N3 r=E3"}},
      {1, {"KNOWS", "NOPE"}, Direction::Outgoing, {"a=N1 b=N2 r=E2", "a=N1 b=N2 r=E1"}},
      {1, {"NOPE"}, Direction::Outgoing, {}},
      {1, {}, Direction::Incoming, {"a=N1 b=N4 r=E6", "a=N1 b=N6 r=E8"}},
      // Both: outgoing first, then incoming.
      {3, {"KNOWS"}, Direction::Both, {"a=N3 b=N4 r=E5", "a=N3 b=N2 r=E4"}},
      // A self-loop is one row, also for Both.
      {5, {}, Direction::Both, {"a=N5 b=N5 r=E7"}},
      {5, {}, Direction::Incoming, {"a=N5 b=N5 r=E7"}},
      {10, {}, Direction::Both, {}},
  };
  for (const Case& c : cases) {
    auto op = expand(node_rows({{{"a", c.source}}}), c.types, c.dir);
    EXPECT_EQ(run_rows(*op, g.store), c.rows) << "from " << c.source;
  }
}

TEST(ExpandTest, IncomingEdgeRefKeepsTheRelationshipsOwnEnds) {
  OpsGraph g;
  auto op = expand(node_rows({{{"a", 1}}}), {"LIKES"}, Direction::Incoming);
  auto r = testing_ops::RowPuller(*op, g.store).next();
  ASSERT_TRUE(r && *r);
  const EdgeRef* ref = (*r)->get("r")->as_edge_ref();
  ASSERT_NE(ref, nullptr);
  // The row goes from a = N1 to b = N4, against the relationship's direction. The reference still
  // names N4 as the source, since walking it backwards does not turn it round.
  EXPECT_EQ(ref->source, NodeId(4));
  EXPECT_EQ(ref->target, NodeId(1));
  EXPECT_EQ(ref->type.view(), "LIKES");
}

TEST(ExpandTest, TargetTests) {
  OpsGraph g;
  auto labelled = expand(node_rows({{{"a", 1}}}), {}, Direction::Outgoing);
  // A far end carrying any one of the labels passes.
  labelled->set_target_labels({"B", "Nope"});
  EXPECT_EQ(run_rows(*labelled, g.store), Rows{"a=N1 b=N3 r=E3"});
  auto either = expand(node_rows({{{"a", 1}}}), {}, Direction::Outgoing);
  either->set_target_labels({"A", "B"});
  EXPECT_EQ(run_rows(*either, g.store), (Rows{"a=N1 b=N2 r=E2", "a=N1 b=N2 r=E1", "a=N1 b=N3 r=E3"}));
  auto unknown_label = expand(node_rows({{{"a", 1}}}), {}, Direction::Outgoing);
  // A label the graph does not know leaves no possible target; it is not the same as setting no
  // labels.
  unknown_label->set_target_labels({"Nope"});
  EXPECT_EQ(run_rows(*unknown_label, g.store), Rows{});

  auto props = expand(node_rows({{{"a", 1}}}), {}, Direction::Outgoing);
  props->with_target_props({{"v", PropertyValue::integer(3)}});
  EXPECT_EQ(run_rows(*props, g.store), Rows{"a=N1 b=N3 r=E3"});
  auto float_prop = expand(node_rows({{{"a", 1}}}), {}, Direction::Outgoing);
  // Property tests compare type and value: node 3 holds the integer 3, which the float 3.0 does
  // not match.
  float_prop->with_target_props({{"v", PropertyValue::floating(3.0)}});
  EXPECT_EQ(run_rows(*float_prop, g.store), Rows{});

  auto candidates = expand(node_rows({{{"a", 1}}}), {}, Direction::Outgoing);
  // The set narrows what the expansion finds and adds nothing to it: node 9 is allowed, but no
  // relationship leads there from node 1.
  candidates->set_target_candidates(graph::NodeIdSet{NodeId(3), NodeId(9)});
  EXPECT_EQ(run_rows(*candidates, g.store), Rows{"a=N1 b=N3 r=E3"});
  auto no_candidates = expand(node_rows({{{"a", 1}}}), {}, Direction::Outgoing);
  // An empty set allows no target at all, unlike an operator that was given no set.
  no_candidates->set_target_candidates(graph::NodeIdSet{});
  EXPECT_EQ(run_rows(*no_candidates, g.store), Rows{});
}

TEST(ExpandTest, BoundTargetPinsAndNullMatchesNothing) {
  OpsGraph g;
  struct Case {
    std::optional<int> bound;  // nullopt: bound to null
    // When false, the input row has no "b" at all, and `bound` is ignored. The expansion is then
    // free, whereas a "b" bound to null matches nothing.
    bool bind;
    Rows rows;
  };
  const std::vector<Case> cases = {
      {2, true, {"a=N1 b=N2 r=E2", "a=N1 b=N2 r=E1"}},
      {9, true, {}},
      {std::nullopt, true, {}},  // an optional match that found nothing
      {0, false, {"a=N1 b=N2 r=E2", "a=N1 b=N2 r=E1", "a=N1 b=N3 r=E3"}},
  };
  for (const Case& c : cases) {
    auto input = c.bind ? node_rows({{{"a", 1}, {"b", c.bound}}}) : node_rows({{{"a", 1}}});
    auto op = expand(std::move(input), {}, Direction::Outgoing);
    op->with_target_bound_var("b");
    EXPECT_EQ(run_rows(*op, g.store), c.rows);
  }
}

TEST(ExpandTest, RelationshipUniquenessWithinAPath) {
  graph::GraphStore store;
  const NodeId x = store.create_node_with_labels({});
  const NodeId y = store.create_node_with_labels({});
  // The one relationship in the store, so the second undirected hop from y can only go back over
  // it to x.
  ASSERT_TRUE(store.create_edge(x, y, "R"));
  for (bool track : {true, false}) {
    auto first = std::make_unique<ExpandOperator>(node_rows({{{"a", 1}}}), "a", "b", std::nullopt,
                                                  std::vector<std::string>{}, Direction::Both);
    // Both hops need tracking: the second can refuse a relationship only if the first has recorded
    // it in the row. Without tracking, the walk returns to its start and c is N1 again.
    first->set_track_edges(track, true);
    ExpandOperator second(std::move(first), "b", "c", std::nullopt, {}, Direction::Both);
    second.set_track_edges(track, false);
    EXPECT_EQ(run_rows(second, store), track ? Rows{} : Rows{"a=N1 b=N2 c=N1"});
  }
}

TEST(ExpandTest, NamedPathGrowsHopByHop) {
  OpsGraph g;
  auto first = std::make_unique<ExpandOperator>(node_rows({{{"a", 2}}}), "a", "b", std::nullopt,
                                                std::vector<std::string>{"KNOWS"}, Direction::Outgoing);
  first->set_path_var("p").set_track_edges(true, true);
  ExpandOperator second(std::move(first), "b", "c", std::nullopt, {"KNOWS"}, Direction::Outgoing);
  second.set_path_var("p").set_track_edges(true, false);
  auto r = testing_ops::RowPuller(second, g.store).next();
  ASSERT_TRUE(r && *r);
  // P(2,3,4|4,5) lists the nodes and then the relationships. `p` stands before `c` because the
  // first hop binds it, and the second hop extends it in its place.
  EXPECT_EQ(testing_ops::show(**r), "a=N2 b=N3 p=P(2,3,4|4,5) c=N4");
  // Neither hop has a relationship variable, so the ids have to be carried along by the row
  // itself.
  EXPECT_EQ((*r)->matched_edges, (std::vector<std::uint64_t>{4, 5}));
}

TEST(ExpandTest, SourceErrorsAndNulls) {
  OpsGraph g;
  // A variable the row does not have is an error, while one that is bound to null just gives no
  // rows.
  auto unbound = expand(node_rows({{{"x", 1}}}), {}, Direction::Outgoing);
  EXPECT_EQ(run_rows(*unbound, g.store), Rows{"error: Variable not found: a"});
  // A source that is not a node matches nothing, as a null one does.
  auto integer = expand(testing_ops::value_rows({{{"a", testing_ops::ival(1)}}}), {}, Direction::Outgoing);
  EXPECT_EQ(run_rows(*integer, g.store), Rows{});
  // The null row is passed over, and the row after it is still expanded.
  auto null = expand(node_rows({{{"a", std::nullopt}}, {{"a", 3}}}), {"KNOWS"}, Direction::Outgoing);
  EXPECT_EQ(run_rows(*null, g.store), Rows{"a=N3 b=N4 r=E5"});
}

// Node rows with an error in their midst: a=1, a=3, the error, a=8.
class NodesWithError : public testing_ops::RowSource {
 protected:
  testing_ops::RecordResult row(ExecContext&, std::size_t at) const override {
    // The source does not stop here: the next index gives another row, so a test can see whether
    // the operator goes on after an error.
    if (at == 2) return std::unexpected(ExecutionError::runtime("boom"));
    if (at > 3) return std::optional<Record>();
    Record r;
    r.bind("a", Value::node_ref(NodeId(at == 0 ? 1 : at == 1 ? 3 : 8)));
    return std::optional<Record>(std::move(r));
  }
  Schema output_schema() const override { return Schema({Name("a")}); }
};

TEST(ExpandTest, InputErrorsComeInTheirPlace) {
  OpsGraph g;
  auto op = expand(std::make_unique<NodesWithError>(), {"KNOWS"}, Direction::Outgoing);
  testing_ops::RowPuller rows(*op, g.store);
  Rows out;
  // The bound keeps the test from looping forever should the end never be reported.
  for (int i = 0; i < 10; ++i) {
    RecordResult r = rows.next();
    if (!r) {
      out.push_back("error: " + r.error().to_string());
      // An error takes up one pull and does not end the stream; the row for a = 8 must still
      // follow.
      continue;
    }
    if (!*r) break;
    out.push_back(testing_ops::show(**r));
  }
  EXPECT_EQ(out, (Rows{"a=N1 b=N2 r=E2", "a=N1 b=N2 r=E1", "a=N3 b=N4 r=E5", "error: Runtime error: boom",
                       "a=N8 b=N9 r=E11"}));
  // A new puller starts again from the first row. The batch has room for everything, so it meets
  // the error after three rows, and those three are not handed out.
  auto b = testing_ops::RowPuller(*op, g.store).next_batch(10);
  ASSERT_FALSE(b);  // a batch meeting the error returns only the error
  EXPECT_EQ(b.error().to_string(), "Runtime error: boom");
}

TEST(ExpandTest, BatchesSplitAndJoinInputRows) {
  graph::GraphStore store;
  const NodeId hub = store.create_node_with_labels({});
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(store.create_edge(hub, store.create_node_with_labels({}), "R"));
  const NodeId other = store.create_node_with_labels({});
  ASSERT_TRUE(store.create_edge(other, hub, "R"));
  // The hub was created first and has id 1. Its five relationships and the single one of `other`
  // make six rows. In batches of two, the third batch joins the hub's last row with the first of
  // the next input row.
  auto op = expand(node_rows({{{"a", 1}}, {{"a", static_cast<int>(other.value)}}}), {}, Direction::Outgoing);
  std::vector<std::size_t> sizes;
  testing_ops::RowPuller rows(*op, store);
  while (true) {
    auto b = rows.next_batch(2);
    ASSERT_TRUE(b);
    if (!*b) break;
    // Batches from an operator carry no column names; the executor tests expect those from the
    // plan.
    EXPECT_TRUE((*b)->columns.empty());
    sizes.push_back((*b)->records.size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 2}));
  EXPECT_EQ(run_batches(*op, store, 4).size(), 6u);
}

TEST(ExpandTest, OverAScanAndDescribe) {
  OpsGraph g;
  ExpandOperator op(std::make_unique<NodeScanOperator>("a", std::vector<graph::Label>{"B"}), "a", "b", std::nullopt,
                    {"KNOWS"}, Direction::Outgoing);
  EXPECT_EQ(run_rows(op, g.store), (Rows{"a=N3 b=N4", "a=N5 b=N5"}));
  // A scanned node may give no row or several, so a limit on the output cannot be handed down to
  // the scan; the operator declines it.
  EXPECT_FALSE(op.try_push_limit(1));
  EXPECT_EQ(op.children_mut().size(), 1u);
  // Builds an operator just to read its description; it is never pulled, so its input can be
  // empty.
  auto text = [](std::vector<std::string> types, Direction d) {
    return ExpandOperator(std::make_unique<testing_ops::FixedRows>(std::vector<Record>{}), "a", "b", std::nullopt,
                          std::move(types), d)
        .describe()
        .details;
  };
  EXPECT_EQ(text({"KNOWS", "LIKES"}, Direction::Outgoing), "(a)-[:KNOWS|LIKES]->(b)");
  EXPECT_EQ(text({"T"}, Direction::Incoming), "(a)<-[:T]-(b)");
  EXPECT_EQ(text({}, Direction::Both), "(a)--[:*]--(b)");
  EXPECT_EQ(op.describe().format(), "Expand ((a)-[:KNOWS]->(b))\n+- NodeScan (var=a, labels=[\"B\"])\n");
}

TEST(ExpandIntoTest, ClosesAPatternBetweenBoundEnds) {
  OpsGraph g;
  // Takes a single optional type, where ExpandOperator takes a list; nullopt accepts any type.
  auto into = [&](std::optional<std::string> type, OperatorPtr input) {
    return std::make_unique<ExpandIntoOperator>(std::move(input), "a", "b", std::move(type), "r");
  };
  struct Case {
    std::optional<std::string> type;
    // Direction matters: the relationships that join 1 and 2 run from 1 to 2, so a = 2, b = 1
    // finds nothing. An unbound end is an error that names the variable, while a null end just
    // drops the row.
    std::vector<std::vector<std::pair<std::string, std::optional<int>>>> rows;
    Rows out;
  };
  const std::vector<Case> cases = {
      // Two parallel relationships: the row passes once, with the first found.
      {"KNOWS", {{{"a", 1}, {"b", 2}}}, {"a=N1 b=N2 r=E2"}},
      {"KNOWS", {{{"a", 2}, {"b", 1}}}, {}},
      {std::nullopt, {{{"a", 1}, {"b", 3}}}, {"a=N1 b=N3 r=E3"}},
      {"KNOWS", {{{"a", 1}, {"b", 3}}}, {}},
      {"NOPE", {{{"a", 1}, {"b", 2}}}, {}},
      {"KNOWS", {{{"a", 5}, {"b", 5}}}, {"a=N5 b=N5 r=E7"}},
      // Ends left null by an optional match drop the row.
      {"KNOWS", {{{"a", std::nullopt}, {"b", 2}}, {{"a", 1}, {"b", std::nullopt}}, {{"a", 2}, {"b", 3}}},
       {"a=N2 b=N3 r=E4"}},
      {"KNOWS", {{{"x", 1}, {"b", 2}}}, {"error: Variable not found: a"}},
      {"KNOWS", {{{"a", 1}}}, {"error: Variable not found: b"}},
  };
  for (const Case& c : cases) {
    auto op = into(c.type, node_rows(c.rows));
    EXPECT_EQ(run_rows(*op, g.store), c.out);
  }
  auto op = into("KNOWS", node_rows({{{"a", 1}, {"b", 2}}, {{"a", 2}, {"b", 3}}}));
  // A batch size of one checks that the operator resumes at the next input row between batches.
  EXPECT_EQ(run_batches(*op, g.store, 1), (Rows{"a=N1 b=N2 r=E2", "a=N2 b=N3 r=E4"}));
  // Without a relationship variable the input rows pass as they are.
  ExpandIntoOperator bare(node_rows({{{"a", 1}, {"b", 2}}, {{"a", 2}, {"b", 1}}, {{"a", 2}, {"b", 3}}}), "a", "b", "KNOWS",
                          std::nullopt);
  // The middle row is dropped, as no KNOWS relationship runs from 2 to 1, and no "r" is added to
  // the other two.
  EXPECT_EQ(run_rows(bare, g.store), (Rows{"a=N1 b=N2", "a=N2 b=N3"}));
  // The ends are named "c" and "a" here to show that the description follows the operator's own
  // variables; without a type it prints "*".
  ExpandIntoOperator text(std::make_unique<testing_ops::FixedRows>(std::vector<Record>{}), "c", "a", "T", std::nullopt);
  EXPECT_EQ(text.describe().format(), "ExpandInto ((c)--[:T]-->(a))\n+- FixedRows\n");
  ExpandIntoOperator any(std::make_unique<testing_ops::FixedRows>(std::vector<Record>{}), "c", "a", std::nullopt,
                         std::nullopt);
  EXPECT_EQ(any.describe().details, "(c)--[:*]-->(a)");
}

}  // namespace
}  // namespace tavrisk::executor
