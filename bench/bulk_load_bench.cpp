// Bulk loading of relationships by id pairs through the embedded client
// (parse, parameter binding, plan and run): statements of 10,000 pairs,
//   UNWIND [[i, j], ...] AS e MATCH (a:P) WHERE a.id = e[0]
//   MATCH (b:P) WHERE b.id = e[1] CREATE (a)-[:R]->(b)
// each MATCH looked up per pair in the index on P(id).
//
// BM_BulkRelationships/N/P: 1,000,000 relationships (TAVRISK_BENCH_PAIRS
// changes how many) between random P nodes of N (100,000 or 1,000,000);
// P = 0 writes the pairs into the text as a list literal (every text
// distinct, so every one is parsed), P = 1 passes them as $pairs (one text,
// parsed once), P = 2 as $pairs shaped like the social network of
// kuzu_study.py (each source in turn with 1 to 48 distinct targets drawn
// towards the low ids, in ascending order; about 24 per source, so the
// count follows N rather than TAVRISK_BENCH_PAIRS). The rate should not
// depend on N. Compare with
// write_bench's BM_CreateRelationships, one statement per relationship.
//
// Each reports relationships per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tavrisk-sdk/src/embedded.h"

namespace {

using tavrisk::graph::PropertyValue;

constexpr std::uint64_t kPairsPerStatement = 10'000;

std::uint64_t pair_count() {
  if (const char* text = std::getenv("TAVRISK_BENCH_PAIRS")) {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 10);
    if (end != text && *end == '\0' && n > 0) return n;
  }
  return 1'000'000;
}

constexpr const char* kParamStatement =
    "UNWIND $pairs AS e MATCH (a:P) WHERE a.id = e[0] MATCH (b:P) WHERE b.id = e[1] CREATE (a)-[:R]->(b)";

// N P nodes with ids 1..N and the index, made through the client in
// statements of 10,000 nodes.
bool make_nodes(tavrisk::sdk::EmbeddedClient& client, std::uint64_t nodes, benchmark::State& state) {
  if (auto made = client.query("default", "CREATE INDEX ON :P(id)", nullptr); !made) {
    state.SkipWithError(made.error().to_string().c_str());
    return false;
  }
  for (std::uint64_t from = 1; from <= nodes; from += 10'000) {
    const std::string text = "UNWIND range(" + std::to_string(from) + ", " +
                             std::to_string(std::min(nodes, from + 9'999)) + ") AS i CREATE (:P {id: i})";
    if (auto made = client.query("default", text, nullptr); !made) {
      state.SkipWithError(made.error().to_string().c_str());
      return false;
    }
  }
  return true;
}

void BM_BulkRelationships(benchmark::State& state) {
  const std::uint64_t nodes = static_cast<std::uint64_t>(state.range(0));
  const bool as_param = state.range(1) >= 1;
  std::mt19937_64 random(42);
  std::uniform_int_distribution<std::uint64_t> pick(1, nodes);
  // The study's shape: (source, target) in the order they are loaded.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> shaped;
  if (state.range(1) == 2) {
    std::uniform_int_distribution<int> fan(1, 48);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<std::uint64_t> targets;
    for (std::uint64_t source = 1; source <= nodes; ++source) {
      targets.clear();
      for (int k = fan(random); k > 0; --k) {
        const double r = unit(random);
        const std::uint64_t t = 1 + static_cast<std::uint64_t>(static_cast<double>(nodes) * r * r * r);
        if (t != source && t <= nodes) targets.push_back(t);
      }
      std::sort(targets.begin(), targets.end());
      targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
      for (std::uint64_t t : targets) shaped.emplace_back(source, t);
    }
  }
  const std::uint64_t pairs = shaped.empty() ? pair_count() : shaped.size();
  // Per statement: its text (literal form) or its $pairs value.
  std::vector<std::string> texts;
  std::vector<tavrisk::sdk::QueryParams> params;
  for (std::uint64_t done = 0; done < pairs; done += kPairsPerStatement) {
    const std::uint64_t n = std::min(kPairsPerStatement, pairs - done);
    if (as_param) {
      PropertyValue::Array list;
      list.reserve(n);
      for (std::uint64_t i = 0; i < n; ++i) {
        const auto [a, b] = shaped.empty() ? std::pair(pick(random), pick(random)) : shaped[done + i];
        PropertyValue::Array pair;
        pair.push_back(PropertyValue::integer(static_cast<std::int64_t>(a)));
        pair.push_back(PropertyValue::integer(static_cast<std::int64_t>(b)));
        list.push_back(PropertyValue::array(std::move(pair)));
      }
      tavrisk::sdk::QueryParams p;
      p.emplace("pairs", PropertyValue::array(std::move(list)));
      params.push_back(std::move(p));
    } else {
      std::string text = "UNWIND [";
      for (std::uint64_t i = 0; i < n; ++i) {
        if (i > 0) text += ", ";
        text += "[" + std::to_string(pick(random)) + ", " + std::to_string(pick(random)) + "]";
      }
      text += "] AS e MATCH (a:P) WHERE a.id = e[0] MATCH (b:P) WHERE b.id = e[1] CREATE (a)-[:R]->(b)";
      texts.push_back(std::move(text));
    }
  }
  for (auto _ : state) {
    tavrisk::sdk::EmbeddedClient client;
    if (!make_nodes(client, nodes, state)) return;
    const std::size_t statements = as_param ? params.size() : texts.size();
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t s = 0; s < statements; ++s) {
      auto result = as_param ? client.query("default", kParamStatement, &params[s])
                             : client.query("default", texts[s], nullptr);
      if (!result) {
        state.SkipWithError(result.error().to_string().c_str());
        return;
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (client.store()->store.edge_count() != pairs) {
      state.SkipWithError("wrong relationship count");
      return;
    }
    state.counters["relationships_per_s"] = static_cast<double>(pairs) / seconds;
    state.counters["us_per_pair"] = seconds * 1e6 / static_cast<double>(pairs);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pairs));
}
BENCHMARK(BM_BulkRelationships)
    ->Args({100'000, 0})
    ->Args({1'000'000, 0})
    ->Args({100'000, 1})
    ->Args({1'000'000, 1})
    ->Args({100'000, 2})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
