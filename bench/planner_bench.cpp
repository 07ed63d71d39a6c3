// Planning time against statement size: planning must stay linear, so the
// time per clause (or per item) should not grow with the clause count.
//
// BM_PlanMatchClauses/n: n - 1 MATCH clauses, each a labelled node with an
//   inline property and one relationship, and the RETURN; parsed once,
//   planned every iteration against a store with statistics for the label.
// BM_PlanReturnItems/n: a RETURN of n items over one MATCH.
// BM_Wording/family/w: one question worded several ways (one MATCH or
//   several, a WHERE or an inline map, a WITH that passes names on, the
//   selective part first or last), run end to end (parse, plan, run) on a
//   social graph of 20,000 persons following about 24 others each, living
//   in 50 cities of 10 states of 2 countries, with 1 to 4 of 41 interests,
//   and an index on Person(id). Within a family every wording should take
//   about as long as the best one. Families 4 and 5 bind the ends of a
//   shortest path or a variable-length hop before a WITH that keeps rows
//   apart (LIMIT, ORDER BY, DISTINCT).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "graph/store.h"
#include "query/executor/planner/query_planner.h"
#include "query/parser/query_builder.h"
#include "query/query_engine.h"

namespace {

using namespace tavrisk;

const graph::GraphStore& store() {
  static graph::GraphStore* s = [] {
    auto* g = new graph::GraphStore();
    graph::NodeId previous = g->create_node_with_labels({"P"});
    for (int i = 1; i < 1000; ++i) {
      const graph::NodeId id = g->create_node_with_labels({"P"});
      (void)g->set_node_property("bench", id, "id", graph::PropertyValue::integer(i));
      if (!g->create_edge(previous, id, "R")) std::abort();
      previous = id;
    }
    return g;
  }();
  return *s;
}

void plan_repeatedly(benchmark::State& state, const std::string& text, std::int64_t units) {
  auto query = query::parser::parse_query(text);
  if (!query) std::abort();
  const executor::QueryPlanner planner;
  for (auto _ : state) {
    auto plan = planner.plan(*query, store());
    if (!plan) std::abort();
    benchmark::DoNotOptimize(plan);
  }
  state.SetItemsProcessed(state.iterations() * units);
  state.counters["us_per_unit"] = benchmark::Counter(static_cast<double>(units) * 1e-6,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void BM_PlanMatchClauses(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  std::string text;
  for (std::int64_t i = 0; i + 1 < n; ++i) {
    const std::string k = std::to_string(i);
    text += "MATCH (a" + k + ":P {id: " + k + "})-[:R]->(b" + k + ") ";
  }
  text += "RETURN a0";
  plan_repeatedly(state, text, n);
}
BENCHMARK(BM_PlanMatchClauses)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_PlanReturnItems(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  std::string text = "MATCH (n:P) RETURN ";
  for (std::int64_t i = 0; i < n; ++i) {
    if (i > 0) text += ", ";
    text += "n.id + " + std::to_string(i) + " AS c" + std::to_string(i);
  }
  text += " ORDER BY c0";
  plan_repeatedly(state, text, n);
}
BENCHMARK(BM_PlanReturnItems)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

graph::GraphStore& social_store() {
  static graph::GraphStore* s = [] {
    auto* g = new graph::GraphStore();
    auto node = [&](const char* label, const char* key, graph::PropertyValue value) {
      const graph::NodeId id = g->create_node_with_labels({label});
      if (!g->set_node_property("bench", id, key, std::move(value))) std::abort();
      return id;
    };
    auto edge = [&](graph::NodeId a, graph::NodeId b, const char* type) {
      if (!g->create_edge(a, b, type)) std::abort();
    };
    std::vector<graph::NodeId> countries, states, cities, interests, persons;
    for (int i = 0; i < 2; ++i) countries.push_back(node("Country", "name", graph::PropertyValue::string("C" + std::to_string(i))));
    for (int i = 0; i < 10; ++i) {
      states.push_back(node("State", "name", graph::PropertyValue::string("S" + std::to_string(i))));
      edge(states.back(), countries[static_cast<std::size_t>(i % 2)], "STATE_IN");
    }
    for (int i = 0; i < 50; ++i) {
      cities.push_back(node("City", "name", graph::PropertyValue::string("T" + std::to_string(i))));
      edge(cities.back(), states[static_cast<std::size_t>(i % 10)], "CITY_IN");
    }
    for (int i = 0; i < 41; ++i) interests.push_back(node("Interest", "name", graph::PropertyValue::string("I" + std::to_string(i))));
    constexpr int kPersons = 20000;
    for (int i = 1; i <= kPersons; ++i) persons.push_back(node("Person", "id", graph::PropertyValue::integer(i)));
    std::mt19937_64 rng(7);
    for (graph::NodeId p : persons) {
      for (int k = 0; k < 24; ++k) {
        const graph::NodeId q = persons[rng() % persons.size()];
        if (q != p) edge(p, q, "FOLLOWS");
      }
      edge(p, cities[rng() % cities.size()], "LIVES_IN");
      const std::size_t first = rng() % interests.size();
      const std::size_t n = 1 + rng() % 4;
      for (std::size_t k = 0; k < n; ++k) edge(p, interests[(first + k * 7) % interests.size()], "HAS_INTEREST");
    }
    query::QueryEngine engine;
    if (!engine.execute_mut("CREATE INDEX ON :Person(id)", *g, "default")) std::abort();
    return g;
  }();
  return *s;
}

const std::vector<std::vector<std::string>>& wordings() {
  static const std::vector<std::vector<std::string>> families = {
      {
          "MATCH (a:Person {id: 4242})-[:FOLLOWS]->(b) RETURN count(b)",
          "MATCH (a:Person) WHERE a.id = 4242 MATCH (a)-[:FOLLOWS]->(b) RETURN count(b)",
          "MATCH (a:Person) WHERE a.id = 4242 WITH a MATCH (a)-[:FOLLOWS]->(b) RETURN count(b)",
          "MATCH (a:Person), (a)-[:FOLLOWS]->(b) WHERE a.id = 4242 RETURN count(b)",
          "MATCH (a)-[:FOLLOWS]->(b) MATCH (a:Person) WHERE a.id = 4242 RETURN count(b)",
      },
      {
          "MATCH (a:Person {id: 4242})-[:FOLLOWS]->(b)-[:FOLLOWS]->(c) RETURN count(DISTINCT c)",
          "MATCH (a:Person) WHERE a.id = 4242 MATCH (a)-[:FOLLOWS]->(b) MATCH (b)-[:FOLLOWS]->(c) "
          "RETURN count(DISTINCT c)",
          "MATCH (a:Person) WHERE a.id = 4242 WITH a MATCH (a)-[:FOLLOWS]->(b) WITH b MATCH (b)-[:FOLLOWS]->(c) "
          "RETURN count(DISTINCT c)",
      },
      {
          "MATCH (a:Person)-[:FOLLOWS]->(b:Person {id: 4242}) RETURN count(a)",
          "MATCH (b:Person) WHERE b.id = 4242 WITH b MATCH (a:Person)-[:FOLLOWS]->(b) RETURN count(a)",
          "MATCH (a:Person)-[:FOLLOWS]->(b:Person) MATCH (b) WHERE b.id = 4242 RETURN count(a)",
      },
      {
          "MATCH (p:Person)-[:LIVES_IN]->(:City)-[:CITY_IN]->(:State)-[:STATE_IN]->(:Country {name: 'C0'}) "
          "WITH p MATCH (p)-[:HAS_INTEREST]->(i:Interest) WHERE toLower(i.name) = 'i7' RETURN count(p)",
          "MATCH (p:Person)-[:HAS_INTEREST]->(i:Interest) WHERE toLower(i.name) = 'i7' "
          "MATCH (p)-[:LIVES_IN]->(:City)-[:CITY_IN]->(:State)-[:STATE_IN]->(:Country {name: 'C0'}) RETURN count(p)",
          "MATCH (i:Interest)<-[:HAS_INTEREST]-(p:Person)-[:LIVES_IN]->(:City)-[:CITY_IN]->(:State)"
          "-[:STATE_IN]->(:Country {name: 'C0'}) WHERE toLower(i.name) = 'i7' RETURN count(p)",
      },
      {
          "MATCH (a:Person {id: 4242}), (b:Person {id: 77}), p = shortestPath((a)-[:FOLLOWS*]-(b)) RETURN length(p)",
          "MATCH (a:Person {id: 4242}), (b:Person {id: 77}) WITH a, b LIMIT 1 "
          "MATCH p = shortestPath((a)-[:FOLLOWS*]-(b)) RETURN length(p)",
          "UNWIND [[4242, 77]] AS pair MATCH (a:Person) WHERE a.id = pair[0] MATCH (b:Person) WHERE b.id = pair[1] "
          "WITH DISTINCT a, b MATCH p = shortestPath((a)-[:FOLLOWS*]-(b)) RETURN length(p)",
      },
      {
          "MATCH (a:Person {id: 4242})-[:FOLLOWS*1..2]->(c) RETURN count(DISTINCT c)",
          "MATCH (a:Person) WHERE a.id = 4242 WITH a ORDER BY a.id LIMIT 1 "
          "MATCH (a)-[:FOLLOWS*1..2]->(c) RETURN count(DISTINCT c)",
          "MATCH (a:Person) WHERE a.id = 4242 WITH a LIMIT 1 OPTIONAL MATCH (a)-[:FOLLOWS*1..2]->(c) "
          "RETURN count(DISTINCT c)",
      },
  };
  return families;
}

void BM_Wording(benchmark::State& state) {
  const std::string& text =
      wordings()[static_cast<std::size_t>(state.range(0))][static_cast<std::size_t>(state.range(1))];
  const graph::GraphStore& store = social_store();
  query::QueryEngine engine;
  for (auto _ : state) {
    auto rows = engine.execute(text, store);
    if (!rows || rows->records.size() != 1) std::abort();
    benchmark::DoNotOptimize(rows);
  }
  state.SetLabel(text);
}
BENCHMARK(BM_Wording)
    ->ArgsProduct({{0}, {0, 1, 2, 3, 4}})
    ->ArgsProduct({{1}, {0, 1, 2}})
    ->ArgsProduct({{2}, {0, 1, 2}})
    ->ArgsProduct({{3}, {0, 1, 2}})
    ->ArgsProduct({{4}, {0, 1, 2}})
    ->ArgsProduct({{5}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
