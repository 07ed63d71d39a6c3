#include <gtest/gtest.h>

#include "eval_fixture.h"
#include "ops_fixture.h"
#include "query/executor/distinct/distinct.h"

namespace tavrisk::executor {
namespace {

using namespace testing_eval;
using testing_ops::run_rows;
using testing_ops::FixedRows;
using Rows = std::vector<std::string>;

OperatorPtr rows_of(std::vector<Record> rows) { return std::make_unique<FixedRows>(std::move(rows)); }

TEST(DistinctTest, RowsEqualByBindingsInNameOrder) {
  EvalFixture f;
  auto row = [](std::vector<std::pair<std::string, Value>> bindings, std::vector<std::uint64_t> edges = {}) {
    Record r;
    for (auto& [n, v] : bindings) r.bind(n, std::move(v));
    r.matched_edges = std::move(edges);
    return r;
  };
  const graph::Node alice = *f.store.get_node(f.alice);
  // The rows of one input bind the same names; a name a row leaves unbound
  // reads as null.
  std::vector<Record> rows = {
      row({{"a", testing_ops::ival(1)}, {"b", testing_ops::ival(2)}, {"n", Value()}}, {1}),
      row({{"b", testing_ops::ival(2)}, {"n", Value()}, {"a", testing_ops::ival(1)}}, {2}),  // same bindings, other order
      row({{"a", testing_ops::ival(1)}, {"b", Value()}, {"n", Value()}}),
      row({{"a", Value(PropertyValue::floating(1.0))}, {"b", Value()}, {"n", Value()}}),  // 1.0 is not 1
      row({{"a", Value()}, {"b", Value()}, {"n", Value::node_ref(f.alice)}}),
      row({{"a", Value()}, {"b", Value()}, {"n", Value::node(f.alice, alice)}}),  // a copy equals a reference
      row({}),  // every name unbound: all null
      row({{"a", Value()}, {"b", Value()}, {"n", Value()}}),
  };
  DistinctOperator op(rows_of(rows));
  const Rows expected = {"a=Integer(1) b=Integer(2) n=Null", "a=Integer(1) b=Null n=Null",
                         "a=Float(1.0) b=Null n=Null", "a=Null b=Null n=N1", "a=Null b=Null n=Null"};
  EXPECT_EQ(run_rows(op, f.store), expected);
  EXPECT_EQ(run_rows(op, f.store), expected);
  EXPECT_EQ(op.describe().format(), "Distinct\n+- FixedRows\n");
}

}  // namespace
}  // namespace tavrisk::executor
