// The Aggregate operator over hand-built rows: grouping and folding against
// a plain reference fold, its plan text, and its run lifecycle.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <random>

#include "base/memory_budget.h"
#include "ops_fixture.h"
#include "query/executor/aggregate/aggregate.h"
#include "query/executor/aggregate/aggregator_state.h"
#include "query/executor/eval/binary.h"

namespace tavrisk::executor::testing_ops {
namespace {

using query::Expression;

AggregateFunction agg(AggregateType type, Expression arg, std::string alias, bool distinct = false) {
  AggregateFunction fn;
  fn.type = type;
  fn.argument = std::move(arg);
  fn.alias = std::move(alias);
  fn.distinct = distinct;
  return fn;
}

Expression one() { return Expression::literal(PropertyValue::integer(1)); }

// Random rows binding k (a small integer, a string or null) and v (an
// integer, a float, a string or null), folded by the operator and by a
// plain loop over the rows, group by group.
TEST(Aggregate, MatchesAPlainFoldOverRandomRows) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    const std::size_t n = std::uniform_int_distribution<std::size_t>(0, 5000)(rng);
    std::vector<Record> rows;
    for (std::size_t i = 0; i < n; ++i) {
      Record r;
      const int k = std::uniform_int_distribution<int>(0, 6)(rng);
      r.bind("k", k == 6 ? Value() : k == 5 ? Value(PropertyValue::string("s")) : ival(k));
      const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
      const std::int64_t x = std::uniform_int_distribution<std::int64_t>(-1000, 1000)(rng);
      r.bind("v", kind == 0   ? Value()
                  : kind == 1 ? Value(PropertyValue::string(std::to_string(x)))
                  : kind == 2 ? Value(PropertyValue::floating(static_cast<double>(x) / 4))
                              : ival(x));
      rows.push_back(std::move(r));
    }

    // The reference: per key (by its debug text), the values in order.
    std::map<std::string, std::vector<Value>> groups;
    for (const Record& r : rows) groups[show(*r.get("k"))].push_back(*r.get("v"));
    std::vector<std::string> expected;
    for (const auto& [key, values] : groups) {
      std::int64_t count = 0, isum = 0;
      double fsum = 0;
      bool all_int = true;
      std::optional<PropertyValue> lo, hi;
      PropertyValue::Array items;
      for (const Value& v : values) {
        if (v.is_null()) continue;
        const PropertyValue& p = *v.as_property();
        ++count;
        items.push_back(p);
        if (!lo || PropertyValue::cmp(p, *lo) < 0) lo = p;
        if (!hi || PropertyValue::cmp(p, *hi) > 0) hi = p;
        if (p.is(graph::PropertyKind::Integer)) {
          isum += p.as_integer();
          fsum += static_cast<double>(p.as_integer());
        } else if (p.is(graph::PropertyKind::Float)) {
          all_int = false;
          fsum += p.as_float();
        }
      }
      const Value sum = all_int ? ival(isum) : Value(PropertyValue::floating(fsum));
      expected.push_back("k=" + key + " rows=" + show(ival(static_cast<std::int64_t>(values.size()))) +
                         " n=" + show(ival(count)) + " s=" + show(sum) + " lo=" + (lo ? lo->debug() : "Null") +
                         " hi=" + (hi ? hi->debug() : "Null") +
                         " l=" + PropertyValue::array(std::move(items)).debug());
    }

    std::vector<AggregateFunction> aggs;
    aggs.push_back(agg(AggregateType::Count, one(), "rows"));
    aggs.push_back(agg(AggregateType::Count, Expression::variable("v"), "n"));
    aggs.push_back(agg(AggregateType::Sum, Expression::variable("v"), "s"));
    aggs.push_back(agg(AggregateType::Min, Expression::variable("v"), "lo"));
    aggs.push_back(agg(AggregateType::Max, Expression::variable("v"), "hi"));
    aggs.push_back(agg(AggregateType::Collect, Expression::variable("v"), "l"));
    GroupKeys keys;
    keys.emplace_back(Expression::variable("k"), "k");
    AggregateOperator op(std::make_unique<FixedRows>(std::move(rows)), std::move(keys), std::move(aggs));
    std::vector<std::string> actual = run_rows(op, fake_store());
    for (std::string& row : actual) {
      // Nulls of either form read alike.
      for (std::size_t at; (at = row.find("Property(Null)")) != std::string::npos;) row.replace(at, 14, "Null");
    }
    std::sort(actual.begin(), actual.end());
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(actual, expected) << "round " << round;
  }
}

TEST(Aggregate, GlobalCountsEveryRowOfALongInputAndYieldsOneRowOverNone) {
  std::vector<AggregateFunction> aggs;
  aggs.push_back(agg(AggregateType::Count, one(), "c"));
  aggs.push_back(agg(AggregateType::Sum, Expression::variable("i"), "s"));
  AggregateOperator op(std::make_unique<RowsOperator>(70000), {}, std::move(aggs));
  EXPECT_EQ(run_rows(op, fake_store()), std::vector<std::string>{"c=Integer(70000) s=Integer(2449965000)"});
  // A second run aggregates again over the input from its start.
  EXPECT_EQ(run_rows(op, fake_store()).size(), 1u);

  std::vector<AggregateFunction> none;
  none.push_back(agg(AggregateType::Count, one(), "c"));
  none.push_back(agg(AggregateType::Avg, Expression::variable("i"), "a"));
  AggregateOperator empty(std::make_unique<RowsOperator>(0), {}, std::move(none));
  EXPECT_EQ(run_rows(empty, fake_store()), std::vector<std::string>{"c=Integer(0) a=Null"});

  GroupKeys keys;
  keys.emplace_back(Expression::variable("i"), "i");
  std::vector<AggregateFunction> counted;
  counted.push_back(agg(AggregateType::Count, one(), "c"));
  AggregateOperator grouped(std::make_unique<RowsOperator>(0), std::move(keys), std::move(counted));
  EXPECT_TRUE(run_rows(grouped, fake_store()).empty());
}

TEST(Aggregate, AnInputErrorFailsTheRunWithNothingHandedUp) {
  std::vector<AggregateFunction> aggs;
  aggs.push_back(agg(AggregateType::Count, one(), "c"));
  AggregateOperator op(std::make_unique<RowsOperator>(5000, 4000), {}, std::move(aggs));
  EXPECT_EQ(run_rows(op, fake_store()), std::vector<std::string>{"error: Runtime error: boom"});
}

TEST(Aggregate, DescribesItsKeysAndAggregates) {
  GroupKeys keys;
  keys.emplace_back(Expression::property("n", "city"), "city");
  std::vector<AggregateFunction> aggs;
  aggs.push_back(agg(AggregateType::Count, Expression::variable("p"), "total", true));
  aggs.push_back(agg(AggregateType::PercentileCont, Expression::property("p", "age"), "pc"));
  AggregateOperator op(std::make_unique<RowsOperator>(0), std::move(keys), std::move(aggs));
  const OperatorDescription d = op.describe();
  EXPECT_EQ(d.name, "Aggregate");
  EXPECT_EQ(d.details, "group_by=[n.city AS city], aggs=[count(p) AS total, percentilecont(p.age) AS pc]");

  std::vector<AggregateFunction> global;
  global.push_back(agg(AggregateType::Count, one(), "c"));
  AggregateOperator g(std::make_unique<RowsOperator>(0), {}, std::move(global));
  EXPECT_EQ(g.describe().details, "aggs=[count(Integer(1)) AS c]");
}

// States of one aggregate merged give what one state fed every value gives.
TEST(AggregatorState, MergedStatesEqualOneStateOverAllValues) {
  const std::vector<std::vector<Value>> parts = {
      {ival(1), ival(2), Value(PropertyValue::string("a"))}, {ival(2), Value(PropertyValue::floating(0.5))}, {}};
  for (AggregateType type : {AggregateType::Count, AggregateType::Sum, AggregateType::Avg, AggregateType::Min,
                             AggregateType::Max, AggregateType::Collect, AggregateType::PercentileDisc,
                             AggregateType::StDevP}) {
    for (bool distinct : {false, true}) {
      AggregateFunction fn = agg(type, one(), "x", distinct);
      AggregatorState whole(fn);
      AggregatorState merged(fn);
      for (const auto& part : parts) {
        AggregatorState s(fn);
        for (const Value& v : part) {
          ASSERT_TRUE(whole.update(v));
          ASSERT_TRUE(s.update(v));
        }
        ASSERT_TRUE(merged.merge(std::move(s)));
      }
      EXPECT_EQ(show(merged.result()), show(whole.result())) << static_cast<int>(type) << " " << distinct;
    }
  }
}

// collect(DISTINCT) and count(DISTINCT) over a value of every kind: one
// member per key (nodes and relationships by identity whatever their form,
// paths, lists and maps by content however they were made, 0.0 and -0.0 one
// member, every NaN one member, Integer 1 and Float 1.0 two), the first
// value seen kept, nulls skipped. With anything but property values the
// collected list keeps the order of arrival.
TEST(AggregatorState, DistinctAggregatesTakeEveryKindByKey) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Value node1 = Value::node_ref(NodeId(1));
  ValueMap map;
  map.insert("a", node1);
  const std::vector<Value> values = {
      node1,
      Value::node(NodeId(1), graph::Node{}),
      Value::node_ref(NodeId(2)),
      Value::edge_ref(EdgeId(1), NodeId(1), NodeId(2), TypeName("R")),
      Value::edge(EdgeId(1), graph::Edge{}),
      Value::path({NodeId(1), NodeId(2)}, {EdgeId(1)}),
      Value::path({NodeId(1), NodeId(2)}, {EdgeId(1)}),
      Value(Value::List{node1}),
      Value(Value::List{Value::node(NodeId(1), graph::Node{})}),
      Value(std::move(map)),
      Value(PropertyValue::floating(0.0)),
      Value(PropertyValue::floating(-0.0)),
      Value(PropertyValue::floating(nan)),
      Value(PropertyValue::floating(-nan)),
      ival(1),
      Value(PropertyValue::floating(1.0)),
      Value(Value::List{ival(1)}),
      Value(PropertyValue::array({PropertyValue::integer(1)})),
      Value::null(),
      Value(PropertyValue::null()),
  };
  AggregatorState collect(agg(AggregateType::Collect, one(), "l", true));
  AggregatorState count(agg(AggregateType::Count, one(), "c", true));
  for (const Value& v : values) {
    ASSERT_TRUE(collect.update(v));
    ASSERT_TRUE(count.update(v));
  }
  EXPECT_EQ(show(count.result()), "Integer(11)");
  EXPECT_EQ(show(collect.result()),
            "[N1,N2,E1,P(1,2|1),[N1],Map({\"a\": NodeRef(NodeId(1))}),Float(0.0),Float(NaN),Integer(1),Float(1.0),"
            "Array([Integer(1)])]");
}

// Distinct property values are collected in ascending order, the first of
// two values that are one key kept.
TEST(AggregatorState, DistinctPropertyValuesAreCollectedInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const auto& [values, expected] : std::vector<std::pair<std::vector<Value>, std::string>>{
           {{ival(3), ival(1), ival(3), ival(2)}, "Array([Integer(1), Integer(2), Integer(3)])"},
           {{Value(PropertyValue::floating(-0.0)), Value(PropertyValue::floating(0.0))}, "Array([Float(-0.0)])"},
           {{Value(PropertyValue::floating(0.0)), Value(PropertyValue::floating(-0.0))}, "Array([Float(0.0)])"},
           {{Value(PropertyValue::floating(-nan)), ival(5), Value(PropertyValue::floating(nan)),
             Value(PropertyValue::floating(1.0)), ival(1), Value(PropertyValue::string("a")),
             Value(Value::List{Value(PropertyValue::floating(-0.0))}),
             Value(PropertyValue::array({PropertyValue::floating(0.0)}))},
            "Array([Integer(1), Float(1.0), Integer(5), Float(NaN), String(\"a\"), Array([Float(-0.0)])])"},
       }) {
    AggregatorState collect(agg(AggregateType::Collect, one(), "l", true));
    for (const Value& v : values) ASSERT_TRUE(collect.update(v));
    EXPECT_EQ(show(collect.result()), expected);
  }
}

// A collected list counts toward the statement's memory with what each item
// holds, measured while the row alone holds it (the list then shares it); a
// list whose block a longer-lived holder shares (a stored list) counts only
// its slot. Merging states counts nothing their items hold a second time.
TEST(AggregatorState, CollectedItemsCountWhatTheyHold) {
  constexpr std::size_t kItems = 100, kLength = 1000;
  constexpr std::uint64_t kHeld = kItems * kLength * sizeof(PropertyValue);
  auto list = [](std::size_t first) {
    PropertyValue::Array items;
    for (std::size_t i = 0; i < kLength; ++i) {
      items.push_back(PropertyValue::integer(static_cast<std::int64_t>(first + i)));
    }
    return PropertyValue::array(std::move(items));
  };
  for (bool distinct : {false, true}) {
    const AggregateFunction fn = agg(AggregateType::Collect, one(), "l", distinct);
    const base::MemoryBudgetScope budget(std::uint64_t{1} << 40);
    AggregatorState state(fn);
    for (std::size_t i = 0; i < kItems; ++i) ASSERT_TRUE(state.update(Value(list(i))));
    EXPECT_GE(base::STATEMENT_MEMORY.used, kHeld) << distinct;

    AggregatorState halves[2] = {AggregatorState(fn), AggregatorState(fn)};
    for (std::size_t i = 0; i < kItems; ++i) ASSERT_TRUE(halves[i % 2].update(Value(list(kItems + i))));
    AggregatorState merged(fn);
    const std::uint64_t before = base::STATEMENT_MEMORY.used;
    for (AggregatorState& half : halves) ASSERT_TRUE(merged.merge(std::move(half)));
    EXPECT_LT(base::STATEMENT_MEMORY.used - before, kHeld / 10) << distinct;
    EXPECT_EQ(merged.result().as_property()->as_array().size(), kItems) << distinct;
  }
  const base::MemoryBudgetScope budget(std::uint64_t{1} << 40);
  const PropertyValue stored = list(0);
  AggregatorState state(agg(AggregateType::Collect, one(), "l"));
  for (std::size_t i = 0; i < kItems; ++i) ASSERT_TRUE(state.update(Value(stored)));
  EXPECT_LT(base::STATEMENT_MEMORY.used, kHeld / 10);
}

// A random value of the kinds a list built per row holds: numbers (NaN and
// -0.0 among them), strings, nulls of either form, nested lists and maps,
// each list or map built at run time or a property one, and rarely a node.
Value random_item(std::mt19937& rng, int depth) {
  const int pick = static_cast<int>(rng() % (depth > 0 ? 11 : 8));
  switch (pick) {
    case 0:
    case 1:
      return ival(static_cast<std::int64_t>(rng() % 3));
    case 2:
      return Value(PropertyValue::floating(std::array{1.0, -0.0, 0.0, std::nan("")}[rng() % 4]));
    case 3:
      return Value(PropertyValue::string(rng() % 2 ? "a" : "b"));
    case 4:
      return rng() % 2 ? Value::null() : Value(PropertyValue::null());
    case 5:
      return Value(PropertyValue::boolean(rng() % 2 == 0));
    case 6:
    case 7:
      return rng() % 16 == 0 ? Value::node_ref(NodeId(1)) : ival(static_cast<std::int64_t>(rng() % 3));
    case 8:
    case 9: {
      Value::List items;
      for (std::size_t n = rng() % 4; n > 0; --n) items.push_back(random_item(rng, depth - 1));
      Value list(std::move(items));
      if (rng() % 4 == 0) {
        if (std::optional<PropertyValue> p = to_property_value(list)) return Value(std::move(*p));
      }
      return list;
    }
    default: {
      ValueMap map;
      for (std::size_t n = rng() % 3; n > 0; --n) map.insert(rng() % 2 ? "a" : "b", random_item(rng, depth - 1));
      return Value(std::move(map));
    }
  }
}

// min and max over lists and maps built per row rank them as their property
// forms rank (PropertyValue::cmp), beside property lists and scalars; one
// holding a node is passed over. Merged states agree with one state.
TEST(AggregatorState, ExtremesRankBuiltListsAsTheirPropertyForms) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<Value> values;
    for (std::size_t n = 1 + rng() % 12; n > 0; --n) {
      Value::List items;
      for (std::size_t k = rng() % 4; k > 0; --k) items.push_back(random_item(rng, 2));
      values.emplace_back(rng() % 8 == 0 ? random_item(rng, 2) : Value(std::move(items)));
    }
    for (AggregateType type : {AggregateType::Min, AggregateType::Max}) {
      const AggregateFunction fn = agg(type, one(), "m");
      AggregatorState whole(fn);
      AggregatorState halves[2] = {AggregatorState(fn), AggregatorState(fn)};
      std::optional<PropertyValue> best;
      for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_TRUE(whole.update(values[i]));
        ASSERT_TRUE(halves[i % 2].update(values[i]));
        std::optional<PropertyValue> p = to_property_value(values[i]);
        if (!p || p->is_null()) continue;
        const auto order = best ? PropertyValue::cmp(*p, *best) : std::weak_ordering::less;
        if (!best || (type == AggregateType::Min ? order < 0 : order > 0)) best = std::move(*p);
      }
      const std::string expected = best ? show(Value(*best)) : show(Value::null());
      EXPECT_EQ(show(whole.result()), expected) << round;
      AggregatorState merged(fn);
      for (AggregatorState& half : halves) ASSERT_TRUE(merged.merge(std::move(half)));
      EXPECT_EQ(show(merged.result()), expected) << round;
    }
  }
}

// The list an extreme keeps counts toward the statement's memory once, at
// its largest, whether the row built it as a runtime or a property list:
// rows that replace it with lists of the same size add nothing. A list
// another holder keeps (the store, a parameter) counts nothing.
TEST(AggregatorState, AnExtremeKeptListCountsOnceAtItsLargest) {
  constexpr std::size_t kRows = 1000, kLength = 1000;
  auto built = [](std::int64_t first, bool property) {
    Value::List items;
    for (std::size_t i = 0; i < kLength; ++i) items.push_back(ival(first + static_cast<std::int64_t>(i)));
    Value list(std::move(items));
    return property ? Value(*to_property_value(list)) : list;
  };
  for (bool property : {false, true}) {
    const base::MemoryBudgetScope budget(std::uint64_t{1} << 40);
    AggregatorState state(agg(AggregateType::Max, one(), "m"));
    for (std::size_t r = 0; r < kRows; ++r) {
      ASSERT_TRUE(state.update(built(static_cast<std::int64_t>(r), property)));
    }
    EXPECT_GE(base::STATEMENT_MEMORY.used, kLength * sizeof(PropertyValue)) << property;
    EXPECT_LT(base::STATEMENT_MEMORY.used, 4 * kLength * sizeof(Value)) << property;
    EXPECT_EQ(state.result().as_property()->as_array().front().as_integer(), static_cast<std::int64_t>(kRows - 1));
  }
  const base::MemoryBudgetScope budget(std::uint64_t{1} << 40);
  const PropertyValue stored = *built(0, true).as_property();
  AggregatorState state(agg(AggregateType::Min, one(), "m"));
  ASSERT_TRUE(state.update(Value(stored)));
  EXPECT_EQ(base::STATEMENT_MEMORY.used, 0u);
}

TEST(AggregatorState, IntegerSumsFailPastTheRangeAlsoWhenMerged) {
  const AggregateFunction fn = agg(AggregateType::Sum, one(), "s");
  AggregatorState a(fn);
  ASSERT_TRUE(a.update(ival(std::numeric_limits<std::int64_t>::max())));
  AggregatorState b(fn);
  ASSERT_TRUE(b.update(ival(1)));
  auto merged = a.merge(std::move(b));
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().to_string(), "Runtime error: integer overflow");
}

}  // namespace
}  // namespace tavrisk::executor::testing_ops
