/*
 * Runs the hash join, the left outer join and the cartesian product over in-memory inputs and
 * compares the rendered rows with hand-written lists or with plain nested loops. Row order is part
 * of what is compared: inner joins and products go right row by right row, each with its left rows
 * in arrival order, while the left outer join goes left row by left row. Several cases pull the
 * same operator again in small batches, so results must not depend on where a batch ends. Pull
 * counters on the inputs check which side is read, and how far.
 */
#include <gtest/gtest.h>

#include "eval_fixture.h"
#include "ops_fixture.h"
#include "query/executor/join/cartesian_product.h"
#include "query/executor/join/hash_join.h"
#include "query/executor/join/left_outer_join.h"
#include "query/executor/operator/deadline.h"

namespace tavrisk::executor {
namespace {

using namespace testing_eval;
using testing_ops::run_rows;
using testing_ops::FixedRows;
using testing_ops::ival;
using testing_ops::RowsOperator;
using testing_ops::value_rows;
using Rows = std::vector<std::string>;

Value s(std::string_view text) { return Value(PropertyValue::string(text)); }

// Each case runs twice on one operator object, so nothing left over from the first run may show in
// the second. In the first case key 1 occurs twice on both sides and gives 2 x 2 = 4 rows, while
// keys 2 and 3 find no partner.
TEST(HashJoinTest, JoinsRightRowsAgainstLeftRowsByKey) {
  EvalFixture f;
  const graph::Node alice = *f.store.get_node(f.alice);
  struct Case {
    std::vector<std::string> on;
    std::vector<std::vector<std::pair<std::string, Value>>> left, right;
    Rows rows;
  };
  std::vector<Case> cases;
  cases.push_back({{"k"},
                   {{{"k", ival(1)}, {"l", s("a")}}, {{"k", ival(2)}, {"l", s("b")}}, {{"k", ival(1)}, {"l", s("c")}}},
                   {{{"k", ival(1)}, {"r", s("x")}}, {{"k", ival(3)}, {"r", s("y")}}, {{"k", ival(1)}, {"r", s("z")}}},
                   {"k=Integer(1) l=String(\"a\") r=String(\"x\")", "k=Integer(1) l=String(\"c\") r=String(\"x\")",
                    "k=Integer(1) l=String(\"a\") r=String(\"z\")", "k=Integer(1) l=String(\"c\") r=String(\"z\")"}});
  // Null keys never join; a missing join variable neither.
  cases.push_back({{"k"},
                   {{{"k", Value::null()}}, {{"k", Value(PropertyValue::null())}}, {{"x", ival(1)}}},
                   {{{"k", Value::null()}}, {{"k", Value(PropertyValue::null())}}, {{"x", ival(1)}}},
                   {}});
  // References equal copies; 1 is not 1.0.
  cases.push_back({{"n", "k"},
                   {{{"n", Value::node_ref(f.alice)}, {"k", ival(1)}}},
                   {{{"n", Value::node(f.alice, alice)}, {"k", ival(1)}}, {{"n", Value::node_ref(f.alice)}, {"k", Value(PropertyValue::floating(1.0))}}},
                   {"n=N1 k=Integer(1)"}});
  // No join variables: every pair; a name on both sides takes the right value.
  cases.push_back({{},
                   {{{"a", ival(1)}, {"x", s("left")}}, {{"a", ival(2)}}},
                   {{{"x", s("right")}}},
                   {"a=Integer(1) x=String(\"right\")", "a=Integer(2) x=String(\"right\")"}});
  for (Case& c : cases) {
    JoinOperator op(value_rows(c.left), value_rows(c.right), c.on);
    EXPECT_EQ(run_rows(op, f.store), c.rows);
    // A batch size of 1 makes the join stop and resume between two left matches of the same right
    // row.
    EXPECT_EQ(testing_ops::run_batches(op, f.store, 1), c.rows);
  }
}

TEST(HashJoinTest, ManyRowsAgreeWithNestedLoops) {
  // Two join variables, keys repeating on both sides, some rows without a key.
  std::vector<std::vector<std::pair<std::string, Value>>> left, right;
  // Every seventh left row has a null b and must drop out. The others have a in 0..49 and b in
  // 0..2.
  for (int i = 0; i < 3000; ++i) {
    if (i % 7 == 0) {
      left.push_back({{"a", ival(i % 50)}, {"b", Value::null()}, {"l", ival(i)}});
    } else {
      left.push_back({{"a", ival(i % 50)}, {"b", ival(i % 3)}, {"l", ival(i)}});
    }
  }
  // The columns stand in the order b, a here and a, b on the left, so keys must be paired by name,
  // not by position. Right rows with a in 50..59 or with b = 3 have no partner.
  for (int j = 0; j < 400; ++j) right.push_back({{"b", ival(j % 4)}, {"a", ival(j % 60)}, {"r", ival(j)}});
  Rows expected;
  for (auto& r : right) {
    for (auto& l : left) {
      // The loop applies the null-key rule itself instead of leaning on how Value compares nulls.
      if (l[1].second.is_null()) continue;
      if (l[0].second == r[1].second && l[1].second == r[0].second) {
        Record joined;
        // Binding left before right fixes the column order a, b, l, r and lets the right value win
        // for shared names, as the join does.
        for (auto& [n, v] : l) joined.bind(n, v);
        for (auto& [n, v] : r) joined.bind(n, v);
        expected.push_back(testing_ops::show(joined));
      }
    }
  }
  // Keeps the comparison from passing on an empty or tiny result.
  ASSERT_GT(expected.size(), 1000u);
  // The left rows outnumber the right ones: the right rows are filed, and
  // the pairs come in the same order.
  JoinOperator op(value_rows(left), value_rows(right), {"a", "b"});
  EXPECT_EQ(testing_ops::run_batches(op, testing_ops::fake_store(), 1000), expected);
  // Past the pairs it holds at once, the left rows are filed after all.
  std::vector<std::vector<std::pair<std::string, Value>>> many, few;
  // One shared key makes each left row match each right row: 2600 x 500 = 1,300,000 pairs.
  for (int i = 0; i < 2600; ++i) many.push_back({{"a", ival(1)}, {"l", ival(i)}});
  for (int j = 0; j < 500; ++j) few.push_back({{"a", ival(1)}, {"r", ival(j)}});
  // If the limit is ever raised past this product, the test stops here instead of quietly no
  // longer reaching the case it is for.
  ASSERT_GT(many.size() * few.size(), JoinOperator::kMaxPairs);
  JoinOperator all_pairs(value_rows(many), value_rows(few), {"a"});
  // Rows are pulled one by one, so more than a million of them need not be held as strings.
  testing_ops::RowPuller rows(all_pairs, testing_ops::fake_store());
  std::size_t count = 0;
  // An error ends this loop just like the end of the rows; the count after it is what tells the
  // two apart.
  for (testing_ops::RecordResult r = rows.next(); r && *r; r = rows.next(), ++count) {
    // Right rows in arrival order, each with every left row in theirs.
    const std::string want = "a=Integer(1) l=Integer(" + std::to_string(count % many.size()) + ") r=Integer(" +
                             std::to_string(count / many.size()) + ")";
    // Rendering is costly, so just a sample and the last row are compared. 997 does not divide
    // 2600, so the sample moves through the left rows: count 2991 is left row 391 with right row
    // 1.
    if (count % 997 == 0 || count + 1 == many.size() * few.size()) {
      ASSERT_EQ(testing_ops::show(**r), want);
    }
  }
  EXPECT_EQ(count, many.size() * few.size());
}

// Node ids in an id column beside a number ("<other>" = the row's index),
// in chunks of which only every `keep`-th row is selected; id 0 stands for
// null. Joins keep sparse chunks by copying their rows and dense ones whole.
class IdChunks : public PhysicalOperator {
 public:
  // keep is a divisor and a step width, so it must be at least 1; 1 selects every row.
  IdChunks(std::vector<std::uint64_t> ids, std::string other, std::size_t keep)
      : ids_(std::move(ids)), other_(std::move(other)), keep_(keep) {}
  // The read position lives in the state, not in the operator, so a new state reads from the first
  // row again.
  StatePtr make_state() const override { return std::make_unique<Position>(); }
  // Returns true with at least one selected row in out, or false once the ids are used up. The
  // state must be one from make_state(), since it is cast without a check.
  ExecResult<bool> pull(ExecContext&, OperatorState& state, Chunk& out) const override {
    std::size_t& pos = static_cast<Position&>(state).at;
    while (true) {
      out.clear();
      const std::size_t n = std::min(kChunkCapacity, ids_.size() - pos);
      if (n == 0) return false;
      out.reserve(n);
      for (std::size_t k = 0; k < n; ++k) {
        if (ids_[pos + k] == 0) {
          out.column<NodeColumn>(0).set_null(k);
        } else {
          out.column<NodeColumn>(0).set(k, NodeId(ids_[pos + k]));
        }
        // Unselected rows are filled with real ids and indexes as well, so a join that ignored the
        // selection would produce extra rows and fail the comparison.
        out.column<ValueColumn>(1)[k] = ival(static_cast<std::int64_t>(pos + k));
      }
      out.set_size(n);
      // The predicate works on the index in the whole input, not in the chunk, so the spacing
      // carries over chunk borders and matches selected(). The start is kept here because pos
      // moves on.
      const std::size_t base = pos;
      out.selection().refine(n, [&](std::size_t r) { return (base + r) % keep_ == 0; });
      pos += n;
      // With a large keep a chunk can end up with no selected row; it is skipped, not handed out.
      if (out.selection().count(n) > 0) return true;
    }
  }
  // The rows selected, as (id, index).
  std::vector<std::pair<std::uint64_t, std::size_t>> selected() const {
    // Must pick the same rows as the predicate in pull(), since the expected results are computed
    // from this list.
    std::vector<std::pair<std::uint64_t, std::size_t>> out;
    for (std::size_t i = 0; i < ids_.size(); i += keep_) out.emplace_back(ids_[i], i);
    return out;
  }

 protected:
  // The order of names and of types has to match the column numbers 0 and 1 that pull() writes.
  Schema output_schema() const override { return Schema({Name("n"), Name(other_)}); }
  std::vector<ColumnType> output_column_types() const override { return {ColumnType::NodeId, ColumnType::Value}; }

 private:
  struct Position : OperatorState {
    std::size_t at = 0;
  };
  std::vector<std::uint64_t> ids_;
  std::string other_;
  std::size_t keep_;
};

std::string node_or_null(std::uint64_t id) { return id == 0 ? "Null" : "N" + std::to_string(id); }

// Checks three joins for each mix of right size and left density: id columns on both sides, an id
// column against Values, and the outer join.
TEST(HashJoinTest, IdColumnsSparseChunksAndMixedKeysAgreeWithNestedLoops) {
  std::vector<std::uint64_t> lids, all_rids;
  // Every 97th id is null and the rest run over 1..1000, so ids repeat about seven times: i = 1
  // gives 8, and i = 1001 gives 8 again.
  for (std::uint64_t i = 0; i < 7000; ++i) lids.push_back(i % 97 == 0 ? 0 : (i * 7) % 1000 + 1);
  // Ids reach 1200 here, so those above 1000 match no left row.
  for (std::uint64_t i = 0; i < 3000; ++i) all_rids.push_back(i % 89 == 0 ? 0 : (i * 13) % 1200 + 1);
  // The right side whole, and its first 500 rows (then the right rows are
  // filed, the left ones looked up).
  for (std::size_t right_rows : {std::size_t{3000}, std::size_t{500}})
  for (std::size_t keep : {1, 5}) {
    const std::vector<std::uint64_t> rids(all_rids.begin(), all_rids.begin() + static_cast<std::ptrdiff_t>(right_rows));
    const auto left = IdChunks(lids, "l", keep).selected();
    const auto right = IdChunks(rids, "r", 1).selected();
    Rows expected, outer;
    // The right side is the outer loop, which gives the order the inner join must produce.
    for (const auto& [rid, ri] : right) {
      for (const auto& [lid, li] : left) {
        if (rid != 0 && lid == rid) {
          expected.push_back("n=N" + std::to_string(rid) + " l=Integer(" + std::to_string(li) + ") r=Integer(" +
                             std::to_string(ri) + ")");
        }
      }
    }
    // Here the left side is the outer loop, because the outer join emits its rows in left order.
    for (const auto& [lid, li] : left) {
      std::size_t found = 0;
      for (const auto& [rid, ri] : right) {
        if (lid != 0 && lid == rid) {
          ++found;
          outer.push_back("n=N" + std::to_string(lid) + " l=Integer(" + std::to_string(li) + ") r=Integer(" +
                          std::to_string(ri) + ")");
        }
      }
      // A left row with a null id lands here as well: it matches nothing but still comes out once,
      // with n shown as Null.
      if (found == 0) outer.push_back("n=" + node_or_null(lid) + " l=Integer(" + std::to_string(li) + ") r=Null");
    }
    // Both keys in id columns.
    JoinOperator ids(std::make_unique<IdChunks>(lids, "l", keep), std::make_unique<IdChunks>(rids, "r", 1), {"n"});
    EXPECT_EQ(run_rows(ids, testing_ops::fake_store()), expected) << keep;
    // The right side's nodes as Values: a reference equals an id.
    std::vector<std::vector<std::pair<std::string, Value>>> values;
    // Unselected rows do not arise on this side (keep is 1), so these Values carry the same rows
    // as the id column and the same expected list applies.
    for (const auto& [rid, ri] : right) {
      values.push_back({{"n", rid == 0 ? Value::null() : Value::node_ref(NodeId(rid))},
                        {"r", ival(static_cast<std::int64_t>(ri))}});
    }
    JoinOperator mixed(std::make_unique<IdChunks>(lids, "l", keep), value_rows(values), {"n"});
    EXPECT_EQ(run_rows(mixed, testing_ops::fake_store()), expected) << keep;
    LeftOuterJoinOperator optional(std::make_unique<IdChunks>(lids, "l", keep), std::make_unique<IdChunks>(rids, "r", 1),
                                   {"n"}, {"r"});
    EXPECT_EQ(run_rows(optional, testing_ops::fake_store()), outer) << keep;
  }
  // A product of a sparse left side with a right side spread over chunks.
  CartesianProductOperator product(std::make_unique<IdChunks>(std::vector<std::uint64_t>(3000, 4), "l", 1000),
                                   std::make_unique<IdChunks>(std::vector<std::uint64_t>(5000, 9), "r", 1000));
  Rows pairs;
  // Left rows 0, 1000 and 2000 meet right rows 0 to 4000 in steps of 1000, 15 pairs in all. Both
  // sides bind n, with ids 4 and 9; a product does not compare them, and the right value 9 is the
  // one kept.
  for (int r = 0; r < 5000; r += 1000) {
    for (int l = 0; l < 3000; l += 1000) {
      pairs.push_back("n=N9 l=Integer(" + std::to_string(l) + ") r=Integer(" + std::to_string(r) + ")");
    }
  }
  EXPECT_EQ(run_rows(product, testing_ops::fake_store()), pairs);
}

TEST(HashJoinTest, MatchedEdgesBatchSizeZeroAndDescribe) {
  Record l, r;
  l.bind("k", ival(1));
  l.matched_edges = {7};
  r.bind("k", ival(1));
  r.matched_edges = {8};
  JoinOperator op(std::make_unique<FixedRows>(std::vector<Record>{l}), std::make_unique<FixedRows>(std::vector<Record>{r}),
                  {"k"});
  auto row = testing_ops::RowPuller(op, testing_ops::fake_store()).next();
  ASSERT_TRUE(row && *row);
  // The joined row carries the left row's matched edges alone; the right row's 8 does not appear.
  EXPECT_EQ((*row)->matched_edges, std::vector<std::uint64_t>{7});

  auto right = std::make_unique<RowsOperator>(4);
  // The join takes ownership of the input, so this pointer is for reading the counter while the
  // join lives.
  RowsOperator* raw = right.get();
  JoinOperator empty_left(std::make_unique<RowsOperator>(0), std::move(right), {"i"});
  auto none = testing_ops::RowPuller(empty_left, testing_ops::fake_store()).next();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // Four rows and the pull that reports the end make five, even though an empty left side already
  // rules out any result.
  EXPECT_GE(raw->pulls(), 5u);  // the right input is read completely
  EXPECT_EQ(empty_left.describe().format(), "HashJoin (on=i)\n+- Rows (0)\n+- Rows (4)\n");
  JoinOperator two(std::make_unique<RowsOperator>(0), std::make_unique<RowsOperator>(0), {"a", "b"});
  EXPECT_EQ(two.describe().details, "on=a,b");
  EXPECT_EQ(two.children_mut().size(), 2u);
  // The join declines the limit: how many input rows are needed for one joined row is not known in
  // advance.
  EXPECT_FALSE(two.try_push_limit(1));
}

// The deadline has already passed, yet the ticker looks at the clock only once per stride, so the
// error appears after exactly kStride pulls. The left input must be longer than that stride, or
// the join would finish reading it first.
TEST(HashJoinTest, DeadlineConsultedAsTheInputIsRead) {
  auto left = std::make_unique<RowsOperator>(25000);
  RowsOperator* raw = left.get();
  JoinOperator op(std::move(left), std::make_unique<RowsOperator>(1), {"i"});
  // The scope must stay alive while the join runs, as the deadline applies only within it.
  QueryDeadlineScope scope(Clock::now() - std::chrono::seconds(1));
  EXPECT_EQ(run_rows(op, testing_ops::fake_store()), Rows{"error: Runtime error: Query timed out"});
  EXPECT_EQ(raw->pulls(), DeadlineTicker::kStride);
}

// A writer that counts the rows asked of it with write access.
OperatorPtr writing_rows(std::uint64_t count, int* writes) {
  // The counter is attached while the concrete type is still at hand. It belongs to the caller and
  // has to outlive the operator.
  auto rows = std::make_unique<RowsOperator>(count);
  rows->count_writes(writes);
  return rows;
}

// Left rows 0 and 1 both find a partner among right rows 0 to 2, hence two results.
TEST(HashJoinTest, WritingPullDrainsTheLeftFirst) {
  graph::GraphStore store;
  int writes = 0;
  OperatorPtr op = std::make_unique<JoinOperator>(writing_rows(2, &writes),
                                                  std::make_unique<RowsOperator>(3), std::vector<std::string>{"i"});
  ExecContext ctx = ExecContext::writing(store, "t");
  auto rows = testing_ops::run_writing(op, ctx);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 2u);
  // Two rows plus the pull that finds the end.
  EXPECT_EQ(writes, 3);  // drained through the writing pull, to its end
  // Draining the left input must not show in the plan text.
  EXPECT_EQ(op->describe().format(), "HashJoin (on=i)\n+- Rows (2)\n+- Rows (3)\n");
  // Read again in the same execution: the drained rows are replayed.
  auto again = testing_ops::run_writing(op, ctx);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 2u);
  // An unchanged counter proves that the second run did not repeat the writes.
  EXPECT_EQ(writes, 3);
}

TEST(LeftOuterJoinTest, EveryLeftRowAtLeastOnce) {
  struct Case {
    std::vector<std::vector<std::pair<std::string, Value>>> left, right;
    std::optional<Expression> predicate;
    Rows rows;
  };
  std::vector<Case> cases;
  // Matches in right arrival order; no match: padded once; right vars overwrite left ones with null;
  // every row binds every name of the join's schema.
  cases.push_back({{{{"k", ival(1)}}, {{"k", ival(2)}, {"r", s("left")}}, {{"x", ival(0)}}},
                   {{{"k", ival(1)}, {"r", s("a")}}, {{"k", ival(1)}, {"r", s("b")}}, {{"k", ival(1)}, {"r", s("c")}}},
                   std::nullopt,
                   {"k=Integer(1) r=String(\"a\") x=Null", "k=Integer(1) r=String(\"b\") x=Null",
                    "k=Integer(1) r=String(\"c\") x=Null", "k=Integer(2) r=Null x=Null", "k=Null r=Null x=Integer(0)"}});
  // Null keys never join: the left row comes out padded.
  cases.push_back({{{{"k", Value::null()}}},
                   {{{"k", Value::null()}, {"r", s("a")}}},
                   std::nullopt,
                   {"k=Null r=Null"}});
  // A predicate that rejects every pair: padded once.
  cases.push_back({{{{"k", ival(1)}}, {{"k", ival(2)}}},
                   {{{"k", ival(1)}, {"r", s("a")}}, {{"k", ival(2)}, {"r", s("b")}}, {{"k", ival(2)}, {"r", s("c")}}},
                   bin(var("r"), query::BinaryOp::Ne, lit_str("a")),
                   {"k=Integer(1) r=Null", "k=Integer(2) r=String(\"b\")", "k=Integer(2) r=String(\"c\")"}});
  // With an empty right side each left row is still padded.
  cases.push_back({{{{"k", ival(1)}}}, {}, std::nullopt, {"k=Integer(1) r=Null"}});
  // With an empty left side nothing comes out, since unmatched right rows are never emitted.
  cases.push_back({{}, {{{"k", ival(1)}}}, std::nullopt, {}});
  // An error in the predicate fails the query; it does not count as a rejected pair, which would
  // have padded the row.
  cases.push_back({{{{"k", ival(1)}}}, {{{"k", ival(1)}, {"r", s("a")}}}, bin(lit_int(1), query::BinaryOp::Div, lit_int(0)),
                   {"error: Runtime error: Division by zero"}});
  for (Case& c : cases) {
    // The last argument names the variables that become null in a padded row.
    LeftOuterJoinOperator op(value_rows(c.left), value_rows(c.right), {"k"}, {"r"});
    if (c.predicate) op.with_join_predicate(*c.predicate);
    EXPECT_EQ(run_rows(op, testing_ops::fake_store()), c.rows);
    // A batch size of 2 splits the three matches of the first left row, so the join must remember
    // across batches that the row has matched and needs no padding.
    EXPECT_EQ(testing_ops::run_batches(op, testing_ops::fake_store(), 2), c.rows);
  }
  LeftOuterJoinOperator op(std::make_unique<RowsOperator>(0), std::make_unique<RowsOperator>(0), {"a", "b"}, {"b"});
  EXPECT_EQ(op.describe().format(), "LeftOuterJoin (on=a,b)\n+- Rows (0)\n+- Rows (0)\n");
}

TEST(CartesianProductTest, RightRowsEachWithEveryLeftRow) {
  CartesianProductOperator op(value_rows({{{"a", ival(1)}}, {{"a", ival(2)}}}),
                              value_rows({{{"b", ival(1)}}, {{"b", ival(2)}}}));
  const Rows expected = {"a=Integer(1) b=Integer(1)", "a=Integer(2) b=Integer(1)", "a=Integer(1) b=Integer(2)",
                         "a=Integer(2) b=Integer(2)"};
  EXPECT_EQ(run_rows(op, testing_ops::fake_store()), expected);
  // A batch size of 3 ends in the middle of the second right row's pairs.
  EXPECT_EQ(testing_ops::run_batches(op, testing_ops::fake_store(), 3), expected);

  auto right = std::make_unique<RowsOperator>(3);
  RowsOperator* raw = right.get();
  CartesianProductOperator empty_left(std::make_unique<RowsOperator>(0), std::move(right));
  EXPECT_EQ(run_rows(empty_left, testing_ops::fake_store()), Rows{});
  // The left side is read first, and when it is empty the right one is not pulled at all, unlike
  // in the hash join.
  EXPECT_EQ(raw->pulls(), 0u);
  auto left = std::make_unique<RowsOperator>(3);
  RowsOperator* lraw = left.get();
  CartesianProductOperator empty_right(std::move(left), std::make_unique<RowsOperator>(0));
  EXPECT_EQ(run_rows(empty_right, testing_ops::fake_store()), Rows{});
  EXPECT_GE(lraw->pulls(), 4u);  // the left input is read completely
  EXPECT_EQ(empty_right.describe().format(), "CartesianProduct\n+- Rows (3)\n+- Rows (0)\n");
}

}  // namespace
}  // namespace tavrisk::executor
