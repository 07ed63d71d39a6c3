/*
 * Checks measure arithmetic and hierarchy rollups, from single operators up to whole indexes.
 * Tables pin parsing, combining and the float-to-integer conversion, then the Fenwick and segment
 * trees are set against a plain left fold. That same fold becomes the reference for the index:
 * check_rollups folds the values found in a node's closure, and check_equals_rebuild compares an
 * updated index with a fresh one. A measure has to be set before single values can be updated;
 * value lists run by position, while updates name a node id. The random engines have fixed seeds,
 * so a failing round can be repeated.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "index/hierarchy/monoid.h"
#include "index/hierarchy/oeh.h"

namespace tavrisk::index::hierarchy {
namespace {

using graph::NodeId;
using testing::Edges;
using testing::Builder;
using testing::kBuilders;
using testing::NamedBuilder;
using testing::poset_of;
using M = MeasureValue;
using Values = std::vector<std::optional<MeasureValue>>;

// Shifting 128 one bits right by one leaves 127 of them, the largest signed value, 2^127 - 1.
constexpr Int128 kMax = static_cast<Int128>(~UInt128{0} >> 1);
// Written as -kMax - 1 because 2^127 itself does not fit in the signed type and so cannot be
// negated.
constexpr Int128 kMin = -kMax - 1;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Compares printed forms rather than values, so a case that expects NaN can pass; == on the
// doubles would refuse it.
#define EXPECT_MEASURE(actual, expected) EXPECT_EQ(measure_debug(actual), measure_debug(expected))

TEST(RollupOpTest, ParsesTheFourNamesInAnyLetterCase) {
  // The explicit length 4 keeps the trailing NUL inside the string; built from the bare literal it
  // would end at the NUL and equal "sum". The row before it spells min with an accented i in
  // UTF-8, so letter folding must not stretch beyond ASCII.
  const std::vector<std::pair<std::string, std::optional<RollupOp>>> cases = {
      {"sum", RollupOp::Sum},   {"SUM", RollupOp::Sum},     {"Sum", RollupOp::Sum}, {"cOuNt", RollupOp::Count},
      {"min", RollupOp::Min},   {"MAX", RollupOp::Max},     {"sum ", std::nullopt}, {" sum", std::nullopt},
      {"", std::nullopt},       {"avg", std::nullopt},      {"summ", std::nullopt}, {"countt", std::nullopt},
      {"m\xc3\xadn", std::nullopt}, {std::string("sum\0", 4), std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_rollup(text), want) << '"' << text << '"';
  // The round trip ties the two functions together: a name changed in rollup_name alone fails
  // here.
  for (RollupOp op : {RollupOp::Sum, RollupOp::Count, RollupOp::Min, RollupOp::Max}) {
    EXPECT_EQ(parse_rollup(rollup_name(op)), op);
  }
}

TEST(CombineTest, KindsTiesAndNaN) {
  struct Case {
    RollupOp op;
    M a, b, want;
  };
  // Argument order matters in these rows. On a tie a is kept with its kind, and when NaN makes the
  // comparison unordered the result is b: Min(NaN, 1.0) is 1.0, but Min(1.0, NaN) is NaN. Empty
  // acts as the neutral element for the sum. Count adds as Sum does, so kMin + -1 wraps round to
  // kMax.
  const std::vector<Case> cases = {
      {RollupOp::Sum, M::integer(2), M::integer(3), M::integer(5)},
      {RollupOp::Sum, M::integer(2), M::floating(3.5), M::floating(5.5)},
      {RollupOp::Sum, M::empty(), M::floating(1.5), M::floating(1.5)},
      {RollupOp::Sum, M::integer(7), M::empty(), M::integer(7)},
      {RollupOp::Sum, M::integer(kMax), M::integer(1), M::integer(kMin)},  // wraps
      {RollupOp::Count, M::integer(kMin), M::integer(-1), M::integer(kMax)},
      {RollupOp::Min, M::integer(3), M::floating(4.5), M::integer(3)},  // keeps its kind
      {RollupOp::Min, M::floating(3.0), M::integer(3), M::floating(3.0)},  // a tie keeps a
      {RollupOp::Max, M::integer(3), M::floating(3.0), M::integer(3)},
      {RollupOp::Max, M::integer(-4), M::integer(9), M::integer(9)},
      {RollupOp::Min, M::floating(kNaN), M::floating(1.0), M::floating(1.0)},
      {RollupOp::Min, M::floating(1.0), M::floating(kNaN), M::floating(kNaN)},
      {RollupOp::Max, M::floating(kNaN), M::integer(1), M::integer(1)},
      {RollupOp::Min, M::empty(), M::empty(), M::empty()},
  };
  for (const Case& c : cases) {
    EXPECT_MEASURE(combine(c.op, c.a, c.b), c.want)
        << rollup_name(c.op) << "(" << measure_debug(c.a) << ", " << measure_debug(c.b) << ")";
  }
}

// A double cannot hold kMax = 2^127 - 1 exactly, so the upper limit is probed with 2^127, one
// above it, which has to clamp. The lower limit -2^127 is exactly kMin and needs no clamping. NaN
// becomes 0, and fractions are cut toward zero, so -2.9 gives -2 and not -3.
TEST(ConversionTest, FloatsBecomeIntegersBySaturatingTruncation) {
  const std::vector<std::pair<double, Int128>> cases = {
      {2.9, 2},          {-2.9, -2},       {kNaN, 0},
      {1e300, kMax},     {-1e300, kMin},   {std::numeric_limits<double>::infinity(), kMax},
      {-std::numeric_limits<double>::infinity(), kMin},
      {170141183460469231731687303715884105728.0, kMax},    // 2^127
      {-170141183460469231731687303715884105728.0, kMin},   // -2^127
  };
  // Compared with == inside EXPECT_TRUE, so a failure reports the double that went in rather than
  // two 128-bit integers.
  for (const auto& [in, want] : cases) EXPECT_TRUE(saturating_to_int128(in) == want) << in;

  // An integer tree given float deltas directly.
  Fenwick f = Fenwick::build(std::vector<M>(3, M::integer(0)));
  // Slots 0 and 1 end at the two extremes, whose sum is kMax + kMin = -1. Reading slot 1 alone as
  // a difference of prefixes gives -1 - kMax = kMin, so the extremes survive being summed
  // together.
  f.add(0, M::floating(1e300));
  f.add(1, M::floating(-1e300));
  f.add(2, M::floating(-2.9));
  // NaN converts to 0 and empty adds nothing, so slot 2 stays at the -2 that the truncated -2.9
  // left there.
  f.add(2, M::floating(kNaN));
  f.add(2, M::empty());
  EXPECT_MEASURE(f.range(0, 0), M::integer(kMax));
  EXPECT_MEASURE(f.range(1, 1), M::integer(kMin));
  EXPECT_MEASURE(f.range(2, 2), M::integer(-2));
  // An inverted range is an empty one and sums to integer 0.
  EXPECT_MEASURE(f.range(2, 1), M::integer(0));
}

// Values that never tie across kinds (even integers, odd halves), so a fold
// does not depend on its order; floats stay exact.
M random_value(std::mt19937_64& rng, bool with_empty) {
  // Without empties pick stops at 3, so one value in four is a float; with them floats and empties
  // each take one in five.
  const int pick = static_cast<int>(rng() % (with_empty ? 5 : 4));
  // The cast to signed comes before the subtraction; in unsigned arithmetic 5 - 20 would wrap to a
  // huge number. k runs from -20 to 20, giving even integers from -40 to 40 and halves from -19.5
  // to 20.5.
  const std::int64_t k = static_cast<std::int64_t>(rng() % 41) - 20;
  if (pick == 4) return M::empty();
  if (pick == 3) return M::floating(static_cast<double>(k) + 0.5);
  return M::integer(2 * k);
}

// A left fold with the running result as a, so on a tie the earlier value stays. No values at all
// give the identity: integer 0 for Sum, empty for Min and Max.
MeasureValue fold(RollupOp op, std::span<const M> values) {
  MeasureValue out = rollup_identity(op);
  for (const M& v : values) out = combine(op, out, v);
  return out;
}

// Updates and queries are interleaved, so the trees are compared after point changes as well as
// after the build. n can be 0, which covers trees without any slots; the update branch is skipped
// then because rng() % n would divide by zero.
TEST(RangeStructureTest, FenwickAndSegmentTreesMatchAFold) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 40; ++round) {
    const std::size_t n = rng() % 70;
    std::vector<M> values(n);
    for (M& v : values) v = random_value(rng, true);
    Fenwick sum = Fenwick::build(values);
    SegmentTree min = SegmentTree::build(values, RollupOp::Min);
    SegmentTree max = SegmentTree::build(values, RollupOp::Max);
    for (int step = 0; step < 60; ++step) {
      if (n > 0 && step % 3 == 0) {
        const std::size_t i = rng() % n;
        M now = random_value(rng, true);
        // Keep the tree's kind: a float tree takes any delta, an integer tree integers.
        if (!sum.is_float() && now.is_float()) now = M::integer(2);
        // Copied before the slot is overwritten, because the Fenwick tree takes the change and not
        // the new value, while the segment trees below take the value itself.
        const M old = values[i];
        values[i] = now;
        // Empty counts as 0 on either side: replacing integer 6 by empty adds -6. In an integer
        // tree neither value can be a float, since the build saw none and the line above swaps
        // arriving ones for integer 2.
        sum.add(i, sum.is_float() ? M::floating(now.to_double() - old.to_double())
                                  : M::integer(wrapping_sub(now.is_int() ? now.as_int() : 0,
                                                            old.is_int() ? old.as_int() : 0)));
        min.set(i, now);
        max.set(i, now);
      }
      // Both bounds run up to n + 1, so the queries include inverted ranges and ranges that reach
      // or start past the end.
      const std::size_t lo = rng() % (n + 2), hi = rng() % (n + 2);
      // The exclusive end, clipped to the values. With n = 5, lo = 3 and hi = 6 it is 5, leaving
      // two values; with lo = 5 the slice is empty and subspan is not called.
      const std::size_t top = std::min(hi + 1, n);
      const std::span<const M> slice =
          lo < top ? std::span<const M>(values).subspan(lo, top - lo) : std::span<const M>();
      MeasureValue want_sum = fold(RollupOp::Sum, slice);
      // The tree keeps the kind it was built with, even after its last float has been replaced, so
      // the expected sum is converted whatever the slice holds.
      if (sum.is_float()) want_sum = M::floating(want_sum.to_double());
      // Has to follow the conversion: an inverted range is integer 0 even on a float tree. With n
      // = 5 on a float tree, 5..6 wants float 0.0 while 4..2 wants integer 0.
      if (hi < lo) want_sum = M::integer(0);
      EXPECT_MEASURE(sum.range(lo, hi), want_sum) << lo << ".." << hi;
      EXPECT_MEASURE(min.range(lo, hi), fold(RollupOp::Min, slice)) << lo << ".." << hi;
      EXPECT_MEASURE(max.range(lo, hi), fold(RollupOp::Max, slice)) << lo << ".." << hi;
    }
    // -1000 lies below anything random_value returns, so if it were stored the minimum over the
    // whole range would show it.
    min.set(n, M::integer(-1000));  // beyond the end: ignored
    EXPECT_MEASURE(min.range(0, n), fold(RollupOp::Min, values));
  }
}

// Measures keyed by node id.
Values values_by_position(const OehIndex& ix, const std::map<std::uint64_t, M>& by_id) {
  // Follows the order of the poset's ids, because set_measure matches values to nodes by position.
  // A node missing from the map gets no value; a map id outside the poset is left out.
  Values out;
  for (NodeId id : ix.poset().ids()) {
    auto it = by_id.find(id.value);
    out.push_back(it == by_id.end() ? std::nullopt : std::optional<M>(it->second));
  }
  return out;
}

const std::vector<RollupOp> kAll = {RollupOp::Sum, RollupOp::Count, RollupOp::Min, RollupOp::Max};

// What each rollup must be, from the closure: the fold of the values at or
// below the node. A nested-set sum is a float everywhere once any value in
// the index is one; elsewhere only where a float takes part.
void check_rollups(const OehIndex& ix, const Values& values, const std::string& what) {
  // below[d][x] says that d is at or below x, x included. The closure holds each pair once, so a
  // node reached along two paths of a DAG enters the fold once and is not summed twice.
  const auto below = testing::closure(ix.poset());
  bool any_float = false;
  for (const auto& v : values) any_float = any_float || (v && v->is_float());
  for (Pos x = 0; x < ix.node_count(); ++x) {
    std::vector<M> under;
    std::uint64_t count = 0;
    for (Pos d = 0; d < ix.node_count(); ++d) {
      if (!below[d][x]) continue;
      // Counted before the value is looked at: Count is the number of nodes, whether or not they
      // carry a measure.
      ++count;
      if (values[d]) under.push_back(*values[d]);
    }
    MeasureValue sum = fold(RollupOp::Sum, under);
    if (ix.kind() == EncodingKind::NestedSet && any_float) sum = M::floating(sum.to_double());
    EXPECT_MEASURE(ix.rollup(x, RollupOp::Sum), sum) << what << " at " << x;
    EXPECT_MEASURE(ix.rollup(x, RollupOp::Min), fold(RollupOp::Min, under)) << what << " at " << x;
    EXPECT_MEASURE(ix.rollup(x, RollupOp::Max), fold(RollupOp::Max, under)) << what << " at " << x;
    EXPECT_MEASURE(ix.rollup(x, RollupOp::Count), M::integer(count)) << what << " at " << x;
  }
}

// A fresh index over the same poset with the same values answers the same.
void check_equals_rebuild(const OehIndex& ix, Builder build, const Edges& edges, const Values& values,
                          const std::string& what) {
  // Built from the same edges, so positions are taken to agree and the rollups can be compared
  // position by position.
  OehIndex fresh = build(poset_of(edges));
  ASSERT_TRUE(fresh.set_measure(values, kAll).has_value());
  // Equal rollups could still hide a tree of the wrong kind or a stale structure; the sizes have
  // to agree as well.
  EXPECT_EQ(ix.size_bytes(), fresh.size_bytes()) << what;
  for (Pos x = 0; x < ix.node_count(); ++x) {
    for (RollupOp op : kAll) EXPECT_MEASURE(ix.rollup(x, op), fresh.rollup(x, op)) << what << " at " << x;
  }
}

// Even rounds use forests and odd rounds DAGs, so builders that need a forest run in half of the
// rounds. After each update the index is held against both the closure and a rebuild, which
// catches an error at the step that caused it rather than at the end.
TEST(MeasureTest, RandomPosetsFoldLikeTheClosureThroughUpdates) {
  std::mt19937_64 rng(99);
  for (int round = 0; round < 30; ++round) {
    const std::size_t n = 2 + rng() % 30;
    const bool forest = round % 2 == 0;
    const Edges edges = forest ? testing::random_forest(rng, n) : testing::random_dag(rng, n, 3, 0.6);
    // poset_of has only the edges to take nodes from, and the modulo by node_count further down
    // needs at least one node.
    if (edges.empty()) continue;
    for (const NamedBuilder& b : kBuilders) {
      if (b.needs_forest && !forest) continue;
      const std::string what = "round " + std::to_string(round) + " " + b.name;
      OehIndex ix = b.build(poset_of(edges));
      Values values(ix.node_count());
      for (auto& v : values) {
        // About one node in four is left without a value, so absent measures are folded over too.
        if (rng() % 4 != 0) v = random_value(rng, false);
      }
      ASSERT_TRUE(ix.set_measure(values, kAll).has_value());
      check_rollups(ix, values, what);
      for (int step = 0; step < 12; ++step) {
        const Pos p = static_cast<Pos>(rng() % ix.node_count());
        // Left unset about one time in four, which makes the update remove the value at p instead
        // of replacing it.
        std::optional<M> now;
        if (rng() % 4 != 0) now = random_value(rng, false);
        values[p] = now;
        // p is a position but update_measure takes an id, so it is translated through the poset.
        ASSERT_TRUE(ix.update_measure(ix.poset().ids()[p], now));
        check_rollups(ix, values, what + " step " + std::to_string(step));
        check_equals_rebuild(ix, b.build, edges, values, what + " step " + std::to_string(step));
      }
    }
  }
}

TEST(MeasureTest, MixedKindsAtARootOfTwoChildren) {
  // Root 1 carries Int 2, child 2 Float 3.5, child 3 nothing.
  const Edges edges = {{2, 1}, {3, 1}};
  for (const NamedBuilder& b : kBuilders) {
    OehIndex ix = b.build(poset_of(edges));
    // Node 3 gets no value. The sum 2 + 3.5 = 5.5 turns float, while Min hands back integer 2 in
    // its own kind, and Count is 3 although only two nodes carry a measure.
    ASSERT_TRUE(ix.set_measure(values_by_position(ix, {{1, M::integer(2)}, {2, M::floating(3.5)}}), kAll).has_value());
    const Pos root = *ix.poset().idx(NodeId(1));
    EXPECT_MEASURE(ix.rollup(root, RollupOp::Sum), M::floating(5.5)) << b.name;
    EXPECT_MEASURE(ix.rollup(root, RollupOp::Max), M::floating(3.5)) << b.name;
    EXPECT_MEASURE(ix.rollup(root, RollupOp::Min), M::integer(2)) << b.name;
    EXPECT_MEASURE(ix.rollup(root, RollupOp::Count), M::integer(3)) << b.name;
    // A leaf answers its own value, or the identity without one.
    EXPECT_MEASURE(ix.rollup_id(NodeId(2), RollupOp::Min), M::floating(3.5)) << b.name;
    EXPECT_MEASURE(ix.rollup_id(NodeId(3), RollupOp::Max), M::empty()) << b.name;
    // A nested-set sum is a float everywhere once any value is one.
    EXPECT_MEASURE(ix.rollup_id(NodeId(3), RollupOp::Sum),
                   ix.kind() == EncodingKind::NestedSet ? M::floating(0.0) : M::integer(0))
        << b.name;
    EXPECT_MEASURE(ix.rollup_id(NodeId(3), RollupOp::Count), M::integer(1)) << b.name;
    // An id outside the poset yields no answer, which differs from the empty measure of a node
    // without values.
    EXPECT_EQ(ix.rollup_id(NodeId(9), RollupOp::Count), std::nullopt) << b.name;
  }
}

TEST(MeasureTest, AnIntegerSumTurningFloatMatchesARebuild) {
  // All integers: an integer tree. A float arriving must not be truncated
  // into it (5 -> 2.5 lowers the sum by 2.5, not 2), and when the last float
  // leaves, the sum is an integer again, as a fresh build gives.
  const Edges edges = {{2, 1}, {3, 1}, {4, 2}};
  OehIndex ix = OehIndex::build_nested_set(poset_of(edges));
  std::map<std::uint64_t, M> by_id = {{1, M::integer(1)}, {2, M::integer(5)}, {3, M::integer(10)}, {4, M::integer(100)}};
  ASSERT_TRUE(ix.set_measure(values_by_position(ix, by_id), kAll).has_value());
  const Pos root = *ix.poset().idx(NodeId(1));
  // 1 + 5 + 10 + 100 = 116. Node 4 lies under node 2, so its 100 reaches the root through node 2.
  EXPECT_MEASURE(ix.rollup(root, RollupOp::Sum), M::integer(116));
  const std::uint64_t integer_bytes = ix.size_bytes().first;

  ASSERT_TRUE(ix.update_measure(NodeId(2), M::floating(2.5)));
  by_id[2] = M::floating(2.5);
  // The root is now 1 + 2.5 + 10 + 100 = 113.5, and node 2 with its child 2.5 + 100 = 102.5.
  EXPECT_MEASURE(ix.rollup(root, RollupOp::Sum), M::floating(113.5));
  EXPECT_MEASURE(ix.rollup_id(NodeId(2), RollupOp::Sum), M::floating(102.5));
  check_equals_rebuild(ix, &OehIndex::build_nested_set, edges, values_by_position(ix, by_id), "to float");
  // Float sums take 8 bytes an entry and integer sums 16. With one entry more than the four nodes,
  // that is 40 bytes against 80.
  EXPECT_LT(ix.size_bytes().first, integer_bytes);

  ASSERT_TRUE(ix.update_measure(NodeId(2), M::integer(5)));
  by_id[2] = M::integer(5);
  EXPECT_MEASURE(ix.rollup(root, RollupOp::Sum), M::integer(116));
  EXPECT_EQ(ix.size_bytes().first, integer_bytes);
  check_equals_rebuild(ix, &OehIndex::build_nested_set, edges, values_by_position(ix, by_id), "back to integer");

  // Removing a value takes it out of every rollup.
  ASSERT_TRUE(ix.update_measure(NodeId(4), std::nullopt));
  EXPECT_MEASURE(ix.rollup(root, RollupOp::Sum), M::integer(16));
  EXPECT_MEASURE(ix.rollup(root, RollupOp::Max), M::integer(10));
  EXPECT_MEASURE(ix.rollup_id(NodeId(4), RollupOp::Min), M::empty());
}

TEST(MeasureTest, WithoutAMeasureOnlyCountAnswers) {
  OehIndex ix = OehIndex::build_nested_set(poset_of({{2, 1}, {3, 1}}));
  const Pos root = *ix.poset().idx(NodeId(1));
  EXPECT_MEASURE(ix.rollup(root, RollupOp::Count), M::integer(3));
  for (RollupOp op : {RollupOp::Sum, RollupOp::Min, RollupOp::Max}) {
    EXPECT_EQ(ix.rollup(root, op), std::nullopt);
    EXPECT_FALSE(ix.has_rollup(op));
  }
  EXPECT_TRUE(ix.has_rollup(RollupOp::Count));
  // With no measure set there is nothing to update, and the call says so by returning false
  // although node 2 exists.
  EXPECT_FALSE(ix.update_measure(NodeId(2), M::integer(1)));

  // A list that does not cover the poset is refused as a value, and the
  // index stays as it was.
  auto refused = ix.set_measure(Values(2, M::integer(1)), kAll);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), HierarchyError::Kind::Internal);
  EXPECT_EQ(refused.error().to_string(), "measure must cover the poset");
  EXPECT_FALSE(ix.has_measure());

  // Only the ops asked for get a structure; a node outside is refused.
  ASSERT_TRUE(ix.set_measure(Values(3, M::integer(1)), std::vector<RollupOp>{RollupOp::Min}).has_value());
  EXPECT_TRUE(ix.has_rollup(RollupOp::Min));
  EXPECT_FALSE(ix.has_rollup(RollupOp::Sum));
  EXPECT_FALSE(ix.update_measure(NodeId(9), M::integer(1)));
  // Segment tree: 2 x 4 cells of 32 bytes.
  EXPECT_EQ(ix.size_bytes().first - ix.size_bytes().second, 2u * 4 * 32);
}

TEST(MeasureTest, RollupBytesFollowTheFixedAccounting) {
  const Edges edges = {{2, 1}, {3, 1}, {4, 2}, {5, 2}};
  OehIndex nested = OehIndex::build_nested_set(poset_of(edges));
  ASSERT_TRUE(nested.set_measure(Values(5, M::integer(1)), std::vector<RollupOp>{RollupOp::Sum}).has_value());
  // The second number leaves out the rollup structures, so the difference is their cost alone:
  // five nodes plus one entry, at 16 bytes each, make 96.
  EXPECT_EQ(nested.size_bytes().first - nested.size_bytes().second, 6u * 16);
  // Setting a measure again replaces the earlier structures. What remains is 6 * 8 = 48 bytes for
  // the float sum plus 2 * 8 * 32 = 512 for Max, whose five values round up to eight leaves.
  ASSERT_TRUE(nested.set_measure(Values(5, M::floating(1.5)), std::vector<RollupOp>{RollupOp::Sum, RollupOp::Max}).has_value());
  EXPECT_EQ(nested.size_bytes().first - nested.size_bytes().second, 6u * 8 + 2u * 8 * 32);

  OehIndex chain = OehIndex::build_chain(poset_of(edges));
  ASSERT_TRUE(chain.set_measure(Values(5, M::integer(1)), std::vector<RollupOp>{RollupOp::Sum, RollupOp::Count}).has_value());
  // Chains cover 5 nodes; one extra entry per chain.
  EXPECT_EQ(chain.size_bytes().first - chain.size_bytes().second, 32u * (5 + *chain.width()));

  OehIndex near = OehIndex::build_near_tree(poset_of(edges));
  ASSERT_TRUE(near.set_measure(Values(5, M::integer(1)), kAll).has_value());
  // Here a measure adds nothing to the accounted size, yet the rollups are still on offer.
  EXPECT_EQ(near.size_bytes().first, near.size_bytes().second);
  EXPECT_TRUE(near.has_rollup(RollupOp::Sum));
}

}  // namespace
}  // namespace tavrisk::index::hierarchy
