/*
 * Checks how a column of property values chooses and changes its storage: sparse entries while
 * values are few or scattered, arrays with a base row and validity bits once those cost less, and
 * a mixed form once kinds meet. The tests write through ColumnStore, look inside the column at its
 * form, base, array length and count, then read values back to see that a change of form lost
 * nothing. The first test pins the cost comparison by itself, and the row numbers used later are
 * picked to fall on either side of its thresholds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "graph/storage/columnar.h"

namespace tavrisk::graph::storage {
namespace {

using PV = PropertyValue;

TEST(ColumnCostTest, DenseIsCheaperMatchesTheCostModel) {
  struct Case {
    ColumnCost cost;
    std::uint64_t span, values;
    bool dense;
  };
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // For integers the dense side costs 65 for each row of the span and the sparse side about 155.43
  // for each value. With 1024 values the sparse side comes to 159,158, so a span of 2448 (159,120)
  // still goes dense and 2449 (159,185) does not. When both sides saturate they are equal, and a
  // tie does not count as cheaper.
  const Case cases[] = {
      {kIntegerCost, 1024, 1024, true},        // 66,560 < 159,158
      {kIntegerCost, 1025, 1025, true},        // 66,625 < 159,314
      {kIntegerCost, 2000, 1001, true},        // 130,000 < 155,584
      {kIntegerCost, 1'000'000'001, 1001, false},
      {kIntegerCost, 1'023'001, 1024, false},
      {kIntegerCost, 2448, 1024, true},        // ~42% fill is the threshold
      {kIntegerCost, 2449, 1024, false},
      {kStringCost, 1814, 1024, true},         // ~56%
      {kStringCost, 1815, 1024, false},
      {kBooleanCost, 10'000, 1024, true},      // ~10%
      {kBooleanCost, 10'500, 1024, false},
      {kIntegerCost, kMax, kMax, false},       // both products saturate
      {kIntegerCost, 1, kMax, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dense_is_cheaper(c.cost, c.span, c.values), c.dense) << c.span << " rows, " << c.values << " values";
  }
}

// The first value written sets the column's kind. A datetime, a null or an array gets no typed
// column, so such a column is mixed from its first write.
TEST(ColumnTest, FirstValueChoosesKindAndStartsSparse) {
  struct Case {
    PV value;
    ColumnKind kind;
    ColumnForm form;
  };
  const Case cases[] = {
      {PV::integer(5), ColumnKind::Integer, ColumnForm::Sparse},
      {PV::floating(1.5), ColumnKind::Float, ColumnForm::Sparse},
      {PV::string("a"), ColumnKind::String, ColumnForm::Sparse},
      {PV::boolean(true), ColumnKind::Boolean, ColumnForm::Sparse},
      {PV::datetime(7), ColumnKind::Mixed, ColumnForm::Mixed},
      {PV::null(), ColumnKind::Mixed, ColumnForm::Mixed},
      {PV::array({PV::integer(1)}), ColumnKind::Mixed, ColumnForm::Mixed},
  };
  for (const Case& c : cases) {
    ColumnStore store;
    store.set_property(3, "p", c.value);
    const Column* col = store.column("p");
    ASSERT_NE(col, nullptr);
    EXPECT_EQ(col->kind(), c.kind) << c.value.debug();
    EXPECT_EQ(col->form(), c.form) << c.value.debug();
    EXPECT_EQ(store.get_property(3, "p"), c.value.is_null() ? PV::null() : c.value);
    // A stored null and an absent row both read as null, so has() is what tells them apart: row 3
    // is held even in the null case, row 4 is not.
    EXPECT_TRUE(col->has(3));
    EXPECT_TRUE(store.get_property(4, "p").is_null());
    EXPECT_FALSE(col->has(4));
  }
}

// Neither a read nor a removal may create a column as a side effect; otherwise asking for an
// unknown name would leave an empty column in the list.
TEST(ColumnTest, UnknownNameReadsNullAndCreatesNoColumn) {
  ColumnStore store;
  EXPECT_TRUE(store.get_property(1, "nope").is_null());
  store.remove_property(1, "nope");
  EXPECT_EQ(store.column("nope"), nullptr);
  EXPECT_TRUE(store.columns().empty());
}

TEST(ColumnTest, ColumnsKeepCreationOrderAndNames) {
  ColumnStore store;
  store.set_property(1, "b", PV::integer(1));
  store.set_property(1, "a", PV::string("x"));
  store.set_property(2, "b", PV::integer(2));
  // Positions follow the first write of a name, not the alphabet: "b" is at 0 and "a" at 1, and
  // the second write to "b" adds no column.
  ASSERT_EQ(store.names(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(store.columns()[1].kind(), ColumnKind::String);
  store.remove_property(1, "a");
  EXPECT_EQ(store.column("a")->size(), 0u);  // an emptied column stays
  EXPECT_EQ(store.columns().size(), 2u);
}

// Reaches the arrays of an integer column, or gives null while the column is not dense. The column
// must already exist, because the lookup result is dereferenced without a check. Tests call this
// again after a write that may have changed the form or moved the arrays.
const ColumnData<std::int64_t>::Dense* dense_ints(const ColumnStore& s, std::string_view name) {
  return s.column(name)->typed<std::int64_t>()->dense();
}

TEST(ColumnTest, SequentialRowsPromoteAtTheThousandTwentyFourthValue) {
  ColumnStore store;
  // These 1023 rows have no gaps, so dense would already cost less; the column stays sparse
  // because its size has not yet reached the first one at which it is judged.
  for (Row r = 0; r < 1023; ++r) store.set_property(r, "p", PV::integer(static_cast<std::int64_t>(r)));
  EXPECT_EQ(store.column("p")->form(), ColumnForm::Sparse);
  store.set_property(1023, "p", PV::integer(1023));
  const auto* d = dense_ints(store, "p");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->base, 0u);
  EXPECT_EQ(d->values.size(), 1024u);
  EXPECT_EQ(d->count, 1024u);
  store.set_property(1024, "p", PV::integer(-1));
  d = dense_ints(store, "p");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->values.size(), 1025u);
  // One validity bit per row in 64-bit words: 1024 rows fill 16 words exactly, so row 1024 needs a
  // seventeenth.
  EXPECT_EQ(d->validity.size(), 17u);
  EXPECT_EQ(d->count, 1025u);
  for (Row r = 0; r < 1024; ++r) ASSERT_EQ(store.get_property(r, "p"), PV::integer(static_cast<std::int64_t>(r)));
  EXPECT_EQ(store.get_property(1024, "p"), PV::integer(-1));
  EXPECT_TRUE(store.get_property(1025, "p").is_null());
  // Overwriting a held row neither counts twice nor grows.
  store.set_property(5, "p", PV::integer(55));
  EXPECT_EQ(dense_ints(store, "p")->count, 1025u);
  EXPECT_EQ(store.get_property(5, "p"), PV::integer(55));
}

TEST(ColumnTest, SparseColumnIsJudgedOnlyAtPowerOfTwoSizes) {
  ColumnStore store;
  // The 1024th write is a judging point, but the span of 1,023,001 rows at 65 each costs far more
  // than 159,158, so the column stays sparse.
  for (Row i = 0; i < 1024; ++i) store.set_property(i * 1000, "p", PV::integer(1));
  EXPECT_EQ(store.column("p")->form(), ColumnForm::Sparse);  // span 1,023,001
  // Judged at 2048 entries while the far rows still stretch the span.
  for (Row r = 1; r < 2000; ++r) store.set_property(r, "p", PV::integer(2));
  EXPECT_EQ(store.column("p")->form(), ColumnForm::Sparse);
  // Before this loop there are 3022 entries: 1024 far-spread rows plus 1999 new ones, less row
  // 1000, which was in both. Removing the 1021 rows from 3000 upwards leaves rows 0 to 2000. Rows
  // 1000 and 2000 stay because they belong to the gapless run.
  for (Row i = 3; i < 1024; ++i) store.remove_property(i * 1000, "p");
  // Rows 0..2000 now: dense would be cheaper, but removals never judge.
  EXPECT_EQ(store.column("p")->size(), 2001u);
  for (Row r = 2001; r < 2047; ++r) store.set_property(r, "p", PV::integer(3));
  EXPECT_EQ(store.column("p")->size(), 2047u);
  EXPECT_EQ(store.column("p")->form(), ColumnForm::Sparse);
  // The size reaches 2048, the next power of two, so the column is judged again. The span is now
  // 2048 as well, and the column goes dense in this very write.
  store.set_property(2047, "p", PV::integer(4));
  const auto* d = dense_ints(store, "p");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->base, 0u);
  EXPECT_EQ(d->values.size(), 2048u);
  EXPECT_EQ(d->count, 2048u);
  EXPECT_EQ(store.get_property(2047, "p"), PV::integer(4));
  EXPECT_EQ(store.get_property(0, "p"), PV::integer(1));
  EXPECT_EQ(store.get_property(1500, "p"), PV::integer(2));
}

// A write outside the arrays is weighed with the cost model using the value count after the write:
// 1001 values give a sparse cost of 155,584. If the widened span costs less, the arrays grow at
// the front or the back; if not, the column goes back to sparse.
TEST(ColumnTest, DenseColumnRebasesOrDemotesForRowsOutsideItsSpan) {
  struct Case {
    Row row;
    ColumnForm form;
    Row base;            // expected when dense
    std::size_t length;  // expected when dense
  };
  const Case cases[] = {
      {0, ColumnForm::Dense, 0, 2024},        // rebase: 131,560 < 155,584
      {999, ColumnForm::Dense, 0, 2024},      // rebase by as much again as the span, capped at row 0
      {2000, ColumnForm::Dense, 1000, 1024},  // inside the arrays: a refill
      {2500, ColumnForm::Dense, 1000, 1501},  // extend: 97,565 < 155,584
      {1'000'000'000, ColumnForm::Sparse, 0, 0},
      {std::numeric_limits<Row>::max(), ColumnForm::Sparse, 0, 0},  // span saturates
  };
  for (const Case& c : cases) {
    ColumnStore store;
    // 1024 values at 1000..2023 promote with base 1000; removing the top 24
    // leaves 1000 values in arrays of length 1024.
    for (Row r = 1000; r < 2024; ++r) store.set_property(r, "p", PV::integer(static_cast<std::int64_t>(r)));
    for (Row r = 2000; r < 2024; ++r) store.remove_property(r, "p");
    ASSERT_EQ(dense_ints(store, "p")->count, 1000u);
    store.set_property(c.row, "p", PV::integer(-7));
    const Column* col = store.column("p");
    EXPECT_EQ(col->form(), c.form) << c.row;
    EXPECT_EQ(col->size(), 1001u) << c.row;
    // Base and length mean something only for a dense result; the sparse cases carry zeros there
    // and have no arrays to look at.
    if (c.form == ColumnForm::Dense) {
      const auto* d = dense_ints(store, "p");
      EXPECT_EQ(d->base, c.base) << c.row;
      EXPECT_EQ(d->values.size(), c.length) << c.row;
      EXPECT_EQ(d->count, 1001u) << c.row;
    }
    EXPECT_EQ(store.get_property(c.row, "p"), PV::integer(-7));
    for (Row r = 1000; r < 2000; ++r) ASSERT_EQ(store.get_property(r, "p"), PV::integer(static_cast<std::int64_t>(r)));
    // In the case of row 999 the arrays now start at row 0, so row 0 has a slot without a value.
    // It must still read as null and not as the integer 0.
    if (c.row != 0) {
      EXPECT_TRUE(store.get_property(0, "p").is_null());
    }
  }
}

// Rows written in descending order (ids a deletion freed, taken back most
// recently freed first) rebase the arrays by a share of what they span each
// time (as much again for integers, which the cost model lets grow most; a
// half for texts): a few rebases, not one per row, and every value kept.
TEST(ColumnTest, DescendingRowsRebaseByAShareOfTheSpan) {
  struct Case {
    const char* name;
    bool text;
    double growth;  // each rebase's length over the last one's, at least
    std::size_t rebases;
  };
  // The limits leave a little room. Doubling from the 1024 rows of the promotion gives 1024, 2048
  // and so on to 65,536, and then the front reaches row 0: 8 lengths against a limit of 10.
  // Growing by half takes 13 lengths against a limit of 14.
  const Case cases[] = {{"integers", false, 2.0, 10}, {"texts", true, 1.5, 14}};
  constexpr Row kTop = 100'000;
  for (const Case& c : cases) {
    ColumnStore store;
    auto value = [&](Row r) {
      return c.text ? PV::string("t" + std::to_string(r)) : PV::integer(static_cast<std::int64_t>(r));
    };
    // Gives 0 while the column is sparse. The typed access has to name the kind the column holds,
    // hence one branch for texts and one for integers.
    auto length = [&]() -> std::size_t {
      const Column* col = store.column("p");
      if (c.text) {
        const auto* d = col->typed<std::string>()->dense();
        return d ? d->values.size() : 0;
      }
      const auto* d = col->typed<std::int64_t>()->dense();
      return d ? d->values.size() : 0;
    };
    std::vector<std::size_t> lengths;
    for (Row r = kTop; r > 0; --r) {
      store.set_property(r, "p", value(r));
      const std::size_t now = length();
      // Only a change of length is recorded, so the list ends up with one entry for the promotion
      // and one for each rebase after it.
      if (now != 0 && (lengths.empty() || lengths.back() != now)) lengths.push_back(now);
    }
    ASSERT_EQ(store.column("p")->form(), ColumnForm::Dense) << c.name;
    EXPECT_LE(lengths.size(), c.rebases) << c.name;
    for (std::size_t i = 1; i < lengths.size(); ++i) {
      // The last rebase is cut off at row 0 and cannot reach the full multiple, so the least
      // length asked for is capped at kTop.
      EXPECT_GE(lengths[i], std::min<std::size_t>(static_cast<std::size_t>(c.growth * lengths[i - 1]), kTop)) << c.name;
    }
    for (Row r = 1; r <= kTop; ++r) ASSERT_EQ(store.get_property(r, "p"), value(r)) << c.name;
    EXPECT_EQ(store.column("p")->size(), kTop) << c.name;
  }
}

TEST(ColumnTest, DemotedColumnIsNotPromotedInTheSameWrite) {
  // A dense column of 1023 values whose demotion brings it to exactly 1024
  // entries stays sparse, although 1024 is a promotion size.
  ColumnStore store;
  for (Row r = 0; r < 1024; ++r) store.set_property(r, "p", PV::integer(1));
  // Taking out row 0 first leaves 1023 values, so that the far write makes exactly 1024 entries
  // and not 1025.
  store.remove_property(0, "p");
  store.set_property(1'000'000, "p", PV::integer(2));
  EXPECT_EQ(store.column("p")->form(), ColumnForm::Sparse);
  EXPECT_EQ(store.column("p")->size(), 1024u);
}

TEST(ColumnTest, RemovalFromDenseClearsTheBitAndKeepsTheLength) {
  ColumnStore store;
  for (Row r = 10; r < 1034; ++r) store.set_property(r, "s", PV::string("value number " + std::to_string(r)));
  // The base is 10, so row 500 sits in slot 490. The pointer is used to the end of the test, which
  // relies on removals and the refill leaving the same arrays in place.
  const auto* d = store.column("s")->typed<std::string>()->dense();
  ASSERT_NE(d, nullptr);
  store.remove_property(500, "s");
  EXPECT_EQ(d->count, 1023u);
  EXPECT_EQ(d->values.size(), 1024u);
  EXPECT_TRUE(d->values[490].is_null());  // the slot's text is released
  EXPECT_FALSE(store.column("s")->has(500));
  // Again, below base, beyond the end: nothing happens.
  store.remove_property(500, "s");
  store.remove_property(3, "s");
  store.remove_property(5000, "s");
  EXPECT_EQ(d->count, 1023u);
  EXPECT_EQ(store.column("s")->form(), ColumnForm::Dense);
  // Re-filling the hole counts once.
  store.set_property(500, "s", PV::string("back"));
  EXPECT_EQ(d->count, 1024u);
  EXPECT_EQ(store.get_property(500, "s"), PV::string("back"));
}

TEST(ColumnTest, ForeignKindTurnsTheColumnMixedForGood) {
  struct Case {
    bool dense;
    PV foreign;
  };
  const Case cases[] = {
      {false, PV::floating(2.5)},
      {true, PV::floating(2.5)},
      {false, PV::null()},
      {true, PV::string("x")},
  };
  for (const Case& c : cases) {
    ColumnStore store;
    const Row n = c.dense ? 1024 : 3;
    for (Row r = 0; r < n; ++r) store.set_property(r, "p", PV::integer(static_cast<std::int64_t>(r)));
    ASSERT_EQ(store.column("p")->form(), c.dense ? ColumnForm::Dense : ColumnForm::Sparse);
    store.set_property(n + 5, "p", c.foreign);
    const Column* col = store.column("p");
    EXPECT_EQ(col->kind(), ColumnKind::Mixed);
    // The foreign value is counted too, even when it is null: the n integers plus one entry at row
    // n + 5.
    EXPECT_EQ(col->size(), n + 1);
    for (Row r = 0; r < n; ++r) ASSERT_EQ(store.get_property(r, "p"), PV::integer(static_cast<std::int64_t>(r)));
    EXPECT_TRUE(col->has(n + 5));
    if (c.foreign.is_null()) {
      EXPECT_TRUE(store.get_property(n + 5, "p").is_null());
    } else {
      EXPECT_EQ(store.get_property(n + 5, "p"), c.foreign);
    }
    // Later values of the old kind stay in the mixed map.
    for (Row r = 0; r < 2048; ++r) store.set_property(r, "p", PV::integer(1));
    EXPECT_EQ(col->kind(), ColumnKind::Mixed);
    store.remove_property(n + 5, "p");
    EXPECT_FALSE(col->has(n + 5));
  }
}

// An integer is not converted to fit a float column; the column turns mixed instead, so that each
// value reads back with the kind it was written with.
TEST(ColumnTest, IntegerIntoFloatColumnIsForeign) {
  ColumnStore store;
  store.set_property(1, "f", PV::floating(1.0));
  store.set_property(2, "f", PV::integer(1));
  EXPECT_EQ(store.column("f")->kind(), ColumnKind::Mixed);
  EXPECT_EQ(store.get_property(1, "f"), PV::floating(1.0));
  EXPECT_EQ(store.get_property(2, "f"), PV::integer(1));
}

TEST(ColumnTest, BooleanColumnsGoDenseAtLowFill) {
  ColumnStore store;
  // 1024 values over 8185 rows: 12.5% fill is enough for booleans.
  for (Row i = 0; i < 1024; ++i) store.set_property(i * 8 + 100, "b", PV::boolean(i % 2 == 0));
  const Column* col = store.column("b");
  EXPECT_EQ(col->form(), ColumnForm::Dense);
  EXPECT_EQ(store.get_property(100, "b"), PV::boolean(true));
  EXPECT_EQ(store.get_property(108, "b"), PV::boolean(false));
  // A gap between two booleans has to read as null, which the validity bits keep distinct from a
  // stored false.
  EXPECT_TRUE(store.get_property(101, "b").is_null());
  store.remove_row(100);
  EXPECT_FALSE(col->has(100));
}

}  // namespace
}  // namespace tavrisk::graph::storage
