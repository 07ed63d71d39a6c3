// Grammar speed: typical queries one by one, a 300-character query, and the
// growth of parse time with text length (1x, 10x, 100x the same statement).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "query/parser/grammar.h"

namespace {

using tavrisk::query::parser::CypherParser;
using tavrisk::query::parser::Rule;

// Times CypherParser::parse on fixed query texts and reports throughput in bytes. The mixed and
// per-query benchmarks share one list, built on the first call and returned by reference
// afterwards, so fetching it before the timed loop keeps its construction out of the figures. They
// try Rule::query first and fall back to Rule::pipeline_query, so a text that needs the second
// rule is charged for both attempts. The remaining benchmarks parse one long text, a text repeated
// to grow its length, and a text that should be refused.
const std::vector<std::string>& typical_queries() {
  static const std::vector<std::string> q = {
      "MATCH (n:Person) WHERE n.age > 30 RETURN n.name, n.age",
      "MATCH (n:Person {name: 'Alice', active: true}) RETURN n, labels(n)",
      "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.name = 'Alice' AND b.age >= 18 RETURN b.name AS friend ORDER BY "
      "friend LIMIT 10",
      "MATCH (a:Person {name: 'Alice'})-[:KNOWS*1..3]->(b) WHERE NOT b.name STARTS WITH 'B' RETURN DISTINCT b.name, "
      "count(*) AS paths ORDER BY paths DESC SKIP 5 LIMIT 20",
      "CREATE (a:Person {name: 'Ann', age: 30, tags: ['x', 'y']})-[:KNOWS {since: 2020}]->(b:Person {name: 'Bob', "
      "age: 31}) RETURN a, b",
      "CREATE (c:City {name: 'Berlin', population: 3645000, location: {lat: 52.52, lon: 13.405}})-[:IN]->(:Country "
      "{name: 'Germany', code: 'DE'}), (c)-[:HAS]->(:District {name: 'Mitte', population: 380000}), "
      "(c)-[:HAS]->(:District {name: 'Pankow', population: 410000}) RETURN c.name, c.population, c.location.lat",
      "MATCH (n:Person) WITH n, size([(n)-[:KNOWS]->(m) | m]) AS degree WHERE degree > 3 WITH n, degree ORDER BY "
      "degree DESC LIMIT 100 RETURN n.name, degree",
      "MATCH (p:Product) WITH p.category AS category, avg(p.price) AS avgPrice, collect(p.name) AS names WHERE "
      "avgPrice > 10.5 RETURN category, avgPrice, names[0..3] AS sample ORDER BY avgPrice DESC",
      "MATCH (o:Order)-[:CONTAINS]->(i:Item) RETURN o.id, CASE WHEN sum(i.price) > 100 THEN 'large' WHEN "
      "sum(i.price) > 20 THEN 'medium' ELSE 'small' END AS size",
      "MATCH (e:Employee) RETURN e.name, CASE e.level WHEN 1 THEN 'junior' WHEN 2 THEN 'mid' WHEN 3 THEN 'senior' "
      "ELSE 'other' END AS title",
      "UNWIND range(1, 100) AS i RETURN [x IN range(1, i) WHERE x % 2 = 0 | x * x] AS evenSquares, "
      "reduce(total = 0, x IN range(1, i) | total + x) AS sum",
      "MATCH (n:Person) WHERE all(x IN n.scores WHERE x > 50) AND any(t IN n.tags WHERE t = 'vip') RETURN n.name, "
      "[s IN n.scores | s / 10.0] AS normalized",
      "UNWIND $rows AS row MERGE (p:Person {id: row.id}) ON CREATE SET p.name = row.name, p.created = timestamp() "
      "ON MATCH SET p.seen = coalesce(p.seen, 0) + 1 RETURN count(p)",
      "MATCH (a:Account {id: 42}) SET a.balance = a.balance - 100, a:Flagged, a += {lastChange: timestamp()} REMOVE "
      "a.pending RETURN a",
      "MATCH (n:Temp) WHERE n.createdAt < timestamp() - 86400000 DETACH DELETE n",
      "MATCH p = shortestPath((a:Station {name: 'A'})-[:LINE*..15]-(b:Station {name: 'Z'})) RETURN [n IN nodes(p) "
      "| n.name] AS route, length(p) AS hops",
      "MATCH (u:User) WHERE EXISTS { MATCH (u)-[:BOUGHT]->(p:Product) WHERE p.price > 500 } AND u.country IN ['DE', "
      "'FR', 'IT', 'ES', 'NL'] AND (u.age >= 18 OR u.verified = true) AND NOT u.email ENDS WITH '@example.com' WITH u, "
      "[(u)-[:BOUGHT]->(q) | q.price] AS prices WHERE size(prices) > 2 RETURN u.email, prices[0] AS first, "
      "reduce(t = 0.0, x IN prices | t + x) AS spent ORDER BY spent DESC LIMIT 50",
      "CALL db.index.vector.queryNodes('doc_embeddings', 10, [0.12, -0.33, 0.57, 0.08]) YIELD node AS doc, score "
      "WHERE score > 0.8 RETURN doc.title, score",
      "MATCH (a)-[r:FOLLOWS|LIKES]->(b) WITH a, type(r) AS kind, count(*) AS c WITH a, collect({kind: kind, count: "
      "c}) AS stats RETURN a.name, stats UNION ALL MATCH (a:Bot) RETURN a.name, [] AS stats",
      "FOREACH (x IN range(1, 10) | CREATE (:Slot {index: x, free: true}) SET x.touched = true)",
  };
  return q;
}

// About 300 characters: MATCH, WHERE, WITH, CASE and a list comprehension.
const std::string kQuery300 =
    "MATCH (p:Person {name: 'Alice'})-[:KNOWS*1..3]->(f:Person) WHERE f.age > 30 AND f.city IN ['Berlin', 'Paris'] "
    "AND NOT f.name STARTS WITH 'B' WITH f, count(*) AS c ORDER BY c DESC LIMIT 10 RETURN f.name AS name, c, CASE "
    "WHEN c > 5 THEN 'many' ELSE 'few' END AS kind, [x IN range(1, c) WHERE x % 2 = 0 | x * 2] AS evens";

// One iteration is a pass over the whole list, so the reported time is for all the queries
// together, not for one.
void BM_TypicalQueries(benchmark::State& state) {
  const auto& qs = typical_queries();
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& q : qs) {
      auto r = CypherParser::parse(Rule::query, q);
      // The second attempt overwrites r, so what is kept is the outcome of the last rule tried.
      if (!r) r = CypherParser::parse(Rule::pipeline_query, q);
      benchmark::DoNotOptimize(r);
      // Counts a text once even when both rules ran over it, so the byte rate measures query text
      // handled, not characters scanned.
      bytes += q.size();
    }
  }
  // The total already covers all iterations because bytes grows inside the loop; the benchmarks
  // below multiply by the iteration count instead.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  // Items are queries: with 20 texts, 1,000 iterations give 20,000 items.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * qs.size()));
}
BENCHMARK(BM_TypicalQueries)->Unit(benchmark::kMicrosecond);

void BM_EachTypicalQuery(benchmark::State& state) {
  // The benchmark argument is used directly as a list index with no bounds check, so it must stay
  // below the list's size.
  const std::string& q = typical_queries()[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    auto r = CypherParser::parse(Rule::query, q);
    if (!r) r = CypherParser::parse(Rule::pipeline_query, q);
    benchmark::DoNotOptimize(r);
  }
  // Set after the loop, so building the label is not timed; it lets a row be matched to its text
  // by length.
  state.SetLabel(std::to_string(q.size()) + " chars");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * q.size()));
}
// DenseRange includes both ends, so 0 to 19 covers the 20 texts. Adding or removing a query means
// changing the upper bound too.
BENCHMARK(BM_EachTypicalQuery)->DenseRange(0, 19)->Unit(benchmark::kMicrosecond);

// Tries Rule::query alone, so the time is that of a single parse attempt.
void BM_Query300(benchmark::State& state) {
  for (auto _ : state) {
    auto r = CypherParser::parse(Rule::query, kQuery300);
    benchmark::DoNotOptimize(r);
  }
  // Prints the measured length, since the text is only roughly the size its name gives.
  state.SetLabel(std::to_string(kQuery300.size()) + " chars");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kQuery300.size()));
}
BENCHMARK(BM_Query300)->Unit(benchmark::kMicrosecond);

// The same statement joined by UNION ALL n times: time should grow linearly.
void BM_Scaling(benchmark::State& state) {
  const std::string unit =
      "MATCH (a:Person {name: 'Alice'})-[:KNOWS]->(b) WHERE b.age > 30 AND b.city IN ['Berlin', 'Paris'] RETURN "
      "b.name AS name, CASE WHEN b.age > 60 THEN 'senior' ELSE 'adult' END AS kind, [x IN b.tags WHERE x <> '' | "
      "toUpper(x)] AS tags";
  std::string text = unit;
  // Starts at 1 because text already holds one copy. An argument of 10 appends nine more, giving
  // ten statements and nine 11-character separators, slightly over ten times the length.
  for (int i = 1; i < state.range(0); ++i) text += " UNION ALL " + unit;
  for (auto _ : state) {
    auto r = CypherParser::parse(Rule::query, text);
    // A parse that fails early would look fast and distort the growth curve, so it is reported as
    // an error.
    if (!r) state.SkipWithError("scaling text does not parse");
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(std::to_string(text.size()) + " chars");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// With linear growth, the bytes per second stay about level across the three sizes while the time
// rises roughly tenfold per step.
BENCHMARK(BM_Scaling)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

// A text that matches neither start rule: both attempts and the error.
void BM_RejectedQuery(benchmark::State& state) {
  // The final + has no right operand, so the last expression is incomplete.
  const std::string text =
      "MATCH (n:Person) WHERE n.age > 30 RETURN n.name ORDER BY n.name LIMIT 10 MATCH (m) RETURN m.name, m.age + ";
  for (auto _ : state) {
    auto r = CypherParser::parse(Rule::query, text);
    if (!r) r = CypherParser::parse(Rule::pipeline_query, text);
    // Formatting the message is part of the measured time. It describes the pipeline_query
    // failure, as the first error was overwritten.
    if (!r) benchmark::DoNotOptimize(r.error().to_string());
  }
}
BENCHMARK(BM_RejectedQuery)->Unit(benchmark::kMicrosecond);

}  // namespace
