// Floors: the bare loops that the reading operators are measured against,
// over the same store and columns, one thread.
//
// Graph: 1,000,000 nodes labelled Person (integer `age` 0-99, string `name`,
// a third of them starting with 'A') and 10,000,000 relationships with
// uniformly random ends over 4 types, as in operators_bench.
//
// BM_FloorScanExpand: the label's members in ascending order (no copy), each
//   one's outgoing adjacency walked, far-end ids written into a chunk's id
//   column and the source id repeated into another, chunk by chunk.
// BM_FloorScanExpandWithEdge: the same writing the relationship ids too.
// BM_FloorScanExpandFactorised: one source row per run of far-end ids (no
//   repetition of the source), the form the counting shortcuts can use.
// BM_FloorFilter: `age > 30 AND name STARTS WITH 'A'` over the 1M members:
//   runs of 2,048 ids read by column from the store, then a selection vector
//   narrowed by each conjunct.
// BM_OperatorFilter: the same predicate through the operators: a NodeScan
//   into a Filter, pulled in chunks.
// BM_FloorSortTop10: floor of operators_bench BM_SortTop10: the 1M members'
//   `age` read by column in runs of 2,048 and the ten largest kept in a
//   bounded heap of (value, input position), ties in input order.
// BM_FloorPointLookup: `k = 12345` over 100,000 label members, read by column.
// BM_QueryPointLookup/1, /0: `MATCH (n:L) WHERE n.k = 12345 RETURN n` through
//   the engine (parse cache hit, plan, run), with the data-parallel pool held
//   to one thread (/1) or free (/0).
#include <benchmark/benchmark.h>
#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "graph/store.h"
#include "bench_graph.h"
#include "query/executor/filter/filter.h"
#include "query/executor/scan/node_scan.h"
#include "query/parser/ast.h"
#include "query/query_engine.h"
#include "query/runtime/data_chunk.h"

namespace {

using namespace tavrisk;
using graph::EdgeId;
using graph::GraphStore;
using graph::NodeId;
using graph::PropertyColumn;
using graph::PropertyValue;
using runtime::kChunkCapacity;

using bench::kNodes;

GraphStore& big_store() {
  static GraphStore* store = bench::build_person_graph([](GraphStore& s, NodeId id, std::uint64_t i) {
    (void)s.set_node_property("bench", id, "age", PropertyValue::integer(static_cast<std::int64_t>((i * 7919) % 100)));
    const char first = "ABC"[i % 3];
    (void)s.set_node_property("bench", id, "name", PropertyValue::string(first + std::string("person-") + std::to_string(i)));
  });
  return *store;
}

constexpr std::uint64_t kLookupNodes = 100'000;

GraphStore& lookup_store() {
  static GraphStore* store = [] {
    auto* s = new GraphStore();
    for (std::uint64_t i = 0; i < kLookupNodes; ++i) {
      const NodeId id = s->create_node_with_labels({"L"});
      (void)s->set_node_property("bench", id, "k", PropertyValue::integer(static_cast<std::int64_t>(i)));
      (void)s->set_node_property("bench", id, "name", PropertyValue::string("n" + std::to_string(i)));
    }
    return s;
  }();
  return *store;
}

void rate(benchmark::State& state, std::uint64_t rows, const char* name = "rows_per_s") {
  state.counters["rows"] = static_cast<double>(rows);
  state.counters[name] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

enum class ExpandForm { Ids, WithEdges, Factorised };

void scan_expand(benchmark::State& state, ExpandForm form) {
  const GraphStore& store = big_store();
  const graph::LabelMembers& members = *store.nodes_with_label("Person");
  using Chunk = runtime::DataChunk<PropertyValue>;
  const std::vector<runtime::ColumnType> types = {runtime::ColumnType::NodeId, runtime::ColumnType::NodeId,
                                                  runtime::ColumnType::EdgeId};
  const std::vector<std::size_t> inner = {1, 2};
  Chunk chunk(types, form == ExpandForm::Factorised ? std::span<const std::size_t>(inner) : std::span<const std::size_t>());
  chunk.reserve(runtime::kChunkCapacity);
  auto& src = chunk.column<runtime::NodeIdVector>(0);
  auto& dst = chunk.column<runtime::NodeIdVector>(1);
  auto& rel = chunk.column<runtime::EdgeIdVector>(2);
  std::uint64_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    chunk.clear();
    std::size_t n = 0;
    const graph::LabelMembers::Snapshot snap = members.snapshot();
    for (NodeId a : snap) {
      std::span<const graph::AdjEntry> out = store.outgoing(a);
      if (form == ExpandForm::Factorised) {
        // Runs longer than the room left go into the next chunk, split.
        while (!out.empty()) {
          if (chunk.size() == kChunkCapacity || chunk.inner_size() == kChunkCapacity) {
            rows += chunk.flat_count();
            chunk.clear();
          }
          const std::size_t start = chunk.inner_size();
          const std::size_t take = std::min(out.size(), kChunkCapacity - start);
          for (std::size_t k = 0; k < take; ++k) dst.data()[start + k] = out[k].neighbor();
          src.data()[chunk.size()] = a;
          chunk.close_run(take);
          chunk.set_size(chunk.size() + 1);
          out = out.subspan(take);
        }
        continue;
      }
      for (const graph::AdjEntry& e : out) {
        src.data()[n] = a;
        dst.data()[n] = e.neighbor();
        if (form == ExpandForm::WithEdges) rel.data()[n] = e.edge();
        if (++n == kChunkCapacity) {
          chunk.set_size(n);
          rows += chunk.flat_count();
          chunk.clear();
          n = 0;
        }
      }
    }
    if (form == ExpandForm::Factorised) {
      rows += chunk.flat_count();
    } else {
      rows += n;
    }
    benchmark::DoNotOptimize(src.data());
    benchmark::DoNotOptimize(dst.data());
    benchmark::DoNotOptimize(rel.data());
  }
  rate(state, rows);
}

void BM_FloorScanExpand(benchmark::State& state) { scan_expand(state, ExpandForm::Ids); }
BENCHMARK(BM_FloorScanExpand)->Unit(benchmark::kMillisecond)->MinTime(2.0);
void BM_FloorScanExpandWithEdge(benchmark::State& state) { scan_expand(state, ExpandForm::WithEdges); }
BENCHMARK(BM_FloorScanExpandWithEdge)->Unit(benchmark::kMillisecond)->MinTime(2.0);
void BM_FloorScanExpandFactorised(benchmark::State& state) { scan_expand(state, ExpandForm::Factorised); }
BENCHMARK(BM_FloorScanExpandFactorised)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Runs of up to kChunkCapacity member ids, ascending.
template <class Run>
void member_runs(const graph::LabelMembers& members, Run&& run) {
  std::vector<NodeId> ids;
  ids.reserve(kChunkCapacity);
  for (NodeId id : members) {
    ids.push_back(id);
    if (ids.size() == kChunkCapacity) {
      run(std::span<const NodeId>(ids));
      ids.clear();
    }
  }
  if (!ids.empty()) run(std::span<const NodeId>(ids));
}

void BM_FloorFilter(benchmark::State& state) {
  const GraphStore& store = big_store();
  const graph::LabelMembers& members = *store.nodes_with_label("Person");
  PropertyColumn ages, names;
  runtime::SelectionVector sel;
  std::uint64_t rows = 0, kept = 0;
  for (auto _ : state) {
    rows = kept = 0;
    member_runs(members, [&](std::span<const NodeId> ids) {
      store.read_node_property("age", ids, ages);
      store.read_node_property("name", ids, names);
      const auto age = ages.integers();
      const auto name = names.strings();
      sel.select_all();
      sel.refine(ids.size(), [&](std::size_t r) { return ages.valid(r) && age[r] > 30; });
      sel.refine(ids.size(), [&](std::size_t r) { return names.valid(r) && name[r].starts_with('A'); });
      rows += ids.size();
      kept += sel.count(ids.size());
    });
  }
  state.counters["kept"] = static_cast<double>(kept);
  rate(state, rows);
}
BENCHMARK(BM_FloorFilter)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FloorSortTop10(benchmark::State& state) {
  const GraphStore& store = big_store();
  const graph::LabelMembers& members = *store.nodes_with_label("Person");
  PropertyColumn ages;
  struct Kept {
    std::int64_t key;
    std::uint64_t seq;
    NodeId id;
  };
  // Worst on top: the smaller key, or the later row among equal keys.
  auto better = [](const Kept& a, const Kept& b) { return a.key != b.key ? a.key > b.key : a.seq < b.seq; };
  std::vector<Kept> heap;
  std::uint64_t rows = 0;
  for (auto _ : state) {
    heap.clear();
    rows = 0;
    member_runs(members, [&](std::span<const NodeId> ids) {
      store.read_node_property("age", ids, ages);
      const auto age = ages.integers();
      for (std::size_t r = 0; r < ids.size(); ++r, ++rows) {
        if (!ages.valid(r)) continue;
        const Kept k{age[r], rows, ids[r]};
        if (heap.size() < 10) {
          heap.push_back(k);
          std::push_heap(heap.begin(), heap.end(), better);
        } else if (better(k, heap.front())) {
          std::pop_heap(heap.begin(), heap.end(), better);
          heap.back() = k;
          std::push_heap(heap.begin(), heap.end(), better);
        }
      }
    });
    std::sort(heap.begin(), heap.end(), better);
    benchmark::DoNotOptimize(heap.data());
  }
  rate(state, rows);
}
BENCHMARK(BM_FloorSortTop10)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_OperatorFilter(benchmark::State& state) {
  const GraphStore& store = big_store();
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  using query::BinaryOp;
  using query::Expression;
  Expression predicate = Expression::binary(
      Expression::binary(Expression::property("n", "age"), BinaryOp::Gt, Expression::literal(PropertyValue::integer(30))),
      BinaryOp::And,
      Expression::binary(Expression::property("n", "name"), BinaryOp::StartsWith,
                         Expression::literal(PropertyValue::string("A"))));
  executor::FilterOperator filter(
      std::make_unique<executor::NodeScanOperator>("n", std::vector<graph::Label>{"Person"}), predicate);
  std::uint64_t kept = 0;
  for (auto _ : state) {
    kept = 0;
    executor::ExecContext ctx{store};
    executor::StatePtr run = filter.make_state();
    executor::Chunk chunk = filter.make_chunk();
    while (true) {
      auto more = filter.pull(ctx, *run, chunk);
      if (!more) std::abort();
      if (!*more) break;
      kept += chunk.selection().count(chunk.size());
    }
  }
  state.counters["kept"] = static_cast<double>(kept);
  rate(state, kNodes);
}
BENCHMARK(BM_OperatorFilter)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FloorPointLookup(benchmark::State& state) {
  const GraphStore& store = lookup_store();
  const graph::LabelMembers& members = *store.nodes_with_label("L");
  PropertyColumn ks;
  std::vector<NodeId> found;
  for (auto _ : state) {
    found.clear();
    member_runs(members, [&](std::span<const NodeId> ids) {
      store.read_node_property("k", ids, ks);
      const auto k = ks.integers();
      for (std::size_t r = 0; r < ids.size(); ++r) {
        if (ks.valid(r) && k[r] == 12345) found.push_back(ids[r]);
      }
    });
    if (found.size() != 1) std::abort();
  }
  rate(state, kLookupNodes);
}
BENCHMARK(BM_FloorPointLookup)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_QueryPointLookup(benchmark::State& state) {
  const GraphStore& store = lookup_store();
  std::unique_ptr<tbb::global_control> one;
  if (state.range(0) == 1) one = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, 1);
  query::QueryEngine engine;
  for (auto _ : state) {
    auto r = engine.execute("MATCH (n:L) WHERE n.k = 12345 RETURN n", store);
    if (!r || r->records.size() != 1) std::abort();
  }
  rate(state, kLookupNodes);
}
BENCHMARK(BM_QueryPointLookup)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

}  // namespace
