// Reading-operator figures on a store of 1,000,000 nodes (all labelled
// Person, with an integer property rank) and 10,000,000 relationships with
// uniformly random ends over 4 types.
//
// BM_ExpandLabel: NodeScan over the label feeding a one-hop outgoing Expand,
//   pulled in batches of 1024 until exhausted (10M rows). Single-threaded: the
//   Expand pulls its input row by row, so the scan never builds on the pool.
// BM_ExpandLabelWithEdge: the same, binding the relationship too.
// BM_SortTop10: ORDER BY n.rank DESC LIMIT 10 over 1,000,000 scanned rows.
// BM_HashJoin: two 1,000,000-row inputs joined on a node variable (1:1).
// BM_VarLength/min/max: (a)-[:KNOWS*min..max]->(b) from 1,000 source nodes (a
//   NodeById input; KNOWS out-degree 2.5 on average); from a minimum above 1
//   the nodes nearer than it are sought by trails of each length from it on.
// BM_VarLengthWithList: *1..3 binding the relationship list and the path.
// BM_ExpandFilterNone: the expansion of BM_ExpandLabel under a Filter that
//   rejects every row (b.rank < 0): a loop that hands nothing up, so it is
//   where a deadline check per row would show.
// BM_RowFloor: the rows of BM_ExpandLabel built by a bare loop: what building
//   a row costs with the row model alone, without any operator.
//
// Per-row heap blocks (a row's binding list) meet glibc's allocator badly
// after the store's load has fragmented the heap; compare a run with
// LD_PRELOAD=libtbbmalloc_proxy.so.2 or GLIBC_TUNABLES=glibc.malloc.tcache_count=4096.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "graph/store.h"
#include "bench_graph.h"
#include "query/executor/expand/expand.h"
#include "query/executor/filter/filter.h"
#include "query/executor/join/hash_join.h"
#include "query/executor/path/var_length_expand.h"
#include "query/executor/scan/node_by_id.h"
#include "query/executor/scan/node_scan.h"
#include "query/executor/sort/sort.h"

namespace {

using namespace tavrisk;
using executor::OperatorPtr;
using executor::PhysicalOperator;
using executor::Record;
using executor::RecordBatch;
using executor::Value;
using graph::GraphStore;
using graph::NodeId;
using graph::PropertyValue;

using bench::kEdges;
using bench::kNodes;

GraphStore& graph_store() {
  static GraphStore* store = bench::build_person_graph([](GraphStore& s, NodeId id, std::uint64_t i) {
    (void)s.set_node_property("bench", id, "rank", PropertyValue::integer(static_cast<std::int64_t>((i * 7919) % kNodes)));
  });
  return *store;
}

// Pulls the operator dry in chunks from a fresh run state; the number of rows.
std::uint64_t drain(const PhysicalOperator& op, const GraphStore& store) {
  std::uint64_t rows = 0;
  executor::ExecContext ctx{store};
  executor::StatePtr state = op.make_state();
  executor::Chunk chunk = op.make_chunk();
  while (true) {
    auto more = op.pull(ctx, *state, chunk);
    if (!more) std::abort();
    if (!*more) return rows;
    rows += chunk.selection().count(chunk.size());
  }
}

void expand_label(benchmark::State& state, std::optional<std::string> edge_var) {
  const GraphStore& store = graph_store();
  executor::ExpandOperator op(std::make_unique<executor::NodeScanOperator>("a", std::vector<graph::Label>{"Person"}), "a",
                              "b", edge_var, {}, query::Direction::Outgoing);
  std::uint64_t rows = 0;
  for (auto _ : state) {
    rows = drain(op, store);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ExpandLabel(benchmark::State& state) { expand_label(state, std::nullopt); }
BENCHMARK(BM_ExpandLabel)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_ExpandLabelWithEdge(benchmark::State& state) { expand_label(state, "r"); }
BENCHMARK(BM_ExpandLabelWithEdge)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_ExpandFilterNone(benchmark::State& state) {
  const GraphStore& store = graph_store();
  auto expand = std::make_unique<executor::ExpandOperator>(
      std::make_unique<executor::NodeScanOperator>("a", std::vector<graph::Label>{"Person"}), "a", "b", std::nullopt,
      std::vector<std::string>{}, query::Direction::Outgoing);
  executor::FilterOperator op(std::move(expand),
                              query::Expression::binary(query::Expression::property("b", "rank"), query::BinaryOp::Lt,
                                                        query::Expression::literal(PropertyValue::integer(0))));
  for (auto _ : state) {
    if (drain(op, store) != 0) std::abort();
  }
  state.counters["input_rows_per_s"] =
      benchmark::Counter(static_cast<double>(kEdges), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ExpandFilterNone)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_SortTop10(benchmark::State& state) {
  const GraphStore& store = graph_store();
  std::vector<std::pair<query::Expression, bool>> items;
  items.emplace_back(query::Expression::property("n", "rank"), false);
  executor::SortOperator op(std::make_unique<executor::NodeScanOperator>("n", std::vector<graph::Label>{"Person"}),
                            std::move(items));
  op.try_push_limit(10);
  std::uint64_t rows = 0;
  for (auto _ : state) {
    rows = drain(op, store);
  }
  if (rows != 10) std::abort();
  state.counters["input_rows_per_s"] =
      benchmark::Counter(static_cast<double>(kNodes), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SortTop10)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// 1,000,000 rows binding the node variable "a" (ids in a shuffled order, an
// id column) and one more integer, handed up in chunks.
class JoinSide : public PhysicalOperator {
 public:
  JoinSide(std::string other, std::uint64_t seed) : other_(std::move(other)), ids_(kNodes) {
    for (std::uint64_t i = 0; i < kNodes; ++i) ids_[i] = i + 1;
    std::shuffle(ids_.begin(), ids_.end(), std::mt19937_64(seed));
  }
  executor::StatePtr make_state() const override { return std::make_unique<Position>(); }
  executor::ExecResult<bool> pull(executor::ExecContext&, executor::OperatorState& state,
                                  executor::Chunk& out) const override {
    auto& pos = static_cast<Position&>(state).at;
    out.clear();
    const std::size_t n = std::min(executor::kChunkCapacity, ids_.size() - pos);
    if (n == 0) return false;
    out.reserve(n);
    auto& ids = out.column<executor::NodeColumn>(0);
    auto& others = out.column<executor::ValueColumn>(1);
    for (std::size_t k = 0; k < n; ++k) {
      ids.set(k, NodeId(ids_[pos + k]));
      others[k] = Value(PropertyValue::integer(static_cast<std::int64_t>(pos + k)));
    }
    pos += n;
    out.set_size(n);
    return true;
  }

 protected:
  executor::Schema output_schema() const override { return executor::Schema({a_, other_}); }
  std::vector<executor::ColumnType> output_column_types() const override {
    return {executor::ColumnType::NodeId, executor::ColumnType::Value};
  }

 private:
  struct Position : executor::OperatorState {
    std::size_t at = 0;
  };
  executor::Name a_{"a"};
  executor::Name other_;
  std::vector<std::uint64_t> ids_;
};

void BM_HashJoin(benchmark::State& state) {
  const GraphStore& store = graph_store();
  std::uint64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto op = std::make_unique<executor::JoinOperator>(std::make_unique<JoinSide>("x", 1),
                                                       std::make_unique<JoinSide>("y", 2), std::vector<std::string>{"a"});
    executor::ExecContext ctx{store};
    executor::StatePtr run = op->make_state();
    executor::Chunk chunk = op->make_chunk();
    state.ResumeTiming();
    rows = 0;
    while (true) {
      auto more = op->pull(ctx, *run, chunk);
      if (!more) std::abort();
      if (!*more) break;
      rows += chunk.selection().count(chunk.size());
    }
    state.PauseTiming();
    run.reset();  // the join's tables are freed outside the timed region
    op.reset();
    state.ResumeTiming();
  }
  if (rows != kNodes) std::abort();
  state.counters["input_rows_per_s"] =
      benchmark::Counter(static_cast<double>(2 * kNodes), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["output_rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_HashJoin)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void var_length(benchmark::State& state, std::uint64_t min, std::uint64_t max, bool with_list) {
  const GraphStore& store = graph_store();
  constexpr std::uint64_t kSources = 1000;
  std::vector<NodeId> sources;
  for (std::uint64_t i = 1; i <= kSources; ++i) sources.emplace_back(i * (kNodes / kSources));
  executor::VarLengthExpandOperator::Config config;
  config.input = std::make_unique<executor::NodeByIdOperator>(sources, "a", std::vector<graph::Label>{});
  config.source_var = "a";
  config.target_var = "b";
  config.edge_types = {"KNOWS"};
  config.min_hops = min;
  config.max_hops = max;
  if (with_list) {
    config.edge_var = "r";
    config.path_var = "p";
  }
  executor::VarLengthExpandOperator op(std::move(config));
  std::uint64_t rows = 0;
  for (auto _ : state) {
    rows = drain(op, store);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_VarLength(benchmark::State& state) {
  var_length(state, static_cast<std::uint64_t>(state.range(0)), static_cast<std::uint64_t>(state.range(1)), false);
}
BENCHMARK(BM_VarLength)->Args({1, 3})->Args({2, 3})->Args({3, 3})->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_VarLengthWithList(benchmark::State& state) { var_length(state, 1, 3, true); }
BENCHMARK(BM_VarLengthWithList)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

namespace {
// Floor for the row-building cost: the same rows as BM_ExpandLabel built by
// a plain loop over the adjacency, without any operator.
void BM_RowFloor(benchmark::State& state) {
  const GraphStore& store = graph_store();
  executor::Name a("a"), b("b");
  std::uint64_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    std::vector<Record> batch;
    batch.reserve(1024);
    for (std::uint64_t n = 1; n < store.node_slot_count(); ++n) {
      Record in;
      in.bindings.reserve(1);
      in.bindings.push_back(executor::Binding{a, Value::node_ref(NodeId(n))});
      for (const graph::AdjEntry& e : store.outgoing(NodeId(n))) {
        Record out = in.clone_with_capacity(1);
        out.bindings.push_back(executor::Binding{b, Value::node_ref(e.neighbor())});
        batch.push_back(std::move(out));
        if (batch.size() == 1024) {
          rows += batch.size();
          batch.clear();
        }
      }
    }
    rows += batch.size();
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RowFloor)->Unit(benchmark::kMillisecond)->MinTime(3.0);
}  // namespace
