// Chunk-at-a-time evaluation against the row-at-a-time evaluators it stands
// in for (the projection's and the aggregation's): over rows that hold the
// awkward values (the integer extremes, NaN and -0.0, empty and long texts,
// both forms of null, a null node, mixed kinds in one property, lists, maps
// and date-times), every expression either gives exactly the rows' values,
// null forms included, or leaves the chunk to the rows; it leaves the chunk
// precisely when some row fails (an overflow, a division by zero, a type
// error) or reads a value a column cannot hold.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "graph/store.h"
#include "query/executor/aggregate/aggregate_eval.h"
#include "query/executor/eval/bound.h"
#include "query/executor/eval/chunk_eval.h"
#include "query/executor/filter/filter_eval.h"
#include "query/executor/project/project.h"
#include "query/parser/query_builder.h"

namespace tavrisk::executor {
namespace {

using graph::PropertyValue;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

PropertyValue ints(std::vector<std::int64_t> items) {
  PropertyValue::Array a;
  for (auto i : items) a.push_back(PropertyValue::integer(i));
  return PropertyValue::array(std::move(a));
}

PropertyValue texts(std::vector<std::string> items) {
  PropertyValue::Array a;
  for (auto& s : items) a.push_back(PropertyValue::string(s));
  return PropertyValue::array(std::move(a));
}

// Rows: node variable n (an id column, the last row a null node), v and w
// (value columns; only w holds a node, which no column can hold).
struct ChunkRows {
  static constexpr std::size_t kRows = 41;
  graph::GraphStore store;
  Schema schema{std::vector<Name>{Name("n"), Name("v"), Name("w")}};
  std::vector<ColumnType> types{ColumnType::NodeId, ColumnType::Value, ColumnType::Value};
  Chunk chunk{types};

  ChunkRows() {
    const std::vector<PropertyValue> is = {
        PropertyValue::integer(0),    PropertyValue::integer(1),    PropertyValue::integer(-1),
        PropertyValue::integer(7),    PropertyValue::integer(12),   PropertyValue::integer(kMax),
        PropertyValue::integer(kMin), PropertyValue::integer(1000), PropertyValue::integer(-13),
        PropertyValue::null()};
    const double nan = std::nan("");
    const std::vector<PropertyValue> fs = {
        PropertyValue::floating(0.0),   PropertyValue::floating(-0.0), PropertyValue::floating(1.5),
        PropertyValue::floating(-2.5),  PropertyValue::floating(nan),  PropertyValue::floating(INFINITY),
        PropertyValue::floating(1e300), PropertyValue::floating(3.0),  PropertyValue::null(),
        PropertyValue::floating(7.0),   PropertyValue::floating(-INFINITY)};
    const std::vector<PropertyValue> ss = {
        PropertyValue::string(""),   PropertyValue::string("a"),  PropertyValue::string("abc"),
        PropertyValue::string("Abc"), PropertyValue::string("a text well past the inline length"),
        PropertyValue::string("b"),  PropertyValue::null(),        PropertyValue::string("\xc3\xa9t\xc3\xa9")};
    const std::vector<PropertyValue> xs = {
        PropertyValue::integer(1),     PropertyValue::floating(1.0),  PropertyValue::string("7"),
        PropertyValue::boolean(true),  PropertyValue::null(),         ints({1, 2}),
        PropertyValue::datetime(0),    PropertyValue::integer(7),     PropertyValue::floating(-0.0),
        PropertyValue::map({{"a", PropertyValue::integer(1)}}),       PropertyValue::integer(kMax),
        PropertyValue::boolean(false), PropertyValue::string("true")};
    const std::vector<PropertyValue> ls = {ints({1, 2, 3}), ints({}), texts({"en", "de"}), texts({"fr"}),
                                           PropertyValue::array({PropertyValue::null()}), PropertyValue::null()};
    const std::vector<PropertyValue> ts = {
        PropertyValue::datetime(0),           PropertyValue::datetime(1'700'000'000'000),
        PropertyValue::datetime(-86'400'001), PropertyValue::datetime(kMax),
        PropertyValue::null(),                PropertyValue::datetime(951'782'400'000)};
    chunk.reserve(kRows);
    NodeColumn& n = chunk.column<NodeColumn>(0);
    ValueColumn& v = chunk.column<ValueColumn>(1);
    ValueColumn& w = chunk.column<ValueColumn>(2);
    for (std::size_t r = 0; r < kRows; ++r) {
      const NodeId id = store.create_node_with_labels({"R"});
      auto set = [&](const char* key, const PropertyValue& value) {
        if (!value.is_null()) (void)store.set_node_property("t", id, key, value);
      };
      set("i", is[r % is.size()]);
      set("f", fs[r % fs.size()]);
      set("s", ss[r % ss.size()]);
      set("b", r % 3 == 2 ? PropertyValue::null() : PropertyValue::boolean(r % 2 == 0));
      set("x", xs[r % xs.size()]);
      set("l", ls[r % ls.size()]);
      set("t", ts[r % ts.size()]);
      if (r + 1 == kRows) {
        n.set_null(r);
      } else {
        n.set(r, id);
      }
      // v: the forms a WITH hands on, null of both kinds among them.
      switch (r % 6) {
        case 0:
          v[r] = Value();
          break;
        case 1:
          v[r] = Value(PropertyValue::null());
          break;
        default:
          v[r] = Value(xs[r % xs.size()]);
      }
      w[r] = r == 9 ? Value::node_ref(id) : Value(is[r % is.size()]);
    }
    chunk.set_size(kRows);
  }
};

// What the chunk evaluation of an expression must do: decide it ('d'),
// leave it because a row fails ('f'), or leave it though no row fails, for
// a value no column holds ('u').
struct Outcome {
  bool compiled = false;
  char result = 'd';
  std::string detail;  // the first difference, if any
};

// Compares the chunk evaluation of `text` with the row evaluators over the
// chunk's selected rows: the projection's and the aggregation's, or with
// `filter` the filter's.
Outcome compare(ChunkRows& rows, const std::string& text, bool filter = false) {
  Outcome out;
  auto q = query::parser::parse_query("RETURN " + text + " AS x");
  if (!q) {
    out.detail = "parse failed: " + q.error().to_string();
    return out;
  }
  const query::Expression& e = q->return_clause->items[0].expression;
  const BoundExpr bound = compile_expression(e, rows.schema, &rows.store);
  const std::size_t n = rows.chunk.selection().count(rows.chunk.size());
  std::vector<std::string> projected(n);
  std::vector<std::string> grouped(n);
  // What each row's value holds alone, as memory budgets count it.
  std::vector<std::uint64_t> held(n);
  bool row_fails = false;
  for (std::size_t i = 0; i < n; ++i) {
    const RowRef row(rows.chunk, rows.chunk.selection().row(i), rows.schema);
    auto p = filter ? filter_eval::evaluate_expression(bound, row, rows.store)
                    : ProjectOperator::evaluate_expression(bound, row, rows.store);
    auto g = filter ? filter_eval::evaluate_expression(bound, row, rows.store)
                    : eval_aggregate_expression(bound, row, rows.store);
    projected[i] = p ? p->debug() : "error " + p.error().to_string();
    grouped[i] = g ? g->debug() : "error " + g.error().to_string();
    held[i] = g ? held_footprint(*g).bytes : 0;
    row_fails = row_fails || !p || !g;
  }
  std::optional<ChunkExpression> chunked =
      ChunkExpression::compile(bound, rows.types, filter ? &filter_eval::binary_views : nullptr);
  out.compiled = chunked.has_value();
  if (!chunked) return out;
  ChunkValues* values = chunked->evaluate(rows.chunk, rows.store);
  if (!values) {
    out.result = row_fails ? 'f' : 'u';
    return out;
  }
  if (row_fails) {
    out.detail = "decided though a row fails";
    return out;
  }
  for (std::size_t i = 0; i < n && out.detail.empty(); ++i) {
    const std::string got = values->value(i).debug();
    if (got != projected[i] || got != grouped[i]) {
      out.detail = "row " + std::to_string(i) + ": " + got + " instead of " + projected[i] + " / " + grouped[i];
    }
    const Value taken = values->take(i);
    if (taken.debug() != got || held_footprint(taken).bytes != held[i]) {
      out.detail = "row " + std::to_string(i) + " taken holds " + std::to_string(held_footprint(taken).bytes) +
                   " bytes instead of " + std::to_string(held[i]) + ": " + taken.debug();
    }
  }
  return out;
}

struct Case {
  const char* text;
  char result;  // as Outcome::result
};

const Case kCases[] = {
    // Arithmetic: overflow, zero divisors, the smallest integer, mixed kinds.
    {"n.i + 1", 'f'},  // kMax + 1
    {"n.i % 12", 'd'},
    {"n.i / 7", 'd'},
    {"n.i - n.i", 'd'},
    {"n.i * 2", 'f'},
    {"n.i * 0", 'd'},
    {"n.i / (n.i % 3)", 'f'},
    {"n.i % (n.i % 3)", 'f'},
    {"n.i / -1", 'f'},  // the smallest integer
    {"n.i % -1", 'f'},
    {"n.f + n.i", 'd'},
    {"n.i / 2.0", 'd'},
    {"n.f % 2", 'd'},
    {"n.f / 0", 'd'},
    {"n.i ^ 2", 'd'},
    {"2 ^ n.f", 'd'},
    {"-n.i", 'f'},
    {"-n.f", 'd'},
    {"-(n.i % 5)", 'd'},
    {"n.s + 'x'", 'd'},
    {"n.s + n.i", 'f'},
    {"n.x + 1", 'f'},
    {"v * 2", 'f'},  // a text among v's values
    {"n.t + 1", 'f'},
    {"n.i + null", 'd'},
    {"null - 1", 'd'},
    // Comparisons: NaN, -0.0, integers beside floats, texts, Booleans,
    // date-times beside integers, mixed kinds, null.
    {"n.i < 7", 'd'},
    {"n.i = 7", 'd'},
    {"n.i <> 7", 'd'},
    {"n.i = 7.0", 'd'},
    {"n.i >= 7.0", 'd'},
    {"n.f < 1.5", 'd'},
    {"n.f = n.f", 'd'},
    {"n.f <> n.f", 'd'},
    {"n.f >= n.i", 'd'},
    {"n.f = 0", 'd'},
    {"n.f < 0.0", 'd'},
    {"n.x < 3", 'd'},
    {"n.x = 1", 'd'},
    {"n.x = n.x", 'd'},
    {"n.s < 'b'", 'd'},
    {"n.s >= 'Abc'", 'd'},
    {"n.s = 'abc'", 'd'},
    {"n.s STARTS WITH 'a'", 'd'},
    {"n.s ENDS WITH 'c'", 'd'},
    {"n.s CONTAINS 'b'", 'd'},
    {"n.x STARTS WITH '7'", 'd'},
    {"n.b = true", 'd'},
    {"n.b < true", 'd'},
    {"n.t < n.i", 'd'},
    {"n.t = n.i", 'd'},
    {"n.t > datetime({epochMillis: 0})", 'd'},
    {"v = 1", 'd'},
    {"v < 2", 'd'},
    {"v = null", 'd'},
    {"n.l = [1, 2, 3]", 'd'},
    // Logic and null tests.
    {"n.b AND n.i > 0", 'd'},
    {"n.b OR n.i > 0", 'd'},
    {"n.b XOR n.f > 0", 'd'},
    {"n.b AND n.x", 'f'},
    {"NOT n.b", 'd'},
    {"NOT n.i", 'f'},
    {"NOT (n.i > 3)", 'd'},
    {"n.i IS NULL", 'd'},
    {"v IS NULL", 'd'},
    {"v IS NOT NULL", 'd'},
    {"n.l IS NOT NULL", 'd'},
    // CASE: a branch is evaluated only for the rows that take it; no
    // branch and no ELSE is Null, not the null property value.
    {"CASE WHEN n.i = 0 THEN 0 ELSE 100 / n.i END", 'd'},
    {"CASE WHEN n.i = 0 THEN 0 WHEN 100 / n.i > 1 THEN 1 ELSE 2 END", 'd'},  // a later WHEN never sees 0
    {"CASE WHEN n.i < 0 THEN -1 WHEN n.i < 10 THEN 1 WHEN n.i < 100 THEN 2 ELSE 3 END", 'd'},
    {"CASE WHEN n.i > 0 THEN n.i * 2 END", 'f'},
    {"CASE WHEN n.i > 0 AND n.i < 1000 THEN n.i * 2 WHEN n.i < 0 THEN 'neg' END", 'd'},
    {"CASE WHEN n.f > 0 THEN n.f WHEN n.f < 0 THEN n.i ELSE n.s END", 'd'},
    {"CASE WHEN n.b THEN 'yes' WHEN NOT n.b THEN 'no' END", 'd'},
    {"CASE WHEN n.x THEN 1 ELSE 0 END", 'd'},
    {"CASE WHEN n.i > 100 THEN CASE WHEN n.i > 10000 THEN 'huge' ELSE 'big' END ELSE 'small' END", 'd'},
    {"CASE n.x WHEN 1 THEN 'one' WHEN 1.0 THEN 'float one' WHEN null THEN 'null' ELSE 'other' END", 'd'},
    {"CASE v WHEN null THEN 'null' WHEN 7 THEN 'seven' END", 'd'},
    {"CASE n.i % 3 WHEN 0 THEN n.i WHEN 1 THEN n.i + 1 ELSE n.f END", 'f'},
    {"CASE WHEN n.i < 7 THEN n.i < 0 ELSE n.s END", 'd'},
    // Ladders of bounds on one property (searched by bound), and the
    // shapes that are no ladder: bounds out of order, two operators, a
    // float bound, a property of mixed kinds, bounds at the integers' ends.
    {"CASE WHEN n.i < 0 THEN 'a' WHEN n.i < 10 THEN 'b' WHEN n.i < 100 THEN 'c' WHEN n.i < 1000 THEN 'd' ELSE 'e' END",
     'd'},
    {"CASE WHEN n.i <= 0 THEN 1 WHEN n.i <= 7 THEN 2 WHEN n.i <= 50 THEN 3 WHEN n.i <= 500 THEN 4 END", 'd'},
    {"CASE WHEN n.i < 100 THEN 1 WHEN n.i < 10 THEN 2 WHEN n.i < 1000 THEN 3 WHEN n.i < 5 THEN 4 END", 'd'},
    {"CASE WHEN n.i < 1 THEN 1 WHEN n.i <= 10 THEN 2 WHEN n.i < 100 THEN 3 WHEN n.i < 1000 THEN 4 END", 'd'},
    {"CASE WHEN n.i < 1 THEN 1 WHEN n.i < 10 THEN 2 WHEN n.i < 100.5 THEN 3 WHEN n.i < 1000 THEN 4 END", 'd'},
    {"CASE WHEN n.x < 0 THEN 1 WHEN n.x < 2 THEN 2 WHEN n.x < 4 THEN 3 WHEN n.x < 8 THEN 4 ELSE 5 END", 'd'},
    {"CASE WHEN n.i < -9223372036854775807 THEN 1 WHEN n.i < 0 THEN 2 WHEN n.i < 9 THEN 3 "
     "WHEN n.i <= 9223372036854775807 THEN 4 END", 'd'},
    // Indexing: lists, a list literal indexed per row, a list property,
    // maps, parts of date-times.
    {"[10, 20, 30][n.i % 3]", 'd'},
    {"[10, 20, 30][1]", 'd'},
    // A list of integers indexed per row: negative and out-of-range
    // positions, and lists whose items met are not all integers.
    {"[10, 20, 30][n.i % 3 - 3]", 'd'},
    {"[1, 2][n.i]", 'd'},
    {"[10, 20, 'a', 40, null][n.i % 5]", 'd'},
    {"[10, 20, 30, 40, 2.5][n.i % 5]", 'd'},
    {"n.l[0]", 'd'},
    {"n.l[-1]", 'd'},
    {"n.l[n.i]", 'd'},
    {"n.x['a']", 'd'},
    {"n.x[0]", 'd'},
    {"n.t.month", 'd'},
    {"n.t.year", 'd'},
    {"n.t['day']", 'd'},
    {"n.x.month", 'd'},
    {"n.t.nonsense", 'd'},
    // Functions, typed and row by row.
    {"datetime({epochMillis: n.i}).month", 'd'},
    {"datetime({epochMillis: n.i})", 'd'},
    {"datetime({epochMillis: n.x})", 'd'},
    {"datetime({epochMillis: v}).year", 'd'},
    {"toString(n.i)", 'd'},
    {"toString(n.f)", 'd'},
    {"toString(n.s)", 'd'},
    {"toString(n.x)", 'f'},
    {"toString(v)", 'f'},  // a list among v's values
    {"toString(n.t)", 'd'},
    {"abs(n.i)", 'f'},
    {"abs(n.f)", 'd'},
    {"size(n.s)", 'd'},
    {"size(n.l)", 'd'},
    {"coalesce(n.x, n.i, 0)", 'd'},
    {"toInteger(n.s)", 'd'},
    {"toFloat(n.i)", 'd'},
    {"substring(n.s, 1)", 'd'},
    {"rand() < 2", 'd'},
    // Membership: short lists walked, long ones hashed, a list property.
    {"n.i IN [1, 2, 3]", 'd'},
    {"n.i IN [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]", 'd'},
    {"n.x IN [1, '7', null]", 'd'},
    {"'en' IN n.l", 'f'},  // IN of a missing list fails
    {"'en' IN coalesce(n.l, [])", 'd'},
    {"n.i IN coalesce(n.l, [])", 'd'},
    {"n.x IN [1.0, 2, 3, 4, 5, 6, 7, 8, true, 'true']", 'd'},
    // Variables held as values; w holds a node.
    {"v", 'd'},
    {"v + 0.5", 'f'},
    {"w", 'u'},
    {"w + 1", 'f'},
    // Quantifiers and comprehensions over lists: every element's predicate
    // evaluated (an error further on is not hidden by an early answer), a
    // missing list is no list, the general rules inside whoever asks.
    {"any(x IN n.l WHERE x = 'en')", 'd'},
    {"all(x IN n.l WHERE x > 0)", 'd'},
    {"none(x IN n.l WHERE x IS NULL)", 'd'},
    {"single(x IN n.l WHERE x = n.i)", 'd'},
    {"any(x IN n.l WHERE x / n.i > 1)", 'f'},
    {"any(x IN n.x WHERE x = 1)", 'd'},
    {"all(x IN n.l WHERE x = v)", 'd'},
    {"any(x IN [1, 2, 3] WHERE x = n.i % 4)", 'd'},
    {"any(x IN n.l WHERE any(y IN n.l WHERE y = x AND x = 'en'))", 'd'},
    {"all(x IN n.l WHERE size([y IN n.l WHERE y = x]) = 1)", 'd'},
    {"[x IN n.l WHERE x <> 'de']", 'd'},
    {"[x IN n.l WHERE x = v]", 'd'},
    {"[x IN n.l | x + 1]", 'f'},
    {"[x IN n.l WHERE x = 1 | x + 1]", 'd'},
    {"size([x IN n.l WHERE x STARTS WITH 'e']) > 0", 'd'},
    {"[x IN range(1, 3) | x * n.i]", 'f'},
    {"[x IN range(1, 3) WHERE x % 2 = 1 | x * 2]", 'd'},
    {"[x IN coalesce(n.l, []) | toString(x)]", 'u'},  // toString(null) is Null: a list of runtime values
    {"[x IN n.l | CASE WHEN x = 1 THEN 'one' ELSE x END]", 'd'},
    {"size([x IN coalesce(n.l, []) | toString(x)])", 'd'},  // counted, the list built all the same
    {"length([x IN n.l WHERE x <> 1])", 'd'},
    {"size([x IN n.l | x + 1])", 'f'},
    // Values built per row hold their memory alone, as the rows' do; values
    // read are shared with where they are kept.
    {"range(1, n.i % 5 + 40)", 'd'},
    {"[x IN range(1, 3) | range(1, x + 20)]", 'd'},
    {"[x IN [x IN range(1, 3) | range(1, x + 20)] | x]", 'd'},
    {"[x IN range(1, 3) | [10, 20]]", 'd'},
    {"coalesce(n.l, range(1, 20))", 'd'},
    {"CASE WHEN n.i > 0 THEN range(1, 20) ELSE n.l END", 'd'},
    {"n.s + ' and a tail past the inline length'", 'd'},
    {"coalesce(n.x, 'a text of more than fourteen bytes')", 'd'},
    {"toString(n.f) + '...............'", 'd'},
};

// The same rows through the filter's rules: its equality coerces, its %
// by -1 is 0, its IN wants a list; comprehensions inside follow the
// general rules.
const Case kFilterCases[] = {
    {"n.i = 7.0", 'd'},
    {"n.f = n.i", 'd'},
    {"n.x = 'true'", 'd'},
    {"n.b = 'TRUE'", 'd'},
    {"n.t = n.i", 'd'},
    {"n.x <> 1", 'd'},
    {"n.i % -1 = 0", 'u'},  // the smallest integer: 0 here, an overflow in the typed loop
    {"n.i + 1 > 0", 'f'},
    {"n.s + 'x' STARTS WITH 'a'", 'd'},
    {"'en' IN n.l", 'f'},
    {"'en' IN coalesce(n.l, [])", 'd'},
    {"n.i IN [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12.0]", 'd'},
    {"any(x IN n.l WHERE x = 1.0)", 'd'},
    {"any(x IN coalesce(n.l, [1]) WHERE x = 1.0)", 'd'},
    {"CASE WHEN n.i = 7.0 THEN true ELSE n.b END", 'd'},
    {"n.b AND n.i > 3", 'd'},
    {"n.b OR n.x", 'f'},
    {"v = 1.0", 'd'},
    {"datetime({epochMillis: n.i}).month = 1", 'd'},
};

TEST(ChunkEval, GivesTheRowsValuesOrLeavesTheChunkToThem) {
  ChunkRows rows;
  for (const Case& c : kCases) {
    const Outcome o = compare(rows, c.text);
    EXPECT_TRUE(o.compiled) << c.text;
    EXPECT_EQ(o.result, c.result) << c.text;
    EXPECT_EQ(o.detail, "") << c.text;
  }
}

TEST(ChunkEval, FollowsTheFiltersRulesWhenGivenThem) {
  ChunkRows rows;
  for (const Case& c : kFilterCases) {
    const Outcome o = compare(rows, c.text, true);
    EXPECT_TRUE(o.compiled) << c.text;
    EXPECT_EQ(o.result, c.result) << c.text;
    EXPECT_EQ(o.detail, "") << c.text;
  }
}

TEST(ChunkEval, ReadsOnlyTheSelectedRowsInOrder) {
  ChunkRows rows;
  std::vector<std::uint16_t> picked;
  for (std::uint16_t r = 0; r < ChunkRows::kRows; r += 3) picked.push_back(r);
  picked.push_back(static_cast<std::uint16_t>(ChunkRows::kRows - 1));  // the null node
  rows.chunk.selection().assign(picked);
  for (const Case& c : kCases) {
    const Outcome o = compare(rows, c.text);
    EXPECT_EQ(o.detail, "") << c.text;
  }
  for (const Case& c : kFilterCases) {
    const Outcome o = compare(rows, c.text, true);
    EXPECT_EQ(o.detail, "") << c.text;
  }
}

TEST(ChunkEval, LeavesWhatBindsNamesOrReadsNodesUncompiled) {
  ChunkRows rows;
  for (const char* text : {"n", "id(n)", "[n.i, 1]", "{a: n.i}", "[x IN n.l | [x]]", "any(x IN n.l WHERE x.k = 1)",
                           "reduce(s = 0, x IN n.l | s + x)", "n.l[0..1]", "$missing + 1", "nosuch(n.i)"}) {
    auto q = query::parser::parse_query(std::string("RETURN ") + text + " AS x");
    ASSERT_TRUE(q) << text;
    const BoundExpr bound = compile_expression(q->return_clause->items[0].expression, rows.schema, &rows.store);
    EXPECT_FALSE(ChunkExpression::compile(bound, rows.types).has_value()) << text;
  }
}

TEST(ChunkEval, GivesUpAfterChunksItCannotDecide) {
  ChunkRows rows;
  auto q = query::parser::parse_query("RETURN w + 1 AS x");
  ASSERT_TRUE(q);
  const BoundExpr bound = compile_expression(q->return_clause->items[0].expression, rows.schema, &rows.store);
  std::optional<ChunkExpression> chunked = ChunkExpression::compile(bound, rows.types);
  ASSERT_TRUE(chunked);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(chunked->given_up());
    EXPECT_EQ(chunked->evaluate(rows.chunk, rows.store), nullptr);
  }
  EXPECT_TRUE(chunked->given_up());
}

}  // namespace
}  // namespace tavrisk::executor
