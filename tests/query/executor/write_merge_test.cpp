// MergeOperator, MatchMergeEdgeOperator, RemovePropertyOperator and
// ForeachOperator over hand-built inputs: what a read-only run gets, what a
// writing run does, and how they describe themselves. Whole statements are
// in tests/corpus/merge.cases.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "graph/store.h"
#include "query/executor/write/foreach.h"
#include "query/executor/write/match_merge_edge.h"
#include "query/executor/write/merge.h"
#include "query/executor/write/remove_property.h"
#include "query/parser/query_builder.h"
#include "test_operators.h"

namespace tavrisk::executor {
namespace {

using graph::NodeId;
using graph::PropertyValue;
using testing_ops::FixedRows;

// ADD_FAILURE is used because the ASSERT macros return without a value and so cannot stand in a
// function that returns one. A text that does not parse marks the test failed and yields an empty
// clause.
query::MergeClause merge_clause(const std::string& text) {
  auto q = query::parser::parse_query(text);
  if (!q || !q->merge_clause) {
    ADD_FAILURE() << "cannot parse " << text;
    return {};
  }
  return *q->merge_clause;
}

// Two P nodes {k: 1}, {k: 2}; the input rows bind a and b to them.
struct Fixture {
  GraphStore store;
  NodeId a;
  NodeId b;
  Fixture() {
    a = store.create_node_with_labels({"P"});
    b = store.create_node_with_labels({"P"});
    (void)store.set_node_property("t", a, "k", PropertyValue::integer(1));
    (void)store.set_node_property("t", b, "k", PropertyValue::integer(2));
  }
  // Each call builds a new one-row source, so every operator owns its input and pulling one does
  // not use up the rows of another.
  OperatorPtr rows() const {
    Record row;
    row.bind("a", Value::node_ref(a));
    row.bind("b", Value::node_ref(b));
    return std::make_unique<FixedRows>(std::vector<Record>{row});
  }
  // The pattern and both action lists come from one parsed clause. A text without ON CREATE or ON
  // MATCH leaves the matching list with nothing to set.
  OperatorPtr merge(const std::string& text) const {
    const query::MergeClause clause = merge_clause(text);
    return std::make_unique<MergeOperator>(
        rows(), MergePattern::of(clause.pattern),
        SetItems::of_merge_action(clause.on_create, clause.on_create_entities, clause.on_create_labels),
        SetItems::of_merge_action(clause.on_match, clause.on_match_entities, clause.on_match_labels));
  }
  // Both ends are variables the input row already binds, so the relationship r of type R from a to
  // b is all there is to create.
  OperatorPtr merge_edge() const {
    MergeEdgeSpec edge;
    edge.type = "R";
    edge.variable = "r";
    std::vector<MergePattern> relationships;
    relationships.push_back(MergePattern::relationship("a", "b", edge));
    return std::make_unique<MatchMergeEdgeOperator>(rows(), std::move(relationships), SetItems(), SetItems());
  }
  // The list has two elements, so one input row creates two N nodes, with v = 1 and v = 2. The
  // SET, REMOVE and DELETE parts are passed empty. A failed parse returns nullptr, which the
  // read-only test checks before it pulls.
  OperatorPtr foreach_create() const {
    auto q = query::parser::parse_query("FOREACH (x IN [1, 2] | CREATE (:N {v: x}))");
    if (!q || !q->foreach_clause) return nullptr;
    std::vector<query::Pattern> creates;
    for (const auto& c : q->foreach_clause->create_clauses) creates.push_back(c.pattern);
    return std::make_unique<ForeachOperator>(rows(), "x", q->foreach_clause->list, SetItems(),
                                             RemoveItems({}, {}), std::vector<DeleteItems>{}, std::move(creates));
  }
  // One input row carries two removals, k of a and k of b.
  OperatorPtr remove() const {
    return std::make_unique<RemovePropertyOperator>(rows(), std::vector<PropertyRemoval>{{"a", "k"}, {"b", "k"}});
  }
};

TEST(WriteMerge, ReadOnlyRunsAreRefusedOrPassRowsThrough) {
  Fixture f;
  // Taken before any operator runs, so the check at the end shows that neither a refused statement
  // nor a passed-through row added a node.
  const std::uint64_t nodes = f.store.node_count();
  struct Case {
    OperatorPtr op;
    const char* refusal;  // nullptr: the rows pass through
  };
  Case cases[] = {
      {f.merge("MERGE (a)-[:R]->(c:Q)"), "Runtime error: MERGE writes and cannot run in a read-only statement"},
      {f.merge_edge(), "Runtime error: MERGE writes and cannot run in a read-only statement"},
      {f.foreach_create(), "Runtime error: FOREACH writes and cannot run in a read-only statement"},
      {f.remove(), nullptr},
  };
  for (Case& c : cases) {
    ASSERT_NE(c.op, nullptr);
    // No third argument here means a run without write access; the writing test below passes "t"
    // instead.
    auto batch = testing_ops::RowPuller(*c.op, f.store).next_batch(10);
    if (c.refusal) {
      ASSERT_FALSE(batch.has_value());
      EXPECT_EQ(batch.error().to_string(), c.refusal);
    } else {
      ASSERT_TRUE(batch && *batch);
      EXPECT_EQ((*batch)->records.size(), 1u);
    }
  }
  EXPECT_EQ(f.store.node_count(), nodes);
  EXPECT_EQ(f.store.edge_count(), 0u);
  // The removal handed its row up without an error, so only the store can show that it left k in
  // place.
  EXPECT_TRUE(f.store.get_node(f.a)->get_property("k").has_value());
}

// The four operators share one store and each is pulled once, so a later one sees what the earlier
// ones wrote.
TEST(WriteMerge, WritingRunsWriteAndHandTheRowsUp) {
  Fixture f;
  auto merge = f.merge("MERGE (a)-[:R]->(c:Q) ON CREATE SET c.from = a.k");
  auto edge = f.merge_edge();
  auto foreach = f.foreach_create();
  auto remove = f.remove();
  // The order matters: the MERGE copies a.k into c.from, so it has to run before the removal
  // deletes k.
  for (PhysicalOperator* op : {merge.get(), edge.get(), foreach.get(), remove.get()}) {
    auto batch = testing_ops::RowPuller(*op, f.store, "t").next_batch(10);
    ASSERT_TRUE(batch && *batch) << (batch ? "end" : batch.error().to_string());
    // The FOREACH creates two nodes for its row but still hands up one row: its loop does not
    // multiply the rows.
    EXPECT_EQ((*batch)->records.size(), 1u);
  }
  // One Q node from the MERGE, two N nodes from the FOREACH.
  EXPECT_EQ(f.store.node_count(), 5u);
  // This is an ASSERT because the next check indexes the first element, which an empty result
  // would not have.
  ASSERT_EQ(f.store.get_nodes_by_label("Q").size(), 1u);
  EXPECT_EQ(f.store.get_nodes_by_label("Q")[0]->get_property("from"), PropertyValue::integer(1));
  // The first MERGE also makes an R relationship, but it ends at the new Q node. One from a to b
  // can only come from merge_edge.
  EXPECT_TRUE(f.store.edge_between(f.a, f.b, "R").has_value());
  EXPECT_FALSE(f.store.get_node(f.a)->get_property("k").has_value());
  EXPECT_FALSE(f.store.get_node(f.b)->get_property("k").has_value());
}

TEST(WriteMerge, Descriptions) {
  Fixture f;
  // The input is printed as a child line below the removal. The other three operators print a
  // single line without their input, although they are built over the same kind of rows.
  EXPECT_EQ(f.remove()->describe().format(), "RemoveProperty (a.k, b.k)\n+- FixedRows\n");
  EXPECT_EQ(f.merge("MERGE (a)-[:R]->(c:Q)")->describe().format(), "Unknown\n");
  EXPECT_EQ(f.merge_edge()->describe().format(), "Unknown\n");
  EXPECT_EQ(f.foreach_create()->describe().format(), "Unknown\n");
}

}  // namespace
}  // namespace tavrisk::executor
