// DataChunk and its vectors: null masks, selection narrowing, typed loads
// from store reads, and the factorised form (runs of inner rows per outer
// row) against the flat rows it stands for.
#include "query/runtime/data_chunk.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "graph/store.h"

namespace tavrisk::runtime {
namespace {

using graph::NodeId;
using graph::PropertyValue;

// A stand-in for the executor's value type.
struct TestValue {
  std::string text;
};

// Counts are capped by the rows asked about: 100 valid over 70 rows gives 70, while 65 valid over
// 100 rows gives 65. The cases at 63, 64 and 65 would show a slip of one around a multiple of 64.
TEST(ValidityMaskTest, FirstValidAndCounts) {
  struct Case {
    std::size_t valid;
    std::size_t rows;
    std::size_t count;
  };
  const std::vector<Case> cases = {{0, 10, 0}, {1, 10, 1}, {63, 64, 63}, {64, 64, 64}, {65, 100, 65},
                                   {2048, 2048, 2048}, {100, 70, 70}};
  for (const Case& c : cases) {
    ValidityMask m;
    m.reserve(kChunkCapacity);
    m.set_first_valid(c.valid);
    EXPECT_EQ(m.count_valid(c.rows), c.count) << c.valid << " " << c.rows;
    // With no valid rows, c.valid - 1 would wrap around to a huge unsigned index, so this check
    // needs the guard.
    if (c.valid > 0) EXPECT_TRUE(m.valid(c.valid - 1));
    if (c.valid < kChunkCapacity) EXPECT_FALSE(m.valid(c.valid));
  }
  ValidityMask m;
  m.reserve(64);
  m.set_valid(5);
  m.set(6, true);
  // The later call wins for row 5, and clearing it must leave its neighbour, row 6, as it was.
  m.set_null(5);
  EXPECT_FALSE(m.valid(5));
  EXPECT_TRUE(m.valid(6));
}

TEST(SelectionVectorTest, RefineKeepsOrderAndComposes) {
  SelectionVector s;
  // Without a selection, the count is whatever size the caller passes in and each position maps to
  // itself.
  EXPECT_EQ(s.count(10), 10u);
  EXPECT_EQ(s.row(3), 3u);
  s.refine(10, [](std::size_t r) { return r % 2 == 0; });
  ASSERT_EQ(s.count(10), 5u);
  // The predicate runs over the survivors 0, 2, 4, 6, 8 and drops only 4. Applied to all ten rows
  // it would have brought the odd ones back.
  s.refine(10, [](std::size_t r) { return r != 4; });
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < s.count(10); ++i) rows.push_back(s.row(i));
  EXPECT_EQ(rows, (std::vector<std::size_t>{0, 2, 6, 8}));
  // A selection narrowed to nothing stays at zero rows; it must not read as "no selection", which
  // would mean every row. Only select_all goes back to that.
  s.refine(10, [](std::size_t) { return false; });
  EXPECT_EQ(s.count(10), 0u);
  s.select_all();
  EXPECT_EQ(s.count(3), 3u);
  const std::vector<std::uint16_t> picked = {1, 2047};
  s.assign(picked);
  EXPECT_EQ(s.count(kChunkCapacity), 2u);
  EXPECT_EQ(s.row(1), 2047u);
}

TEST(DataChunkTest, ColumnsByTypeAndAFilterBySelection) {
  const std::vector<ColumnType> types = {ColumnType::NodeId, ColumnType::Int64, ColumnType::Value,
                                         ColumnType::Bool};
  DataChunk<TestValue> chunk(types);
  chunk.reserve(kChunkCapacity);
  ASSERT_EQ(chunk.column_count(), 4u);
  EXPECT_EQ(chunk.type(2), ColumnType::Value);
  EXPECT_FALSE(chunk.factorised());
  auto& ids = chunk.column<NodeIdVector>(0);
  auto& ages = chunk.column<Int64Vector>(1);
  auto& names = chunk.column<ValueVector<TestValue>>(2);
  for (std::size_t i = 0; i < kChunkCapacity; ++i) {
    ids.set(i, NodeId(i + 1));
    if (i % 3 == 0) {
      ages.set_null(i);
    } else {
      ages.set(i, static_cast<std::int64_t>(i));
    }
    names.set(i, TestValue{i % 2 == 0 ? "A" + std::to_string(i) : "B"});
  }
  // Cells are written by row index first, and the size is declared afterwards; the filters below
  // take their row range from it.
  chunk.set_size(kChunkCapacity);
  // age > 30 AND name STARTS WITH 'A', nulls dropping out.
  chunk.selection().refine(chunk.size(), [&](std::size_t r) { return ages.valid(r) && ages[r] > 30; });
  chunk.selection().refine(chunk.size(), [&](std::size_t r) { return names[r].text.starts_with("A"); });
  std::size_t expect = 0;
  // The same filter in plain arithmetic. The first match is 32: 30 is not above 30, 31 is odd, and
  // 32 is even and not a multiple of 3.
  for (std::size_t i = 0; i < kChunkCapacity; ++i) expect += (i % 3 != 0 && i > 30 && i % 2 == 0) ? 1 : 0;
  EXPECT_EQ(chunk.flat_count(), expect);
  std::vector<std::size_t> seen;
  chunk.for_each_row([&](std::size_t r, std::size_t inner) {
    EXPECT_EQ(inner, DataChunk<TestValue>::kNoInner);
    seen.push_back(r);
  });
  ASSERT_EQ(seen.size(), expect);
  EXPECT_EQ(seen.front(), 32u);
  // Clearing must drop the selection along with the rows, or the next fill would be read through
  // the old filter.
  chunk.clear();
  EXPECT_EQ(chunk.flat_count(), 0u);
  EXPECT_FALSE(chunk.selection().active());
}

TEST(DataChunkTest, FactorisedRunsStandForTheFlatRows) {
  // Outer: three source nodes; inner: their far ends, 2, 0 and 3 of them.
  const std::vector<ColumnType> types = {ColumnType::NodeId, ColumnType::NodeId, ColumnType::EdgeId};
  const std::vector<std::size_t> inner = {1, 2};
  DataChunk<TestValue> chunk(types, inner);
  chunk.reserve(16);
  EXPECT_TRUE(chunk.factorised());
  EXPECT_TRUE(chunk.is_inner(1));
  EXPECT_FALSE(chunk.is_inner(0));
  auto& src = chunk.column<NodeIdVector>(0);
  auto& dst = chunk.column<NodeIdVector>(1);
  auto& rel = chunk.column<EdgeIdVector>(2);
  const std::vector<std::vector<std::uint64_t>> far = {{10, 11}, {}, {12, 13, 14}};
  for (std::size_t r = 0; r < far.size(); ++r) {
    src.set(r, NodeId(r + 1));
    // The inner columns share one row index that continues across outer rows, so each run starts
    // where the closed ones end: 0, 2 and 2 here.
    const std::size_t start = chunk.inner_size();
    for (std::size_t k = 0; k < far[r].size(); ++k) {
      dst.set(start + k, NodeId(far[r][k]));
      rel.set(start + k, graph::EdgeId(100 + far[r][k]));
    }
    // Every outer row closes a run, even an empty one. Skipping the second row's zero would hand
    // the run of three to the wrong outer row.
    chunk.close_run(far[r].size());
  }
  chunk.set_size(far.size());
  EXPECT_EQ(chunk.inner_size(), 5u);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> flat;
  // Source 2 has an empty run, so it yields no flat row at all rather than one with a missing end.
  chunk.for_each_row([&](std::size_t r, std::size_t k) { flat.emplace_back(src[r].value, dst[k].value); });
  EXPECT_EQ(flat, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 10}, {1, 11}, {3, 12}, {3, 13}, {3, 14}}));
  EXPECT_EQ(chunk.flat_count(), 5u);
  // Dropping an outer row drops its whole run.
  chunk.selection().refine(chunk.size(), [&](std::size_t r) { return r != 2; });
  EXPECT_EQ(chunk.flat_count(), 2u);
}

TEST(DataChunkTest, TypedVectorsLoadStoreReads) {
  graph::GraphStore store;
  std::vector<NodeId> ids;
  for (int i = 0; i < 5; ++i) {
    ids.push_back(store.create_node_with_labels({"P"}));
    // Node 2 gets no age, so its row must load as null while the rows around it keep their values.
    if (i != 2) ASSERT_TRUE(store.set_node_property("t", ids.back(), "age", PropertyValue::integer(i * 10)));
    ASSERT_TRUE(store.set_node_property("t", ids.back(), "w", PropertyValue::floating(i + 0.5)));
  }
  graph::PropertyColumn read;
  store.read_node_property("age", ids, read);
  Int64Vector ages;
  ASSERT_TRUE(load(read, ages));
  EXPECT_EQ(ages[1], 10);
  EXPECT_FALSE(ages.valid(2));
  EXPECT_EQ(ages.validity().count_valid(5), 4u);
  // Integers are not widened to doubles: a load into a vector of another type reports false.
  DoubleVector wrong;
  EXPECT_FALSE(load(read, wrong));

  store.read_node_property("w", ids, read);
  DoubleVector ws;
  ASSERT_TRUE(load(read, ws));
  EXPECT_EQ(ws[4], 4.5);
  EXPECT_EQ(ws.validity().count_valid(5), 5u);

  store.read_node_property("none", ids, read);
  BoolVector flags;
  flags.reserve(8);
  // Row 0 starts out valid so that the count of zero below proves the load resets old validity. A
  // property no node has loads into a Bool vector as all nulls, not as a type mismatch.
  flags.set(0, 1);
  ASSERT_TRUE(load(read, flags));
  EXPECT_EQ(flags.validity().count_valid(5), 0u);
}

// A column asked for that the plan did not make (out of range, or of
// another type) stops a checked build at the asking line; an unchecked one
// throws, which the client boundary turns into an error, never a crash.
TEST(DataChunkTest, AColumnThePlanDidNotMakeIsCaught) {
  const std::vector<ColumnType> types = {ColumnType::NodeId, ColumnType::Value};
  DataChunk<TestValue> chunk(types);
  chunk.reserve(4);
#if defined(TAVRISK_ASSERTIONS)
  // The threadsafe style runs the test binary again for each death test instead of continuing
  // straight from a fork, which matters if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(chunk.column<NodeIdVector>(2), "assertion failed");
  EXPECT_DEATH(chunk.column<Int64Vector>(0), "assertion failed");
  EXPECT_DEATH(chunk.type(2), "assertion failed");
#else
  EXPECT_THROW(chunk.column<NodeIdVector>(2), std::out_of_range);
  // Column 0 exists but holds node ids, so the failure comes from the type and not the index;
  // index 2 above is one past the last column.
  EXPECT_THROW(chunk.column<Int64Vector>(0), std::bad_variant_access);
#endif
}

}  // namespace
}  // namespace tavrisk::runtime
