// Vector search from Cypher: the statement
//   CALL db.index.vector.queryNodes('Doc', 'embedding', [128 numbers], 10)
//   YIELD node, score RETURN id(node), score
// through QueryEngine::execute over 100,000 vectors of 128 dimensions in a
// cosine index, against the exact answer. hnswlib_bench.cpp runs the same
// searches on raw hnswlib with the same parameters (16 connections,
// construction width 200, search width 64) for the comparison.
//
//   BM_VectorCall/<data>/0   every statement parsed and planned afresh (an
//                            engine whose cache holds one statement, and 200
//                            different query vectors in turn).
//   BM_VectorCall/<data>/1   the parse cached (planning still per call).
//   BM_VectorStoreSearch     GraphStore::vector_search alone, for the cost
//                            of parsing, planning and the rows.
//   BM_VectorCallOverhead/<form>
//                            the same statements over an index of 16
//                            vectors, so the search is next to nothing and
//                            the figure is the statement's own cost: /0 the
//                            vector as a literal, parsed and planned every
//                            call; /1 the literal with the parse cached; /2
//                            the vector as $q (one cached text, the value
//                            bound per call into a copy of the parse, as the
//                            client binds parameters).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_vectors.h"
#include "graph/store.h"
#include "query/query_engine.h"
#include "tavrisk-sdk/src/params.h"

namespace {

using namespace tavrisk;
using bench::Data;

constexpr std::size_t kQueries = bench::SearchSet::kQueries;
constexpr std::size_t kK = bench::SearchSet::kK;

struct Fixture {
  explicit Fixture(Data data) : set(data) {}
  bench::SearchSet set;
  graph::GraphStore store;
  std::vector<std::string> statements;
};

std::string statement(const std::vector<float>& q) {
  std::string text = "CALL db.index.vector.queryNodes('Doc', 'embedding', [";
  char buf[32];
  for (std::size_t i = 0; i < q.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%s%.9g", i ? ", " : "", static_cast<double>(q[i]));
    text += buf;
  }
  return text + "], " + std::to_string(kK) + ") YIELD node, score RETURN id(node), score";
}

Fixture& fixture(Data data) {
  static std::unique_ptr<Fixture> fixtures[2];
  auto& f = fixtures[data];
  if (!f) {
    f = std::make_unique<Fixture>(data);
    f->store.create_vector_index("Doc", "embedding", bench::kDim, vector::DistanceMetric::Cosine);
    for (const auto& v : f->set.vectors) {
      const graph::NodeId id = f->store.create_node_with_labels({"Doc"});
      if (!f->store.set_node_property("bench", id, "embedding", graph::PropertyValue::vector(v))) std::abort();
    }
    for (const auto& q : f->set.queries) f->statements.push_back(statement(q));
  }
  return *f;
}

const char* data_name(Data data) { return data == bench::kIid ? "iid" : "subspace"; }

void BM_VectorCall(benchmark::State& state) {
  const auto data = static_cast<Data>(state.range(0));
  const bool cached = state.range(1) != 0;
  Fixture& fx = fixture(data);
  query::QueryEngine engine(cached ? query::QueryEngine::kDefaultCapacity : 1);
  std::size_t hits = 0, asked = 0, i = 0;
  for (auto _ : state) {
    const std::size_t q = i++ % kQueries;
    auto result = engine.execute(fx.statements[q], fx.store);
    if (!result) {
      state.SkipWithError(result.error().to_string().c_str());
      return;
    }
    for (const auto& row : result->records) {
      const auto* id = row.bindings[0].value.as_property();
      if (id != nullptr) hits += fx.set.truth[q].count(static_cast<std::uint64_t>(id->as_integer()));
    }
    asked += kK;
  }
  state.SetLabel(std::string(data_name(data)) + (cached ? " parse cached" : " parse + plan"));
  state.counters["recall@10"] = static_cast<double>(hits) / static_cast<double>(asked);
  state.counters["qps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VectorCall)
    ->Args({bench::kSubspaceData, 0})
    ->Args({bench::kSubspaceData, 1})
    ->Args({bench::kIid, 0})
    ->Args({bench::kIid, 1})
    ->Unit(benchmark::kMicrosecond);

void BM_VectorStoreSearch(benchmark::State& state) {
  const auto data = static_cast<Data>(state.range(0));
  Fixture& fx = fixture(data);
  std::size_t hits = 0, asked = 0, i = 0;
  for (auto _ : state) {
    const std::size_t q = i++ % kQueries;
    auto found = fx.store.vector_search("Doc", "embedding", fx.set.queries[q], kK);
    for (const auto& n : *found) hits += fx.set.truth[q].count(n.node_id.value);
    asked += kK;
  }
  state.SetLabel(data_name(data));
  state.counters["recall@10"] = static_cast<double>(hits) / static_cast<double>(asked);
  state.counters["qps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VectorStoreSearch)->Arg(bench::kSubspaceData)->Arg(bench::kIid)->Unit(benchmark::kMicrosecond);

// An index of 16 vectors: a search visits them all and costs little.
struct SmallFixture {
  SmallFixture() {
    bench::VectorSource source(bench::kSubspaceData);
    store.create_vector_index("Doc", "embedding", bench::kDim, vector::DistanceMetric::Cosine);
    for (const auto& v : source.make(16, 1)) {
      const graph::NodeId id = store.create_node_with_labels({"Doc"});
      if (!store.set_node_property("bench", id, "embedding", graph::PropertyValue::vector(v))) std::abort();
    }
    for (const auto& q : source.make(kQueries, 2)) {
      statements.push_back(statement(q));
      graph::PropertyValue::Array items;
      for (float x : q) items.push_back(graph::PropertyValue::floating(static_cast<double>(x)));
      sdk::QueryParams one;
      one.insert_or_assign("q", graph::PropertyValue::array(std::move(items)));
      params.push_back(std::move(one));
    }
  }
  graph::GraphStore store;
  std::vector<std::string> statements;
  std::vector<sdk::QueryParams> params;
};

void BM_VectorCallOverhead(benchmark::State& state) {
  static SmallFixture fx;
  const int form = static_cast<int>(state.range(0));
  query::QueryEngine engine(form == 0 ? 1 : query::QueryEngine::kDefaultCapacity);
  const std::string with_parameter = "CALL db.index.vector.queryNodes('Doc', 'embedding', $q, " + std::to_string(kK) +
                                     ") YIELD node, score RETURN id(node), score";
  std::size_t rows = 0, i = 0;
  for (auto _ : state) {
    const std::size_t q = i++ % kQueries;
    std::expected<executor::RecordBatch, query::QueryError> result;
    if (form == 2) {
      auto parsed = engine.cached_parse(with_parameter);
      if (!parsed) {
        state.SkipWithError(parsed.error().to_string().c_str());
        return;
      }
      // As the client runs a statement with parameters: a copy of the parse
      // with the values bound in, CALL arguments included.
      query::Query bound = **parsed;
      if (!sdk::bind_parameters(bound, fx.params[q])) std::abort();
      result = engine.execute_parsed(bound, fx.store);
    } else {
      result = engine.execute(fx.statements[q], fx.store);
    }
    if (!result) {
      state.SkipWithError(result.error().to_string().c_str());
      return;
    }
    rows += result->records.size();
  }
  static const char* const kForms[] = {"literal, parse + plan", "literal, parse cached", "$q"};
  state.SetLabel(kForms[form]);
  state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
  state.counters["qps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VectorCallOverhead)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace
