// Expression evaluation over many rows, and the parse cache's hit path.
//
// BM_EvalPredicate* evaluate `n.age > 30 AND n.name STARTS WITH 'A'` over
// 1,000,000 rows that bind n to node references, reading both properties from
// the store's columns. Half of the names are longer than the inline capacity
// of a property value, so a copying read would allocate. The counter
// allocs_per_eval counts heap allocations per evaluation.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "graph/store.h"
#include "query/executor/eval/bound.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/record/record.h"
#include "query/parser/ast.h"
#include "query/parser/query_builder.h"
#include "query/query_engine.h"

namespace {

using tavrisk::executor::EvalSlot;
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
  Expression predicate;

  Fixture() {
    std::vector<NodeId> ids;
    ids.reserve(kRows);
    for (std::size_t i = 0; i < kRows; ++i) {
      NodeId id = store.create_node_with_labels({"Person"});
      (void)store.set_node_property("default", id, "age", PropertyValue::integer(static_cast<std::int64_t>(i % 90)));
      std::string name = (i % 2 == 0) ? (i % 3 == 0 ? "Ann" : "Bob") : (i % 3 == 0 ? "Alexandra Konstantinopoulou" : "Bartholomew Featherstonehaugh");
      (void)store.set_node_property("default", id, "name", PropertyValue::string(name));
      ids.push_back(id);
    }
    // The rows of a scan: one shared binding name, rows allocated one after another.
    rows.reserve(kRows);
    const tavrisk::executor::Name n("n");
    for (NodeId id : ids) {
      Record r;
      r.bind(n, Value::node_ref(id));
      rows.push_back(std::move(r));
    }
    predicate = Expression::binary(
        Expression::binary(Expression::property("n", "age"), BinaryOp::Gt, Expression::literal(PropertyValue::integer(30))),
        BinaryOp::And,
        Expression::binary(Expression::property("n", "name"), BinaryOp::StartsWith,
                           Expression::literal(PropertyValue::string("A"))));
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

// The predicate compiled once against the rows' schema, as a plan compiles it.
tavrisk::executor::BoundExpr compiled(const Fixture& f) {
  return tavrisk::executor::compile_expression(f.predicate, tavrisk::executor::Schema({tavrisk::executor::Name("n")}),
                                               &f.store);
}

void BM_EvalPredicateSlot(benchmark::State& state) {
  Fixture& f = fixture();
  std::uint64_t kept = 0;
  const tavrisk::executor::BoundExpr predicate = compiled(f);
  time_with_allocations(state, kRows, "allocs_per_eval", [&] {
    for (const Record& r : f.rows) {
      EvalSlot slot;
      if (!tavrisk::executor::eval_into(predicate, r, f.store, slot)) std::abort();
      kept += slot.is_true() ? 1 : 0;
    }
  });
  benchmark::DoNotOptimize(kept);
}
BENCHMARK(BM_EvalPredicateSlot)->Unit(benchmark::kMillisecond);


void BM_EvalPredicateValue(benchmark::State& state) {
  Fixture& f = fixture();
  std::uint64_t kept = 0;
  const tavrisk::executor::BoundExpr predicate = compiled(f);
  time_with_allocations(state, kRows, "allocs_per_eval", [&] {
    for (const Record& r : f.rows) {
      auto v = tavrisk::executor::eval_bound(predicate, r, f.store);
      if (!v) std::abort();
      const PropertyValue* p = v->as_property();
      kept += (p && p->is(tavrisk::graph::PropertyKind::Boolean) && p->as_bool()) ? 1 : 0;
    }
  });
  benchmark::DoNotOptimize(kept);
}
BENCHMARK(BM_EvalPredicateValue)->Unit(benchmark::kMillisecond);

// The floor: find the binding and read its node id, nothing else.
void BM_RowScanBaseline(benchmark::State& state) {
  Fixture& f = fixture();
  std::uint64_t sum = 0;
  for (auto _ : state) {
    for (const Record& r : f.rows) sum += r.get("n")->node_id()->value;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_RowScanBaseline)->Unit(benchmark::kMillisecond);

// A cache hit: lock, LRU touch, a shared handle to the cached query, unlock.
void BM_ParseCacheHit(benchmark::State& state) {
  tavrisk::query::QueryEngine engine;
  const std::string text =
      "MATCH (n:Person) WHERE n.age > 30 AND n.name STARTS WITH 'A' RETURN n.name AS name, n.age ORDER BY n.age LIMIT 10";
  for (int i = 0; i < 1000; ++i) (void)engine.cached_parse("RETURN " + std::to_string(i));
  if (!engine.cached_parse(text)) std::abort();
  for (auto _ : state) {
    auto q = engine.cached_parse(text);
    benchmark::DoNotOptimize(q);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseCacheHit);

// A miss on the same text: the parse itself, for comparison.
void BM_ParseMiss(benchmark::State& state) {
  const std::string text =
      "MATCH (n:Person) WHERE n.age > 30 AND n.name STARTS WITH 'A' RETURN n.name AS name, n.age ORDER BY n.age LIMIT 10";
  for (auto _ : state) {
    auto q = tavrisk::query::parser::parse_query(text);
    benchmark::DoNotOptimize(q);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseMiss);

}  // namespace
