/*
 * Runs the node scan, the lookup by id list and the property index scan on their own against small
 * in-memory stores, and checks which rows come out and in what order. The helpers run_rows and
 * run_batches take an operator through a whole run, while a RowPuller holds the position of one
 * run, so a test can change the store between two pulls. A new puller over the same operator
 * starts a new run. Rows are compared as text such as "n=N3", and the stores number their nodes
 * from 1 in order of creation, which the expected lists rely on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <limits>

#include "index/manager.h"
#include "ops_fixture.h"
#include "query/executor/scan/index_scan.h"
#include "query/executor/scan/node_by_id.h"
#include "query/executor/scan/node_scan.h"

namespace tavrisk::executor {
namespace {

using query::BinaryOp;
using testing_ops::run_rows;
using testing_ops::run_batches;
using testing_ops::OpsGraph;

TEST(NodeScanTest, RowsByLabels) {
  OpsGraph g;
  struct Case {
    std::vector<graph::Label> labels;
    std::vector<std::string> rows;
  };
  // In this graph nodes 1 to 3 carry A, nodes 3 to 5 carry B, and there are ten nodes in all. An
  // unknown label adds no rows, whereas an empty label list means no filter at all.
  const std::vector<Case> cases = {
      {{"A"}, {"n=N1", "n=N2", "n=N3"}},
      {{"B", "A"}, {"n=N1", "n=N2", "n=N3", "n=N4", "n=N5"}},  // union, node 3 once, ascending
      {{"Nope"}, {}},
      {{"Nope", "B"}, {"n=N3", "n=N4", "n=N5"}},
      {{}, {"n=N1", "n=N2", "n=N3", "n=N4", "n=N5", "n=N6", "n=N7", "n=N8", "n=N9", "n=N10"}},
  };
  for (const Case& c : cases) {
    NodeScanOperator scan("n", c.labels);
    EXPECT_EQ(run_rows(scan, g.store), c.rows);
    // Batches of two leave a short last batch for the lists of odd length.
    EXPECT_EQ(run_batches(scan, g.store, 2), c.rows) << "a second run, in batches";
  }
}

// The delete has to show both in a scan of all nodes and in a scan of one label's members.
TEST(NodeScanTest, DeletedNodesAreNotScanned) {
  OpsGraph g;
  ASSERT_TRUE(g.store.delete_node("t", NodeId(2)));
  NodeScanOperator all("n", {});
  EXPECT_EQ(run_rows(all, g.store).size(), 9u);
  NodeScanOperator a("n", {"A"});
  EXPECT_EQ(run_rows(a, g.store), (std::vector<std::string>{"n=N1", "n=N3"}));
}

TEST(NodeScanTest, PushedLimitCapsRowsOverAllPulls) {
  OpsGraph g;
  NodeScanOperator scan("n", {"A", "B"});
  // Pushed limits only tighten: 10, then 3, then 10 again leaves 3. A push that changes nothing is
  // still accepted with true.
  EXPECT_TRUE(scan.try_push_limit(10));
  EXPECT_TRUE(scan.try_push_limit(3));
  EXPECT_TRUE(scan.try_push_limit(10));
  EXPECT_EQ(scan.limit(), 3u);
  // With a limit of 3, batches of two give 2 rows and then 1. A cap counted per batch would let
  // all five nodes through.
  auto first = run_batches(scan, g.store, 2);
  EXPECT_EQ(first.size(), 3u);
  EXPECT_EQ(run_rows(scan, g.store), first);  // same ids, same order, in a second run

  NodeScanOperator all("n", {});
  // The cap also holds without labels, where the lowest ids come first.
  all.try_push_limit(2);
  EXPECT_EQ(run_rows(all, g.store), (std::vector<std::string>{"n=N1", "n=N2"}));
}

TEST(NodeScanTest, LargeBatchesAreBuiltInParallelInOrder) {
  graph::GraphStore store;
  for (int i = 0; i < 3000; ++i) store.create_node_with_labels({"L"});
  // Two separate operators read the same store: the one pulled row by row gives the order that the
  // batches must match.
  NodeScanOperator batched_scan("n", {"L"});
  NodeScanOperator single_scan("n", {"L"});
  testing_ops::RowPuller batched(batched_scan, store);
  testing_ops::RowPuller single(single_scan, store);
  auto batch = batched.next_batch(1500);
  // A pull has two layers: the outer one is empty on an error, the inner one at the end of the
  // run. Both must be checked before the double dereference below.
  ASSERT_TRUE(batch && *batch);
  ASSERT_EQ((*batch)->records.size(), 1500u);
  for (const Record& r : (*batch)->records) {
    auto one = single.next();
    ASSERT_TRUE(one && *one);
    EXPECT_EQ(testing_ops::show(r), testing_ops::show(**one));
  }
  // Asks for more than is left: 3000 - 1500 = 1500 rows come back as a short batch, not as an
  // error.
  auto rest = batched.next_batch(5000);
  ASSERT_TRUE(rest && *rest);
  EXPECT_EQ((*rest)->records.size(), 1500u);
  EXPECT_EQ(testing_ops::show((*rest)->records.back()), "n=N3000");
}

TEST(NodeScanTest, BatchesSpanningChunksMatchSinglePulls) {
  graph::GraphStore store;
  // The extra 100 nodes mean that a batch of n rows cannot fit in three chunks and has to end in a
  // partly filled one.
  const std::size_t n = 3 * kChunkCapacity + 100;
  for (std::size_t i = 0; i < n; ++i) store.create_node_with_labels({"L"});
  NodeScanOperator batched_scan("n", {"L"});
  NodeScanOperator single_scan("n", {"L"});
  testing_ops::RowPuller batched(batched_scan, store);
  testing_ops::RowPuller single(single_scan, store);
  auto batch = batched.next_batch(n);
  ASSERT_TRUE(batch && *batch);
  ASSERT_EQ((*batch)->records.size(), n);
  for (const Record& r : (*batch)->records) {
    auto one = single.next();
    ASSERT_TRUE(one && *one);
    // ASSERT stops at the first row that differs, since one shifted row would make all later ones
    // differ too.
    ASSERT_EQ(testing_ops::show(r), testing_ops::show(**one));
  }
}

// The ids are those of the first pull: members added, removed or deleted
// between pulls (by the statement the scan runs in) change nothing. A new
// run reads the members as they are then.
TEST(NodeScanTest, KeepsTheMembersOfItsFirstPull) {
  struct Case {
    std::vector<graph::Label> labels;
    std::optional<std::size_t> limit;
  };
  const std::vector<Case> cases = {{{"L"}, std::nullopt}, {{"L", "M"}, std::nullopt}, {{"L", "M"}, 100}, {{}, std::nullopt}};
  for (const Case& c : cases) {
    graph::GraphStore store;
    std::vector<std::string> expect;
    for (int i = 1; i <= 5000; ++i) {
      store.create_node_with_labels({i % 7 == 0 ? "M" : "L"});
      // Under a limit, the first members met label by label: L's first.
      const bool only_l = c.limit || c.labels.size() == 1;
      // Nodes 7, 14, 21 and so on carry M, the others L. With the limit of 100 the L members fill
      // the quota before M is reached: ids 1 to 116 less their 16 multiples of 7 make exactly 100,
      // so the last expected row is 116.
      if ((!only_l || i % 7 != 0) && expect.size() < c.limit.value_or(5000)) {
        expect.push_back("n=N" + std::to_string(i));
      }
    }
    NodeScanOperator scan("n", c.labels);
    if (c.limit) scan.try_push_limit(*c.limit);
    testing_ops::RowPuller rows(scan, store);
    // Ten rows are enough to fix the ids of the whole run; the rest are pulled after the changes
    // below.
    auto first = rows.next_batch(10);
    ASSERT_TRUE(first && *first);
    std::vector<std::string> got;
    for (const Record& r : (*first)->records) got.push_back(testing_ops::show(r));
    // These nodes carry both labels, so a run that read the members again would pick them up in
    // each case that has no limit.
    for (int i = 0; i < 3000; ++i) store.create_node_with_labels({"L", "M"});
    // Nodes 4000 and 4500 both carry L at the first pull, so the cases without a limit still
    // expect them after the label is removed and the node is deleted. Node 14 starts with M alone
    // and must stay out of the scan for L although it gains that label.
    ASSERT_TRUE(store.remove_label_from_node(NodeId(4000), "L"));
    ASSERT_TRUE(store.delete_node("t", NodeId(4500)));
    ASSERT_TRUE(store.add_label_to_node("t", NodeId(14), "L"));
    // This continues the run that gave the first ten rows, so its rows are appended to them.
    for (const std::string& row : run_batches(rows, 700)) got.push_back(row);
    EXPECT_EQ(got, expect) << c.labels.size();
    NodeScanOperator fresh("n", c.labels);
    if (c.limit) fresh.try_push_limit(*c.limit);
    // An operator that has already run must give the same rows as one that never has: the fixed
    // ids belong to the run, not to the operator.
    EXPECT_EQ(run_batches(scan, store, 4096), run_batches(fresh, store, 4096)) << "a new run";
  }
}

TEST(NodeScanTest, Describe) {
  EXPECT_EQ(NodeScanOperator("n", {}).describe().format(), "NodeScan (var=n, all labels)\n");
  // A quote inside a label is escaped in the description, so the end of each name stays clear.
  EXPECT_EQ(NodeScanOperator("n", {"A", "B\"x"}).describe().format(), "NodeScan (var=n, labels=[\"A\", \"B\\\"x\"])\n");
}

TEST(NodeByIdTest, ListOrderLabelsAndMissingIds) {
  OpsGraph g;
  ASSERT_TRUE(g.store.delete_node("t", NodeId(9)));
  // Rows follow the list and not the ids: 5 is listed twice and comes twice, and 1 comes last.
  // Node 9 is deleted and 99 is beyond the ten nodes; both are passed over without an error.
  NodeByIdOperator byid({NodeId(5), NodeId(5), NodeId(9), NodeId(99), NodeId(1)}, "n", {});
  EXPECT_EQ(run_rows(byid, g.store), (std::vector<std::string>{"n=N5", "n=N5", "n=N1"}));
  // A node carrying any one of the labels passes.
  NodeByIdOperator labelled({NodeId(1), NodeId(3), NodeId(4), NodeId(6)}, "n", {"B", "Nope"});
  EXPECT_EQ(run_rows(labelled, g.store), (std::vector<std::string>{"n=N3", "n=N4"}));
  testing_ops::RowPuller again(labelled, g.store);
  auto b = again.next_batch(10);
  ASSERT_TRUE(b && *b);
  // Two of the four listed nodes pass the label check, so the batch holds 2 rows although it had
  // room for 10.
  EXPECT_EQ((*b)->records.size(), 2u);
  // The description gives the ids as listed, including those the labels will drop, and does not
  // mention the labels.
  EXPECT_EQ(labelled.describe().format(), "NodeById (var=n, ids=[1, 3, 4, 6])\n");
  // Node 3 carries both labels but gives one row, because it is listed once; node 6 carries
  // neither.
  NodeByIdOperator either({NodeId(1), NodeId(3), NodeId(4), NodeId(6)}, "n", {"A", "B"});
  EXPECT_EQ(run_rows(either, g.store), (std::vector<std::string>{"n=N1", "n=N3", "n=N4"}));
}

// An index on (L, v) over nodes holding values of many kinds.
struct IndexedGraph {
  graph::GraphStore store;
  // This registry is separate from the store's own indexes, so a scan finds it only after
  // with_index_registry. The nodes get the label but never the property v, which means that rows
  // can come only from the index entries.
  std::shared_ptr<index::IndexManager> registry = std::make_shared<index::IndexManager>();

  IndexedGraph() {
    registry->create_index("L", "v");
    // A value's place in this list is its node id, as the numbers at the side show. Append new
    // values at the end: one put in the middle would shift the ids that the tests below expect.
    const std::vector<PropertyValue> values = {
        PropertyValue::integer(5),                                  // 1
        PropertyValue::floating(10.0),                              // 2
        PropertyValue::integer(10),                                 // 3
        PropertyValue::integer(11),                                 // 4
        PropertyValue::floating(10.5),                              // 5
        PropertyValue::string("abc"),                               // 6
        PropertyValue::string("TRUE"),                              // 7
        PropertyValue::boolean(true),                               // 8
        PropertyValue::datetime(10),                                // 9
        PropertyValue::null(),                                      // 10
        PropertyValue::array({PropertyValue::integer(1)}),          // 11
        PropertyValue::floating(std::nan("")),                      // 12
        PropertyValue::floating(-0.0),                              // 13
        PropertyValue::integer(0),                                  // 14
        PropertyValue::string("b"),                                 // 15
        PropertyValue::datetime(20),                                // 16
    };
    for (const PropertyValue& v : values) {
      const NodeId id = store.create_node_with_labels({"L"});
      registry->index_insert("L", "v", v, id);
    }
  }

  // Builds a new operator for each call, so no run can influence the next.
  std::vector<std::string> scan(BinaryOp op, PropertyValue value) {
    IndexScanOperator s("n", "L", "v", op, std::move(value));
    s.with_index_registry(registry);
    return run_rows(s, store);
  }
};

// Keeps the order given, so the expected lists check the order of the rows as well as their set.
std::vector<std::string> ids(std::initializer_list<int> list) {
  std::vector<std::string> out;
  for (int i : list) out.push_back("n=N" + std::to_string(i));
  return out;
}

// Numbers come in ascending order, with the integer before the float when they are equal, and
// date-times follow the numbers: Ge 10 gives 10, 10.0, 10.5, 11 and then the two date-times.
TEST(IndexScanTest, RowsAreThoseTheFilterComparisonKeeps) {
  IndexedGraph g;
  // Equality across kinds depends on the literal. Integer 10 also finds the date-time of 10 ms,
  // but 10.0 does not. Boolean true finds the string "TRUE", while the string "true" finds the
  // boolean and not that string.
  struct Case {
    BinaryOp op;
    PropertyValue value;
    std::vector<std::string> rows;
  };
  // Ranges are narrower than equality: Le true leaves out the string "TRUE", and Gt on a date-time
  // keeps integer 11 but not the float 10.5. Strings compare with capitals first, so "TRUE" comes
  // before "abc". Null, NaN and array bounds give no rows, and neither do Ne and Add, which the
  // index does not serve.
  const std::vector<Case> cases = {
      // Equality as the filter's: 10 = 10.0, an integer equals the date-time of its milliseconds.
      {BinaryOp::Eq, PropertyValue::integer(10), ids({3, 2, 9})},
      {BinaryOp::Eq, PropertyValue::floating(10.0), ids({3, 2})},
      {BinaryOp::Eq, PropertyValue::integer(0), ids({14, 13})},
      {BinaryOp::Eq, PropertyValue::string("true"), ids({8})},
      {BinaryOp::Eq, PropertyValue::boolean(true), ids({8, 7})},
      {BinaryOp::Eq, PropertyValue::string("abc"), ids({6})},
      {BinaryOp::Eq, PropertyValue::null(), {}},
      {BinaryOp::Eq, PropertyValue::floating(std::nan("")), {}},
      {BinaryOp::Eq, PropertyValue::array({PropertyValue::integer(1)}), ids({11})},
      // Ranges: only numbers (and date-times for an integer literal), compared numerically.
      {BinaryOp::Gt, PropertyValue::integer(10), ids({5, 4, 16})},
      {BinaryOp::Ge, PropertyValue::integer(10), ids({3, 2, 5, 4, 9, 16})},
      {BinaryOp::Gt, PropertyValue::floating(10.0), ids({5, 4})},
      {BinaryOp::Ge, PropertyValue::floating(10.0), ids({3, 2, 5, 4})},
      {BinaryOp::Lt, PropertyValue::integer(10), ids({14, 13, 1})},
      {BinaryOp::Le, PropertyValue::floating(10.0), ids({14, 13, 1, 3, 2})},
      {BinaryOp::Lt, PropertyValue::integer(1), ids({14, 13})},
      {BinaryOp::Gt, PropertyValue::datetime(10), ids({4, 16})},
      {BinaryOp::Ge, PropertyValue::string("abc"), ids({6, 15})},
      {BinaryOp::Lt, PropertyValue::string("b"), ids({7, 6})},
      {BinaryOp::Le, PropertyValue::boolean(true), ids({8})},
      {BinaryOp::Gt, PropertyValue::null(), {}},
      {BinaryOp::Lt, PropertyValue::floating(std::nan("")), {}},
      {BinaryOp::Gt, PropertyValue::array({}), {}},
      {BinaryOp::Ne, PropertyValue::integer(10), {}},
      {BinaryOp::Add, PropertyValue::integer(10), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(g.scan(c.op, c.value), c.rows) << query::debug_name(c.op) << " " << c.value.debug();
  }
}

TEST(IndexScanTest, ReadsTheStoresOwnIndexes) {
  graph::GraphStore store;
  // The index is created before the values are set, so the property writes below are what fill it.
  store.property_indexes()->create_index("P", "age");
  for (int i = 0; i < 5; ++i) {
    const NodeId id = store.create_node_with_labels({"P"});
    ASSERT_TRUE(store.set_node_property("t", id, "age", PropertyValue::integer(i)));
  }
  // With no registry given, the scan uses the indexes of the store it runs on. Nodes 1 to 5 hold 0
  // to 4, so "greater than 2" leaves nodes 4 and 5.
  IndexScanOperator s("n", "P", "age", BinaryOp::Gt, PropertyValue::integer(2));
  EXPECT_EQ(run_rows(s, store), ids({4, 5}));
}

TEST(IndexScanTest, HugeIntegersMatchTheirFloat) {
  IndexedGraph g;
  // Above 2^53 a double can hold only even integers, so 2^53 + 1 has no exact float and the tie
  // rounds to 2^53.
  const std::int64_t big = (std::int64_t{1} << 53) + 1;  // converts to 2^53
  const NodeId a = g.store.create_node_with_labels({"L"});
  const NodeId b = g.store.create_node_with_labels({"L"});
  g.registry->index_insert("L", "v", PropertyValue::integer(big), a);
  g.registry->index_insert("L", "v", PropertyValue::floating(9007199254740992.0), b);
  // The fixture made 16 nodes, so these two are 17 and 18. Each literal must find both entries,
  // although as exact integers the two values differ by one.
  EXPECT_EQ(g.scan(BinaryOp::Eq, PropertyValue::integer(big)), ids({17, 18}));
  EXPECT_EQ(g.scan(BinaryOp::Eq, PropertyValue::floating(9007199254740992.0)), ids({17, 18}));
}

TEST(IndexScanTest, MissingIndexDeletedNodesBatchesAndDescribe) {
  IndexedGraph g;
  // There is an index on (L, v) but none on (L, w); the scan then ends without rows instead of
  // failing.
  IndexScanOperator none("n", "L", "w", BinaryOp::Eq, PropertyValue::integer(1));
  none.with_index_registry(g.registry);
  EXPECT_TRUE(run_rows(none, g.store).empty());

  // The registry is not told of this delete and still holds the entry of node 3, so the scan has
  // to drop it while reading.
  ASSERT_TRUE(g.store.delete_node("t", NodeId(3)));
  IndexScanOperator s("n", "L", "v", BinaryOp::Ge, PropertyValue::integer(10));
  s.with_index_registry(g.registry);
  // The index scan declines the limit and stays unlimited, as the five rows of the last run show.
  EXPECT_FALSE(s.try_push_limit(1));
  testing_ops::RowPuller rows(s, g.store);
  auto b = rows.next_batch(3);
  ASSERT_TRUE(b && *b);
  // Nodes 2, 5 and 4 fill this batch: the skipped node 3 does not count toward its size.
  EXPECT_EQ((*b)->records.size(), 3u);
  EXPECT_EQ(run_batches(rows, 3), ids({9, 16}));
  EXPECT_EQ(run_rows(s, g.store), ids({2, 5, 4, 9, 16}));

  EXPECT_EQ(IndexScanOperator("n", "L", "p", BinaryOp::Eq, PropertyValue::integer(5)).describe().format(),
            "IndexScan (var=n, L.p = Integer(5))\n");
  // Ne is a comparison that the scan cannot serve, so a question mark stands in place of its sign.
  EXPECT_EQ(IndexScanOperator("n", "L", "p", BinaryOp::Ne, PropertyValue::string("a")).describe().details,
            "var=n, L.p ? String(\"a\")");
  EXPECT_EQ(IndexScanOperator("n", "L", "p", BinaryOp::Le, PropertyValue::floating(2)).describe().details,
            "var=n, L.p <= Float(2.0)");
}

}  // namespace
}  // namespace tavrisk::executor
