// Chains of 2 to 4 hops counted by multiplying counts (ChainCount) against
// the row plan (the shortcuts switched off): generated chains with random
// labels (some several), types, directions, single-node filters and
// grouping keys, over random graphs with self-loops and parallel
// relationships. Same counts; and the shapes the count must leave alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "planner_fixture.h"
#include "query/executor/count/type_degrees.h"

namespace tavrisk::executor::planner_testing {
namespace {

using graph::NodeId;
using graph::PropertyValue;

// With `typed_ends`, every R relationship joins two A nodes, so a chain whose
// R hops end at :A (or unlabelled) positions is counted from the kept
// per-type degrees rather than by walking the lists.
graph::GraphStore random_graph(std::mt19937_64& rng, bool typed_ends = false) {
  graph::GraphStore store;
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::size_t nodes = 12 + pick(20);
  for (std::size_t i = 0; i < nodes; ++i) {
    std::vector<std::string> labels;
    if (pick(2) == 0) labels.push_back("A");
    if (pick(3) == 0) labels.push_back("B");
    if (pick(4) == 0) labels.push_back("C");
    const NodeId id = store.create_node_with_labels(labels);
    if (pick(5) != 0) (void)store.set_node_property("t", id, "x", PropertyValue::integer(static_cast<std::int64_t>(pick(5))));
    const char* names[] = {"a", "b", "c"};
    if (pick(3) != 0) (void)store.set_node_property("t", id, "y", PropertyValue::string(names[pick(3)]));
  }
  std::vector<NodeId> as;
  for (std::size_t i = 1; i <= nodes; ++i) {
    if (store.node_has_label(NodeId(i), "A")) as.push_back(NodeId(i));
  }
  const std::size_t edges = nodes * (1 + pick(5));
  for (std::size_t e = 0; e < edges; ++e) {
    NodeId a(1 + pick(nodes));
    NodeId b(pick(8) == 0 ? a.value : 1 + pick(nodes));
    const char* type = pick(3) == 0 ? "S" : "R";
    if (typed_ends && type[0] == 'R' && !as.empty()) {
      a = as[a.value % as.size()];
      b = as[b.value % as.size()];
    }
    const int copies = pick(6) == 0 ? 2 : 1;  // parallel relationships
    for (int c = 0; c < copies; ++c) (void)store.create_edge(a, b, type);
  }
  return store;
}

// A chain query the count must answer, and which of its names to group by.
std::string random_chain(std::mt19937_64& rng) {
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::size_t hops = 2 + pick(3);
  const char* labels[] = {"", "", ":A", ":B", ":C", ":A:B", ":B:C", ":Nobody"};
  const char* types[] = {"", ":R", ":S", ":R|S", ":R|Nope"};
  const char* filters[] = {"{v}.x > 1", "{v}.x = 2 OR {v}.y = 'a'", "{v}.y <> 'b'", "{v}:A", "{v}.x IS NULL"};
  std::vector<std::string> names;
  std::string pattern;
  std::vector<std::string> where;
  for (std::size_t i = 0; i <= hops; ++i) {
    const bool named = pick(4) != 0;
    const std::string v = named ? "n" + std::to_string(i) : "";
    if (named) names.push_back(v);
    if (i > 0) {
      const std::size_t d = pick(3);
      const std::string r = pick(3) == 0 ? "r" + std::to_string(i) : "";
      if (!r.empty()) names.push_back(r);
      pattern += (d == 1 ? "<-[" : "-[") + r + types[pick(5)] + (d == 0 ? "]->" : "]-");
    }
    pattern += "(" + v + labels[pick(8)] + ")";
    if (named && pick(3) == 0) {
      std::string f = filters[pick(5)];
      for (std::size_t at; (at = f.find("{v}")) != std::string::npos;) f.replace(at, 3, v);
      where.push_back("(" + f + ")");
    }
  }
  std::string q = "MATCH " + pattern;
  for (std::size_t i = 0; i < where.size(); ++i) q += (i == 0 ? " WHERE " : " AND ") + where[i];
  std::vector<std::string> nodes;
  for (const std::string& n : names) {
    if (n[0] == 'n') nodes.push_back(n);
  }
  std::string items;
  if (!nodes.empty() && pick(3) != 0) {
    const std::string& g = nodes[pick(nodes.size())];
    switch (pick(3)) {
      case 0: items = g + ", "; break;
      case 1: items = g + ".x AS gx, "; break;
      default: items = g + ".x AS gx, " + g + ".y AS gy, "; break;
    }
  }
  const std::string counted = names.empty() || pick(2) == 0 ? "*" : names[pick(names.size())];
  return q + " RETURN " + items + "count(" + counted + ") AS c";
}

TEST(ChainCount, RandomChainsCountAsTheRowPlan) {
  query::QueryEngine on;
  query::QueryEngine off = general_engine();
  std::mt19937_64 rng(20261214);
  for (int g = 0; g < 60; ++g) {
    graph::GraphStore store = random_graph(rng, g >= 30);
    for (int i = 0; i < 40; ++i) {
      const std::string q = random_chain(rng);
      auto with = run(on, store, q);
      auto without = run(off, store, q);
      ASSERT_EQ(with.error, "") << q;
      ASSERT_EQ(without.error, "") << q;
      EXPECT_EQ(with.columns, without.columns) << q;
      EXPECT_EQ(sorted(with.rows), sorted(without.rows)) << q;
      const auto names = explain_names(on, store, q);
      EXPECT_NE(std::find(names.begin(), names.end(), "ChainCount"), names.end()) << q;
    }
  }
}

// The per-type degrees a count keeps answer for one state of the store only:
// after every kind of write, a failed and a rolled-back statement included,
// the counts agree with the row plan's again.
TEST(ChainCount, KeptDegreesFollowEveryWrite) {
  query::QueryEngine on;
  query::QueryEngine off = general_engine();
  graph::GraphStore store;
  // Every R relationship joins P nodes at first, so :P ends need no test.
  ASSERT_EQ(run_mut(on, store,
                    "CREATE (a:P {x: 1}), (b:P {x: 2}), (c:P:Q {x: 3}), (d:Q {x: 4}), (e {x: 5}), "
                    "(a)-[:R]->(b), (a)-[:R]->(b), (b)-[:R]->(b), (b)-[:R]->(c), (c)-[:R]->(a), (c)-[:R]->(c), "
                    "(c)-[:S]->(d), (d)-[:S]->(e), (e)-[:S]->(c), (b)-[:S]->(b)")
                .error,
            "");
  const char* const queries[] = {
      "MATCH (a:P)-[:R]->(b:P)-[:R]->(c:P) RETURN count(*) AS n",
      "MATCH (a)-[:R]-(b)-[:R]-(c) RETURN count(*) AS n",
      "MATCH (a:P)<-[:R]-(b)-[:R|S]->(c) RETURN b, count(*) AS n",
      "MATCH (a)-[:S]->(b:P)<-[:R|S]-(c:P:Q) RETURN b.x AS x, count(*) AS n",
      "MATCH (a:P)-[]-(b:Q)-[:S]-(c) RETURN count(*) AS n",
      "MATCH (a:P)-[:R]->(b)-[:R]->(c:P) WHERE c.x > 1 RETURN count(*) AS n",
      "MATCH (a)-[:R]->(b:P)-[:R]->(c) WHERE a.x < 4 RETURN count(*) AS n",
  };
  const TypeCodeSet r_type(std::vector<std::uint16_t>{*store.edge_type_code("R")});
  auto expect_current = [&](const std::string& after) {
    for (const char* q : queries) {
      auto with = run(on, store, q);
      auto without = run(off, store, q);
      ASSERT_EQ(with.error, "") << after << ": " << q;
      EXPECT_EQ(sorted(with.rows), sorted(without.rows)) << after << ": " << q;
    }
    // The counts took the kept degrees.
    EXPECT_NE(find_type_degrees(store, r_type), nullptr) << after;
  };
  auto cypher = [&](const char* text, bool fails = false) {
    return [&, text, fails] {
      const std::string error = run_mut(on, store, text).error;
      EXPECT_EQ(error.empty(), !fails) << text << ": " << error;
    };
  };
  struct Write {
    const char* name;
    std::function<void()> apply;
  };
  const Write writes[] = {
      {"create relationship", cypher("MATCH (a:P {x: 1}), (c:P {x: 3}) CREATE (a)-[:R]->(c)")},
      {"create self-loop", cypher("MATCH (a:P {x: 1}) CREATE (a)-[:R]->(a)")},
      {"relationship to an unlabelled node", cypher("MATCH (b:P {x: 2}), (e {x: 5}) CREATE (b)-[:R]->(e)")},
      {"add label", cypher("MATCH (e {x: 5}) SET e:P")},
      {"delete relationship", cypher("MATCH ({x: 2})-[r:R]->({x: 5}) DELETE r")},
      {"remove label", cypher("MATCH (c {x: 3}) REMOVE c:P")},
      {"set property", cypher("MATCH (d {x: 4}) SET d.y = 1")},
      {"failed statement", cypher("MATCH (a:P {x: 1}) CREATE (a)-[:R]->(a) WITH a RETURN 1 / 0 AS x", true)},
      {"delete node", cypher("MATCH (n {x: 2}) DETACH DELETE n")},
      {"rolled-back statement",
       [&] {
         ASSERT_TRUE(store.open_statement());
         // Degrees kept inside the statement see its writes; the rollback
         // must drop them again.
         ASSERT_TRUE(store.create_edge(NodeId(1), NodeId(3), "R"));
         ASSERT_TRUE(store.create_edge(NodeId(4), NodeId(4), "R"));
         expect_current("inside the statement");
         store.rollback_statement();
       }},
  };
  expect_current("the first state");
  for (const Write& write : writes) {
    const std::uint64_t before = store.write_version();
    write.apply();
    EXPECT_NE(store.write_version(), before) << write.name;
    EXPECT_EQ(find_type_degrees(store, r_type), nullptr) << write.name;
    expect_current(write.name);
  }
}

TEST(ChainCount, ShapesItLeavesToTheRowPlan) {
  std::mt19937_64 rng(7);
  graph::GraphStore store = random_graph(rng);
  query::QueryEngine on;
  query::QueryEngine off = general_engine();
  for (const char* q : {
           "MATCH (a)-[:R]->(b)-[:R]->(c) WHERE a.x < c.x RETURN count(*) AS c",  // a filter across two nodes
           "MATCH p = (a)-[:R]->(b)-[:R]->(c) RETURN count(*) AS c",              // a path variable
           "MATCH (a)-[:R]->(b)-[:R]->(c) RETURN count(DISTINCT c) AS c",
           "MATCH (a)-[:R]->(b)-[:R]->(c) RETURN DISTINCT count(*) AS c",
           "MATCH (a)-[:R*1..2]->(b)-[:R]->(c) RETURN count(*) AS c",            // a var-length hop
           "MATCH (a)-[:R]->(b)-[:R]->(a) RETURN count(*) AS c",                  // a name twice
           "MATCH (a)-[:R]->(b)-[:R]->(c) RETURN a.x, c.x, count(*) AS c",        // keys on two nodes
           "MATCH (a)-[r:R]->(b)-[:R]->(c) WHERE r.w = 1 RETURN count(*) AS c",   // a relationship filter
           "MATCH (a {x: 1})-[:R]->(b)-[:R]->(c) RETURN count(*) AS c",
           "MATCH (a)-[:R]->(b)-[:R]->(c) RETURN count(c.x) AS c",
       }) {
    const auto names = explain_names(on, store, q);
    EXPECT_EQ(std::find(names.begin(), names.end(), "ChainCount"), names.end()) << q;
    auto with = run(on, store, q);
    auto without = run(off, store, q);
    EXPECT_EQ(sorted(with.rows), sorted(without.rows)) << q;
  }
}

}  // namespace
}  // namespace tavrisk::executor::planner_testing

namespace tavrisk::executor::planner_testing {
namespace {

// A condition a WITH passes down keeps the WITH's strict rules, but narrows
// the rows as the same test in the MATCH's WHERE does: both wordings get one
// plan (here a walk from the one interest, not a count of every chain); so
// does the wording whose far end names no label.
TEST(ChainCount, ConditionsMovedFromAWithNarrowAsWritten) {
  graph::GraphStore store;
  std::vector<NodeId> cities, interests;
  for (int i = 0; i < 500; ++i) cities.push_back(store.create_node_with_labels({"City"}));
  for (int i = 0; i < 40; ++i) {
    interests.push_back(store.create_node_with_labels({"Interest"}));
    (void)store.set_node_property("t", interests.back(), "name", PropertyValue::string("i" + std::to_string(i)));
  }
  std::mt19937_64 rng(3);
  for (int i = 0; i < 60000; ++i) {
    const NodeId p = store.create_node_with_labels({"Person"});
    (void)store.set_node_property("t", p, "g", PropertyValue::string(i % 2 == 0 ? "f" : "m"));
    (void)store.create_edge(p, cities[rng() % cities.size()], "LIVES_IN");
    (void)store.create_edge(p, interests[rng() % interests.size()], "HAS");
    (void)store.create_edge(p, interests[rng() % interests.size()], "HAS");
  }
  query::QueryEngine engine;
  const std::string tail = " MATCH (p)-[:LIVES_IN]->(c:City) RETURN c, count(p) AS n";
  const std::string as_written =
      "MATCH (p:Person)-[:HAS]->(i:Interest) WHERE toLower(i.name) = 'i7' AND toLower(p.g) = 'F' WITH p, i" + tail;
  const std::string from_with =
      "MATCH (p:Person)-[:HAS]->(i:Interest) WITH i, p WHERE toLower(i.name) = 'i7' AND toLower(p.g) = 'F' WITH p, i" +
      tail;
  const auto names = explain_names(engine, store, from_with);
  EXPECT_EQ(std::find(names.begin(), names.end(), "ChainCount"), names.end());
  EXPECT_EQ(names, explain_names(engine, store, as_written));
  EXPECT_EQ(sorted(run(engine, store, from_with).rows), sorted(run(engine, store, as_written).rows));
  // A far end without a label is any node: counting from every node is
  // weighed as such, not taken for want of an estimate.
  const std::string unlabelled =
      "MATCH (p:Person)-[:HAS]->(i:Interest) WHERE toLower(i.name) = 'i7' AND toLower(p.g) = 'F' "
      "MATCH (p)-[:LIVES_IN]->(c) RETURN c, count(p) AS n";
  const auto walked = explain_names(engine, store, unlabelled);
  EXPECT_EQ(std::find(walked.begin(), walked.end(), "ChainCount"), walked.end());
  EXPECT_EQ(sorted(run(engine, store, unlabelled).rows), sorted(run(engine, store, as_written).rows));
}

}  // namespace
}  // namespace tavrisk::executor::planner_testing
