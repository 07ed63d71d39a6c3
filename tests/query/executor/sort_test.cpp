/*
 * Runs small plans of sort, skip and limit operators and compares the printed rows they yield.
 * Many inputs carry their position in i, so an expected result is a list of original positions and
 * shows how ties fall as well as how keys compare. A limit reaches the sort through
 * try_push_limit, which the limit and skip operators above it pass down with an adjusted count.
 * Larger inputs take one sort as the reference for another: a full sort for a limited one, and
 * keys held as values for keys read from a scan's column.
 */
#include <gtest/gtest.h>

#include <random>

#include "eval_fixture.h"
#include "ops_fixture.h"
#include "query/executor/scan/node_scan.h"
#include "query/executor/sort/limit.h"
#include "query/executor/sort/skip.h"
#include "query/executor/sort/sort.h"

namespace tavrisk::executor {
namespace {

using namespace testing_eval;
using testing_ops::run_rows;
using testing_ops::FixedRows;
using testing_ops::RowsOperator;
using Rows = std::vector<std::string>;

// Rows binding v to each value and i to its position.
OperatorPtr values(std::vector<Value> vs) {
  std::vector<Record> rows;
  std::int64_t i = 0;
  for (Value& v : vs) {
    Record r;
    r.bind("v", std::move(v));
    r.bind("i", testing_ops::ival(i++));
    rows.push_back(std::move(r));
  }
  return std::make_unique<FixedRows>(std::move(rows));
}

std::vector<std::pair<Expression, bool>> by(Expression e, bool asc) {
  std::vector<std::pair<Expression, bool>> items;
  items.emplace_back(std::move(e), asc);
  return items;
}

// Builds the expected text of rows that print i alone: is({3, 4}) gives "i=Integer(3)" and then
// "i=Integer(4)".
Rows is(std::initializer_list<int> order) {
  Rows out;
  for (int i : order) out.push_back("i=Integer(" + std::to_string(i) + ")");
  return out;
}

// Cuts each printed row at the first "i=", so i has to come last in the text. A row without it,
// such as an error row, makes find return npos and substr throw std::out_of_range.
Rows column(std::vector<std::string> rows) {
  // Keep only the i binding.
  for (auto& r : rows) r = r.substr(r.find("i="));
  return rows;
}

// The two orders are not mirror images. Positions 1 (a null property) and 6 (a null value) tie, so
// they stay as 1, 6 at the end ascending and at the start descending, while the other six
// positions reverse.
TEST(SortTest, CypherOrderNullsLastAscendingFirstDescending) {
  auto mixed = [] {
    // A fresh vector per call, because values() moves the elements into its rows.
    return std::vector<Value>{testing_ops::ival(3),
                              Value(PropertyValue::null()),
                              testing_ops::ival(1),
                              Value(PropertyValue::string("a")),
                              Value(PropertyValue::boolean(true)),
                              Value(PropertyValue::floating(2.5)),
                              Value::null(),
                              Value(PropertyValue::array({}))};
  };
  SortOperator asc(values(mixed()), by(var("v"), true));
  EXPECT_EQ(column(run_rows(asc, testing_ops::fake_store())), is({7, 3, 4, 2, 5, 0, 1, 6}));
  SortOperator desc(values(mixed()), by(var("v"), false));
  EXPECT_EQ(column(run_rows(desc, testing_ops::fake_store())), is({1, 6, 0, 5, 2, 4, 3, 7}));
}

TEST(SortTest, TiesKeepInputOrderAndGraphKeysAreNull) {
  EvalFixture f;
  // Computed lists and maps sort as the equal property values would (maps,
  // then lists, before numbers); nodes, and lists holding one, are Null.
  ValueMap map;
  map.insert("k", testing_ops::ival(2));
  // Ascending, the map at 6 comes first, then the list at 7 before the one at 4, since -1 is less
  // than 0. The two ones at 1 and 3 keep their order, and the Null keys at 0, 2 and 5 close the
  // result in input order.
  std::vector<Value> vs = {Value::node_ref(f.alice),
                           testing_ops::ival(1),
                           Value::node_ref(f.bob),
                           testing_ops::ival(1),
                           Value(Value::List{testing_ops::ival(0)}),
                           Value(Value::List{Value::node_ref(f.alice)}),
                           Value(std::move(map)),
                           Value(Value::List{testing_ops::ival(-1), Value::null()})};
  SortOperator op(values(std::move(vs)), by(var("v"), true));
  EXPECT_EQ(column(run_rows(op, f.store)), is({6, 7, 4, 1, 3, 0, 2, 5}));
}

TEST(SortTest, PropertyKeysAndSeveralItems) {
  testing_ops::OpsGraph g;
  std::vector<Value> vs;
  // The ids are shuffled so that neither input order nor id order passes by chance. The expected
  // numbers are positions in this list: 3 stands for node 5, and 0 for node 6, which holds the
  // string.
  for (int id : {6, 2, 4, 5, 1, 3}) vs.push_back(Value::node_ref(NodeId(id)));
  SortOperator desc(values(std::move(vs)), by(prop("v", "v"), false));
  // 5 has no v: first under DESC; 'x' (a string) sorts before the numbers.
  EXPECT_EQ(column(run_rows(desc, g.store)), is({3, 2, 5, 1, 4, 0}));

  std::vector<std::pair<Expression, bool>> two;
  // The second item decides only within equal first keys: i % 2 puts 0, 2, 4 ahead of 1, 3, 5, and
  // i descending then turns each group round, giving 4, 2, 0, 5, 3, 1.
  two.emplace_back(bin(var("i"), query::BinaryOp::Mod, lit_int(2)), true);
  two.emplace_back(var("i"), false);
  SortOperator multi(std::make_unique<RowsOperator>(6), std::move(two));
  EXPECT_EQ(run_rows(multi, g.store), is({4, 2, 0, 5, 3, 1}));
}

// A node key held in an id column (a scan's variable) is read for the whole
// chunk at once; the order must be the one of the same nodes held as values.
TEST(SortTest, NodeColumnKeysOrderAsValueKeys) {
  testing_ops::OpsGraph g;
  // The five nodes without v come first under DESC and keep scan order, N5 and then N7 to N10.
  SortOperator small(std::make_unique<NodeScanOperator>("n", std::vector<graph::Label>{}), by(prop("n", "v"), false));
  EXPECT_EQ(run_rows(small, g.store),
            (Rows{"n=N5", "n=N7", "n=N8", "n=N9", "n=N10", "n=N4", "n=N3", "n=N2", "n=N1", "n=N6"}));

  // Several chunks of nodes, many ties, some without the key, some strings.
  graph::GraphStore store;
  // A fixed seed gives the same graph on each run, so a failure can be reproduced.
  std::mt19937 rng(11);
  std::vector<Value> refs;
  for (int i = 0; i < 5000; ++i) {
    const NodeId id = store.create_node_with_labels({"L"});
    const unsigned r = rng() % 60;
    // With r from 0 to 59, values below 50 store an integer k from 0 to 6, 50 to 54 leave k unset,
    // and 55 to 59 store a string. One sort thus meets integers, strings and missing keys
    // together.
    if (r < 50) (void)store.set_node_property("t", id, "k", PropertyValue::integer(r % 7));
    if (r >= 55) (void)store.set_node_property("t", id, "k", PropertyValue::string(r % 2 ? "a" : "b"));
    // j: integers only, many ties, a few missing (the column of a chunk
    // then reads as integers, which lets a full heap skip rows early).
    if (r % 13 != 0) (void)store.set_node_property("t", id, "j", PropertyValue::integer(static_cast<std::int64_t>(rng() % 40)));
    refs.push_back(Value::node_ref(id));
  }
  auto ids_of = [](Rows rows) {
    // Keeps just the node name, from 'N' up to the first space or the end of the row, so that any
    // further text printed after the node does not affect the comparison.
    for (auto& r : rows) r = r.substr(r.find('N'), r.find(' ') == std::string::npos ? std::string::npos : r.find(' ') - r.find('N'));
    return rows;
  };
  auto items = [](int keys, bool asc) {
    std::vector<std::pair<Expression, bool>> out;
    if (keys == 0) out.emplace_back(prop("n", "k"), asc);
    if (keys == 1) out.emplace_back(prop("n", "j"), asc);
    if (keys == 2) {
      out.emplace_back(prop("n", "j"), asc);
      // The second key runs against the first, so a direction applied to the whole key list
      // instead of to each item would show up here.
      out.emplace_back(prop("n", "k"), !asc);
    }
    return out;
  };
  for (int keys : {0, 1, 2}) {
  for (bool asc : {true, false}) {
    for (std::optional<std::size_t> k : {std::optional<std::size_t>{}, std::optional<std::size_t>{0},
                                         std::optional<std::size_t>{1}, std::optional<std::size_t>{10},
                                         std::optional<std::size_t>{2500}}) {
      SortOperator by_column(std::make_unique<NodeScanOperator>("n", std::vector<graph::Label>{"L"}),
                             items(keys, asc));
      std::vector<Record> rows;
      // Creation order must match the scan's order, because ties fall back to input order and the
      // two sorts are compared row by row.
      for (const Value& v : refs) {
        Record r;
        r.bind("n", v);
        rows.push_back(std::move(r));
      }
      SortOperator by_value(std::make_unique<FixedRows>(std::move(rows)), items(keys, asc));
      if (k) {
        by_column.try_push_limit(*k);
        by_value.try_push_limit(*k);
      }
      const Rows expected = ids_of(run_rows(by_value, store));
      // Pins the row count as well, since two runs that were both cut short or both failed could
      // otherwise agree with each other.
      EXPECT_EQ(expected.size(), k.value_or(5000u));
      EXPECT_EQ(ids_of(run_rows(by_column, store)), expected) << keys << " " << asc << " " << k.value_or(0);
    }
  }
  }
}

// A failure yields the error as the single result. No rows come out ahead of it, even in the last
// case, where the input itself fails.
TEST(SortTest, KeysThatFailToEvaluateFailTheSort) {
  SortOperator unbound(std::make_unique<RowsOperator>(3), by(prop("x", "y"), true));
  EXPECT_EQ(run_rows(unbound, testing_ops::fake_store()), Rows{"error: Variable not found: x"});
  // The row with i = 0 makes the key 1 / 0, and that one row is enough to fail the sort.
  SortOperator division(std::make_unique<RowsOperator>(3),
                        by(bin(lit_int(1), query::BinaryOp::Div, var("i")), true));
  EXPECT_EQ(run_rows(division, testing_ops::fake_store()), Rows{"error: Runtime error: Division by zero"});
  SortOperator input_error(std::make_unique<RowsOperator>(5, 2), by(var("i"), true));
  EXPECT_EQ(run_rows(input_error, testing_ops::fake_store()), Rows{"error: Runtime error: boom"});
}

TEST(SortTest, TopKUnderAPushedLimit) {
  // All keys equal: exactly the first three, in input order.
  SortOperator equal(std::make_unique<RowsOperator>(10000), by(lit_int(1), true));
  EXPECT_TRUE(equal.try_push_limit(3));
  EXPECT_EQ(run_rows(equal, testing_ops::fake_store()), is({0, 1, 2}));

  // Random keys: the first k of the full order, over several compactions.
  std::mt19937 rng(7);
  std::vector<Value> vs;
  // 70000 keys over 1000 values leave about 70 rows per value, so the cut at k usually falls
  // inside a run of ties and tests input order there.
  for (int i = 0; i < 70000; ++i) vs.push_back(testing_ops::ival(static_cast<int>(rng() % 1000)));
  for (std::size_t k : {std::size_t{0}, std::size_t{1}, std::size_t{10}, std::size_t{5000}}) {
    SortOperator full(values(vs), by(var("v"), false));
    SortOperator top(values(vs), by(var("v"), false));
    // The smallest pushed limit must win whatever the order of the calls: k + 100 is tightened to
    // k, and the later k + 50 must not loosen it again.
    top.try_push_limit(k + 100);
    top.try_push_limit(k);
    top.try_push_limit(k + 50);
    Rows all = run_rows(full, testing_ops::fake_store());
    all.resize(std::min(all.size(), k));
    EXPECT_EQ(run_rows(top, testing_ops::fake_store()), all) << k;
    EXPECT_EQ(run_rows(top, testing_ops::fake_store()).size(), k);  // a second run: the limit stays
  }
}

TEST(SortTest, BatchesAndDescribe) {
  std::vector<std::pair<Expression, bool>> two;
  two.emplace_back(prop("n", "age"), false);
  two.emplace_back(prop("n", "name"), true);
  SortOperator op(std::make_unique<RowsOperator>(5), by(var("i"), false));
  // One puller serves both reads, so the second continues where the first stopped: two rows are
  // taken here, and 2, 1, 0 remain.
  testing_ops::RowPuller rows(op, testing_ops::fake_store());
  auto b = rows.next_batch(2);
  ASSERT_TRUE(b && *b);
  EXPECT_TRUE((*b)->columns.empty());
  EXPECT_EQ((*b)->records.size(), 2u);
  EXPECT_EQ(testing_ops::run_batches(rows, 2), is({2, 1, 0}));
  EXPECT_EQ(SortOperator(std::make_unique<RowsOperator>(1), std::move(two)).describe().format(),
            "Sort (n.age DESC, n.name ASC)\n+- Rows (1)\n");
}

// Counts the limits pushed into it.
class LimitProbe : public RowsOperator {
 public:
  using RowsOperator::RowsOperator;
  // Returning true reports the limit as accepted. The values are kept in call order, so a test can
  // see what the operators above passed down.
  bool try_push_limit(std::size_t n) override {
    pushed.push_back(n);
    return true;
  }
  std::vector<std::size_t> pushed;
};

TEST(SkipLimitTest, CountsAndPushDown) {
  SkipOperator skip(std::make_unique<RowsOperator>(5), 3);
  EXPECT_EQ(run_rows(skip, testing_ops::fake_store()), is({3, 4}));
  EXPECT_EQ(testing_ops::run_batches(skip, testing_ops::fake_store(), 2), is({3, 4}));
  SkipOperator too_many(std::make_unique<RowsOperator>(5), 9);
  EXPECT_EQ(run_rows(too_many, testing_ops::fake_store()), Rows{});

  auto limited = std::make_unique<RowsOperator>(5);
  // The operator moves into its parent, so this raw pointer stays usable only as long as the
  // parent lives. It shows that a limit of 0 does not pull its input at all.
  RowsOperator* raw = limited.get();
  LimitOperator zero(std::move(limited), 0);
  EXPECT_EQ(run_rows(zero, testing_ops::fake_store()), Rows{});
  EXPECT_EQ(raw->pulls(), 0u);
  LimitOperator two(std::make_unique<RowsOperator>(5), 2);
  EXPECT_EQ(testing_ops::run_batches(two, testing_ops::fake_store(), 10), is({0, 1}));
  EXPECT_EQ(run_rows(two, testing_ops::fake_store()), is({0, 1}));

  auto probe = std::make_unique<LimitProbe>(1);
  LimitProbe* p = probe.get();
  LimitOperator limit(std::make_unique<SkipOperator>(std::move(probe), 4), 10);
  // The limit passes on the smaller of its own count and the pushed one, and the skip adds the
  // rows it will drop: min(10, 20) + 4 = 14, then min(10, 3) + 4 = 7.
  EXPECT_TRUE(limit.try_push_limit(20));
  EXPECT_TRUE(limit.try_push_limit(3));
  EXPECT_EQ(p->pushed, (std::vector<std::size_t>{14, 7}));
  auto saturate = std::make_unique<LimitProbe>(1);
  LimitProbe* s = saturate.get();
  SkipOperator big(std::move(saturate), 5);
  // Adding 5 to the maximum less one would wrap round to 3 and lose rows, so the sum has to stop
  // at the maximum.
  big.try_push_limit(std::numeric_limits<std::size_t>::max() - 1);
  EXPECT_EQ(s->pushed, std::vector<std::size_t>{std::numeric_limits<std::size_t>::max()});
  EXPECT_EQ(limit.describe().format(), "Limit (10)\n+- Skip (4)\n   +- Rows (1)\n");

  // LIMIT 2 over SKIP 1 over a sort: the sort keeps three rows.
  auto sort = std::make_unique<SortOperator>(std::make_unique<RowsOperator>(100), by(var("i"), false));
  LimitOperator top(std::make_unique<SkipOperator>(std::move(sort), 1), 2);
  // The pushed 1000 shrinks to 2 at the limit and becomes 3 at the skip. The sort then needs 99,
  // 98 and 97, of which the skip drops 99.
  top.try_push_limit(1000);
  EXPECT_EQ(run_rows(top, testing_ops::fake_store()), is({98, 97}));
}

TEST(SkipLimitTest, BatchesSkipAndLimitAcrossPulls) {
  testing_ops::OpsGraph g;
  LimitOperator limit(std::make_unique<SkipOperator>(std::make_unique<NodeScanOperator>("n", std::vector<graph::Label>{}), 2), 5);
  testing_ops::RowPuller rows(limit, g.store);
  auto b = rows.next_batch(3);
  ASSERT_TRUE(b && *b);
  // The skip drops the scan's first two rows; the batch holds the next three.
  EXPECT_EQ((*b)->records.size(), 3u);
  EXPECT_EQ(testing_ops::show((*b)->records.front()), "n=N3");
  EXPECT_EQ(testing_ops::run_batches(rows, 3), (Rows{"n=N6", "n=N7"}));
  // Running the same plan again starts from the beginning, with the skip and limit counts reset.
  EXPECT_EQ(testing_ops::run_batches(limit, g.store, 2), (Rows{"n=N3", "n=N4", "n=N5", "n=N6", "n=N7"}));
}

}  // namespace
}  // namespace tavrisk::executor
