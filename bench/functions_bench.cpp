// Function calls evaluated over many rows, against the plain expression they
// wrap.
//
// 1,000,000 rows bind n to node references; each node has an integer v, a
// short ASCII name (held inline by a property value) and a long one (held on
// the heap). BM_AddZero evaluates `n.v + 0` and BM_Abs `abs(n.v)` through the
// general evaluator, so the difference is the cost of a call: resolving its
// name (once per call site) and handing over the argument. BM_ToUpper* report
// allocs_per_eval, the heap allocations per evaluation.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "graph/store.h"
#include "query/executor/eval/bound.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/record/record.h"
#include "query/parser/ast.h"

namespace {

using tavrisk::executor::Record;
using tavrisk::executor::Value;
using tavrisk::graph::GraphStore;
using tavrisk::graph::NodeId;
using tavrisk::graph::PropertyValue;
using tavrisk::query::BinaryOp;
using tavrisk::query::Expression;

constexpr std::size_t kRows = 1'000'000;

struct Fixture {
  GraphStore store;
  std::vector<Record> rows;

  Fixture() {
    std::vector<NodeId> ids;
    ids.reserve(kRows);
    for (std::size_t i = 0; i < kRows; ++i) {
      NodeId id = store.create_node_with_labels({"Person"});
      const auto v = static_cast<std::int64_t>(i % 1000) - 500;
      (void)store.set_node_property("default", id, "v", PropertyValue::integer(v));
      (void)store.set_node_property("default", id, "short", PropertyValue::string(i % 2 ? "Ann Lee" : "Bob Marsh"));
      (void)store.set_node_property("default", id, "long",
                                    PropertyValue::string(i % 2 ? "Alexandra Konstantinopoulou" : "Bartholomew Fisher"));
      ids.push_back(id);
    }
    rows.reserve(kRows);
    const tavrisk::executor::Name n("n");
    for (NodeId id : ids) {
      Record r;
      r.bind(n, Value::node_ref(id));
      rows.push_back(std::move(r));
    }
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

void run(benchmark::State& state, const Expression& expr) {
  Fixture& f = fixture();
  std::uint64_t sum = 0;
  // Compiled once against the rows' schema, as a plan compiles it.
  const tavrisk::executor::BoundExpr bound =
      tavrisk::executor::compile_expression(expr, tavrisk::executor::Schema::of(f.rows.front()), &f.store);
  time_with_allocations(state, kRows, "allocs_per_eval", [&] {
    for (const Record& r : f.rows) {
      auto v = tavrisk::executor::eval_bound(bound, r, f.store);
      if (!v) std::abort();
      sum += static_cast<std::uint64_t>(v->kind());
    }
  });
  benchmark::DoNotOptimize(sum);
}

void BM_AddZero(benchmark::State& state) {
  const Expression e = Expression::binary(Expression::property("n", "v"), BinaryOp::Add,
                                          Expression::literal(PropertyValue::integer(0)));
  run(state, e);
}
BENCHMARK(BM_AddZero)->Unit(benchmark::kMillisecond);

void BM_Abs(benchmark::State& state) {
  const Expression e = Expression::function("abs", {Expression::property("n", "v")});
  run(state, e);
}
BENCHMARK(BM_Abs)->Unit(benchmark::kMillisecond);

// Results of up to 14 bytes live inside the property value: no allocation.
void BM_ToUpperShort(benchmark::State& state) {
  const Expression e = Expression::function("toUpper", {Expression::property("n", "short")});
  run(state, e);
}
BENCHMARK(BM_ToUpperShort)->Unit(benchmark::kMillisecond);

void BM_ToUpperLong(benchmark::State& state) {
  const Expression e = Expression::function("toUpper", {Expression::property("n", "long")});
  run(state, e);
}
BENCHMARK(BM_ToUpperLong)->Unit(benchmark::kMillisecond);

}  // namespace
