// The label test `n:Q` (a hasLabels call) as a filter evaluates it, over
// 1,000,000 rows that bind n to node references; half the nodes carry Q.
// The counter allocs_per_eval counts heap allocations per evaluation.
// BM_KeysBesideManyLabels: keys() of a node of many properties in a store
// that also holds a node of as many labels, planning included.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "alloc_counter.h"
#include "graph/store.h"
#include "query/executor/eval/bound.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/eval/graph_functions.h"
#include "query/executor/record/record.h"
#include "query/parser/ast.h"
#include "query/query_engine.h"

namespace {

using tavrisk::executor::EvalSlot;
using tavrisk::executor::Record;
using tavrisk::executor::Value;
using tavrisk::graph::GraphStore;
using tavrisk::graph::NodeId;
using tavrisk::graph::PropertyValue;
using tavrisk::query::Expression;

constexpr std::size_t kRows = 1'000'000;

struct Fixture {
  GraphStore store;
  std::vector<Record> rows;
  std::vector<Value> refs;
  Expression test;
  PropertyValue labels;

  Fixture() {
    rows.reserve(kRows);
    const tavrisk::executor::Name n("n");
    for (std::size_t i = 0; i < kRows; ++i) {
      NodeId id = store.create_node_with_labels(i % 2 == 0 ? std::vector<std::string>{"P", "Q"}
                                                           : std::vector<std::string>{"P"});
      Record r;
      r.bind(n, Value::node_ref(id));
      rows.push_back(std::move(r));
      refs.push_back(Value::node_ref(id));
    }
    labels = PropertyValue::array({PropertyValue::string("Q")});
    std::vector<Expression> args;
    args.push_back(Expression::variable("n"));
    args.push_back(Expression::literal(labels));
    test = Expression::function("hasLabels", std::move(args));
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

// Through the evaluator, as a filter runs it.
void BM_LabelTest(benchmark::State& state) {
  Fixture& f = fixture();
  std::uint64_t kept = 0;
  // Compiled once against the rows' schema, as a plan compiles it.
  const tavrisk::executor::BoundExpr test =
      tavrisk::executor::compile_expression(f.test, tavrisk::executor::Schema::of(f.rows.front()), &f.store);
  time_with_allocations(state, kRows, "allocs_per_eval", [&] {
    for (const Record& r : f.rows) {
      EvalSlot slot;
      if (!tavrisk::executor::eval_into(test, r, f.store, slot)) std::abort();
      kept += slot.is_true() ? 1 : 0;
    }
  });
  benchmark::DoNotOptimize(kept);
}
BENCHMARK(BM_LabelTest)->Unit(benchmark::kMillisecond);

// The function alone, its arguments already at hand.
void BM_LabelTestDirect(benchmark::State& state) {
  Fixture& f = fixture();
  std::uint64_t kept = 0;
  Value args[2] = {Value::null(), Value(f.labels)};
  time_with_allocations(state, kRows, "allocs_per_eval", [&] {
    for (const Value& ref : f.refs) {
      args[0] = ref;
      auto r = tavrisk::executor::fn_has_labels(args, &f.store);
      kept += r->as_property()->as_bool() ? 1 : 0;
    }
  });
  benchmark::DoNotOptimize(kept);
}
BENCHMARK(BM_LabelTestDirect)->Unit(benchmark::kMillisecond);

// BM_KeysBesideManyLabels/n: MATCH (n:X) RETURN size(keys(n)) through
// QueryEngine::execute, in a store of one node of n properties (labelled X)
// and one of n labels; the statistics are dropped before each run, as a
// write would, so that planning samples every label again. n = 10,000 and
// 40,000. keys() and the sample read a node's own properties: the cost is
// linear in n (it was n labels x n property keys).
void BM_KeysBesideManyLabels(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  GraphStore store;
  tavrisk::query::QueryEngine engine;
  std::string labels = "CREATE (:Z";
  std::string properties = "CREATE (:X {";
  for (std::int64_t i = 0; i < n; ++i) {
    labels += ":L" + std::to_string(i);
    properties += (i > 0 ? ", p" : "p") + std::to_string(i) + ": " + std::to_string(i);
  }
  for (const std::string& text : {labels + ")", properties + "})"}) {
    if (auto made = engine.execute_mut(text, store, "default"); !made) {
      state.SkipWithError(made.error().to_string().c_str());
      return;
    }
  }
  for (auto _ : state) {
    store.invalidate_statistics_cache();
    auto result = engine.execute("MATCH (n:X) RETURN size(keys(n)) AS k", store);
    if (!result) {
      state.SkipWithError(result.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_KeysBesideManyLabels)->Arg(10000)->Arg(40000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
