#include <gtest/gtest.h>

#include "eval_fixture.h"
#include "ops_fixture.h"
#include "query/executor/distinct/distinct.h"

namespace tavrisk::executor {
namespace {

using namespace testing_eval;
using testing_ops::drain;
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
  std::vector<Record> rows = {
      row({{"a", testing_ops::ival(1)}, {"b", testing_ops::ival(2)}}, {1}),
      row({{"b", testing_ops::ival(2)}, {"a", testing_ops::ival(1)}}, {2}),  // same bindings, other order
      row({{"a", testing_ops::ival(1)}}),
      row({{"a", Value(PropertyValue::floating(1.0))}}),  // 1.0 is not 1
      row({{"n", Value::node_ref(f.alice)}}),
      row({{"n", Value::node(f.alice, alice)}}),  // a copy equals a reference
      row({}),
      row({}),
  };
  DistinctOperator op(rows_of(rows));
  const Rows expected = {"a=Integer(1) b=Integer(2)", "a=Integer(1)", "a=Float(1.0)", "n=N1", ""};
  EXPECT_EQ(drain(op, f.store), expected);
  op.reset();
  EXPECT_EQ(drain(op, f.store), expected);
  EXPECT_EQ(op.describe().format(), "Distinct\n+- FixedRows\n");
}

}  // namespace
}  // namespace tavrisk::executor
