// The WITH barrier over hand-built rows: paging, DISTINCT, a stable ORDER BY
// with and without a LIMIT, the early stop of a plain WITH ... LIMIT, and
// its plan text.
#include <gtest/gtest.h>

#include <random>

#include "eval_fixture.h"
#include "ops_fixture.h"
#include "query/executor/with/with_barrier.h"
#include "query/executor/write/match_create_edge.h"

namespace tavrisk::executor::testing_ops {
namespace {

using query::BinaryOp;
using query::Expression;
using testing_eval::bin;
using testing_eval::lit_int;
using testing_eval::var;

// WITH i % m AS x, i AS i with the given ORDER BY on x (and i), paged.
WithBarrierSpec mod_spec(std::int64_t m, std::optional<std::uint64_t> skip, std::optional<std::uint64_t> limit,
                         bool order, bool distinct = false) {
  // The items evaluate i % m as x, so input rows 0, 1, 2, 3 with m = 2 give x = 0, 1, 0, 1. A
  // missing skip or limit stays nullopt, which is not the same as 0: LIMIT 0 keeps no rows.
  WithBarrierSpec spec;
  spec.items.emplace_back(bin(var("i"), BinaryOp::Mod, lit_int(m)), "x");
  // Column i differs in every row, so keeping it would make each row distinct and leave DISTINCT
  // nothing to drop.
  if (!distinct) spec.items.emplace_back(var("i"), "i");
  // The flag is ascending, so false sorts x from high to low. Only x is a key: rows with equal x
  // are ties, and column i shows in which order they came out.
  if (order) spec.order_keys.emplace_back(var("x"), false);
  spec.skip = skip;
  spec.limit = limit;
  spec.distinct = distinct;
  return spec;
}

TEST(WithBarrier, PagesDeduplicatesAndSortsStably) {
  struct Case {
    std::string name;
    std::uint64_t rows;
    WithBarrierSpec spec;
    std::vector<std::string> want;
  };
  std::vector<Case> cases;
  cases.push_back({"SKIP 2 LIMIT 1", 4, mod_spec(10, 2, 1, false), {"x=Integer(2) i=Integer(2)"}});
  // Skipping past the four input rows ends in an empty result, not in an error.
  cases.push_back({"SKIP 10", 4, mod_spec(10, 10, std::nullopt, false), {}});
  // For i = 0..4, x is 0, 1, 0, 1, 0. The descending sort puts the x = 1 rows first, and within
  // each group i still rises, which an unstable sort would not guarantee.
  cases.push_back({"ORDER BY x DESC keeps input order among ties", 5, mod_spec(2, std::nullopt, std::nullopt, true),
                   {"x=Integer(1) i=Integer(1)", "x=Integer(1) i=Integer(3)", "x=Integer(0) i=Integer(0)",
                    "x=Integer(0) i=Integer(2)", "x=Integer(0) i=Integer(4)"}});
  cases.push_back({"DISTINCT keeps the first of equal rows", 7, mod_spec(3, std::nullopt, std::nullopt, false, true),
                   {"x=Integer(0)", "x=Integer(1)", "x=Integer(2)"}});
  cases.push_back({"empty input", 0, mod_spec(3, std::nullopt, std::nullopt, true), {}});
  // The loop takes cases by non-const reference because each spec is moved into its operator, so a
  // case can run only once.
  for (Case& c : cases) {
    WithBarrierOperator op(std::make_unique<RowsOperator>(c.rows), std::move(c.spec));
    EXPECT_EQ(run_rows(op, fake_store()), c.want) << c.name;
  }
}

// ORDER BY with a LIMIT keeps only the rows that can make the cut while it
// reads: the rows are those of a full sort, cut.
TEST(WithBarrier, TopRowsUnderALimitAreThoseOfAFullSort) {
  // With 30000 rows and m = 97, each x value has 309 or 310 rows. Limit 7 therefore cuts inside
  // the first tie group, and 5000 cuts inside the seventeenth (16 * 309 = 4944), so the result
  // depends on ties keeping input order.
  for (std::uint64_t limit : {0, 1, 7, 5000}) {
    for (std::uint64_t skip : {0, 3}) {
      // The unpaged run is the reference. It is cut by hand below, first the skip and then the
      // limit, as SKIP and LIMIT apply.
      WithBarrierOperator full(std::make_unique<RowsOperator>(30000), mod_spec(97, std::nullopt, std::nullopt, true));
      std::vector<std::string> want = run_rows(full, fake_store());
      want.erase(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(skip));
      want.resize(std::min<std::size_t>(want.size(), limit));
      WithBarrierOperator top(std::make_unique<RowsOperator>(30000), mod_spec(97, skip, limit, true));
      EXPECT_EQ(run_rows(top, fake_store()), want) << "SKIP " << skip << " LIMIT " << limit;
    }
  }
}

TEST(WithBarrier, APlainLimitStopsReadingItsInput) {
  auto input = std::make_unique<RowsOperator>(100000);
  // The operator takes ownership of the input, so this plain pointer is good only while op lives.
  RowsOperator* rows = input.get();
  WithBarrierOperator op(std::move(input), mod_spec(10, 1, 2, false));
  EXPECT_EQ(run_rows(op, fake_store()),
            (std::vector<std::string>{"x=Integer(1) i=Integer(1)", "x=Integer(2) i=Integer(2)"}));
  // SKIP 1 and LIMIT 2 need three input rows. The bound leaves room for reading ahead in chunks,
  // yet stays far below the 100000 rows available.
  EXPECT_LT(rows->pulls(), 10000u);
}

// CREATE (c:C) per input row below WITH c LIMIT 1: every node is created
// before the one row goes up, and a second run of the execution creates none
// again.
TEST(WithBarrier, ACreateBelowRunsForEveryRowWhateverTheLimitKeeps) {
  GraphStore store;
  NodeToCreate node;
  node.labels = {"C"};
  node.variable = "c";
  std::vector<NodeToCreate> nodes;
  nodes.push_back(std::move(node));
  auto create = std::make_unique<MatchCreateEdgeOperator>(std::make_unique<RowsOperator>(5), std::move(nodes),
                                                          std::vector<EdgeToCreate>{});
  WithBarrierSpec spec;
  spec.items.emplace_back(var("c"), "c");
  spec.limit = 1;
  OperatorPtr op = std::make_unique<WithBarrierOperator>(std::move(create), std::move(spec));
  ASSERT_TRUE(op->is_mutating());
  // Both rounds share this context, which makes them one execution. A new context per round would
  // not test that the second reading leaves the store alone.
  ExecContext ctx = ExecContext::writing(store, "default");
  for (int round = 0; round < 2; ++round) {
    auto rows = run_writing(op, ctx);
    ASSERT_TRUE(rows) << rows.error().to_string();
    EXPECT_EQ(rows->size(), 1u);
    // Five nodes in round 0 show that the limit did not stop the writer after one row. Five again
    // in round 1, not ten, shows that the creates were not repeated.
    EXPECT_EQ(store.node_count(), 5u) << "round " << round;
  }
}

TEST(WithBarrier, ErrorsOfItemsWhereAndOrderKeysFailTheRun) {
  const Expression divide = bin(lit_int(1), BinaryOp::Div, var("i"));
  // Each round puts the same 1 / i in another place: the item, then WHERE, then the order key. The
  // input starts at i = 0, so the first row already fails.
  for (int part = 0; part < 3; ++part) {
    WithBarrierSpec spec;
    // Outside part 0 the item is plain i and cannot fail, so the error must come from the clause
    // under test.
    spec.items.emplace_back(part == 0 ? divide : var("i"), "i");
    if (part == 1) spec.where = bin(bin(lit_int(1), BinaryOp::Div, var("i")), BinaryOp::Gt, lit_int(0));
    if (part == 2) spec.order_keys.emplace_back(divide, true);
    if (part == 2) spec.order_over_input = true;
    WithBarrierOperator op(std::make_unique<RowsOperator>(3), std::move(spec));
    EXPECT_EQ(run_rows(op, fake_store()), std::vector<std::string>{"error: Runtime error: Division by zero"}) << part;
  }
}

TEST(WithBarrier, DescribesItsItemsAndPaging) {
  WithBarrierSpec spec;
  spec.items.emplace_back(var("x"), "y");
  spec.distinct = true;
  spec.order_keys.emplace_back(var("y"), true);
  spec.skip = 2;
  spec.limit = 3;
  // Describing needs no run, so an input of zero rows is enough.
  WithBarrierOperator op(std::make_unique<RowsOperator>(0), std::move(spec));
  EXPECT_EQ(op.describe().name, "WithBarrier");
  EXPECT_EQ(op.describe().details, "items=[x AS y], DISTINCT, ORDER BY, SKIP 2, LIMIT 3");
  ASSERT_EQ(op.describe().children.size(), 1u);
  EXPECT_EQ(op.describe().children[0].name, "Rows");

  // Parts that are not set leave no trace in the text, while an alias equal to its expression is
  // still written out.
  WithBarrierSpec plain;
  plain.items.emplace_back(var("x"), "x");
  EXPECT_EQ(WithBarrierOperator(std::make_unique<RowsOperator>(0), std::move(plain)).describe().details,
            "items=[x AS x]");
}

}  // namespace
}  // namespace tavrisk::executor::testing_ops
