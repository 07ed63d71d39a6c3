// Hierarchy queries through the planner: which shapes become hierarchy
// plans, that each rewritten query gives the rows the ordinary plan gives
// (the same query on the same graph without the index), the shapes that
// must be planned normally, the EXPLAIN texts, and what the hierarchy
// operators do when their index went away or was never built.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "index/hierarchy/manager.h"
#include "planner_fixture.h"
#include "query/executor/hierarchy/descendant_scan.h"
#include "query/executor/hierarchy/order_test.h"
#include "query/executor/hierarchy/rollup.h"
#include "query/executor/planner/hierarchy_detector.h"
#include "query/executor/planner/query_planner.h"
#include "query/executor/scan/node_scan.h"
#include "query/parser/query_builder.h"

namespace tavrisk::executor::planner_testing {
namespace {

namespace hier = index::hierarchy;

// Parts A 100, B 10, C1 1, C2 2, D 5 (ids 1 to 5), C1 and C2 part of B, B and
// D part of A; node 6 is an unlabelled node with a cost, part of nothing.
struct Parts {
  graph::GraphStore store;
  query::QueryEngine engine;

  explicit Parts(const char* index = "CREATE HIERARCHY INDEX h ON ()-[:PART_OF]->() MEASURE Part.cost "
                                     "AGGREGATE sum, max, min") {
    mut("CREATE (a:Part {code: 'A', cost: 100}), (b:Part {code: 'B', cost: 10}), (c1:Part {code: 'C1', cost: 1}), "
        "(c2:Part {code: 'C2', cost: 2}), (d:Part {code: 'D', cost: 5}), (c1)-[:PART_OF]->(b), "
        "(c2)-[:PART_OF]->(b), (b)-[:PART_OF]->(a), (d)-[:PART_OF]->(a), ({cost: 7})");
    if (index != nullptr) mut(index);
  }
  void mut(const std::string& text) {
    const Outcome out = run_mut(engine, store, text);
    ASSERT_TRUE(out.error.empty()) << text << ": " << out.error;
  }
  Outcome read(const std::string& text) { return run(engine, store, text); }
  std::vector<std::string> plan(const std::string& text) { return explain_names(engine, store, text); }
};

bool uses_hierarchy(const std::vector<std::string>& names) {
  for (const auto& n : names) {
    if (n.starts_with("Hierarchy")) return true;
  }
  return false;
}

bool calls_subsumes(const std::string& query) {
  return query.find("subsumes") != std::string::npos || query.find("SUBSUMES") != std::string::npos;
}

struct RewriteCase {
  std::string query;
  std::vector<std::string> columns;
  std::vector<std::string> rows;  // sorted
  std::vector<std::string> plan;  // operator names, top down
};

TEST(HierarchyRewrite, ShapesAreAnsweredByTheIndexWithTheOrdinaryRows) {
  const std::vector<RewriteCase> cases = {
      {"MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'A'}) RETURN sum(p.cost)",
       {"sum(p.cost)"},
       {"118"},
       {"HierarchyRollup"}},
      {"MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'A'}) RETURN count(p) AS n", {"n"}, {"5"}, {"HierarchyRollup"}},
      {"MATCH (r:Part {code: 'B'})<-[:PART_OF*0..]-(p) RETURN max(p.cost) AS top",
       {"top"},
       {"10"},
       {"HierarchyRollup"}},
      {"MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'B'}) RETURN min(p.cost) AS low", {"low"}, {"1"}, {"HierarchyRollup"}},
      {"MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'B'}) RETURN p",
       {"p"},
       {"N2", "N3", "N4"},
       {"HierarchyDescendantScan"}},
      {"MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'C1'}) RETURN p", {"p"}, {"N3"}, {"HierarchyDescendantScan"}},
      // A WITH that only passes names on says nothing.
      {"MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'B'}) WITH p RETURN p",
       {"p"},
       {"N2", "N3", "N4"},
       {"HierarchyDescendantScan"}},
      {"MATCH (x:Part), (y:Part {code: 'B'}) WHERE subsumes(x, y) RETURN x",
       {"x"},
       {"N2", "N3", "N4"},
       {"HierarchyOrderTest", "NodeScan"}},
      {"MATCH (x:Part), (y:Part {code: 'B'}) WHERE NOT subsumes(x, y) RETURN x",
       {"x"},
       {"N1", "N5"},
       {"HierarchyOrderTest", "NodeScan"}},
      {"MATCH (x), (y:Part {code: 'B'}) WHERE NOT SUBSUMES(x, y) RETURN x",
       {"x"},
       {"N1", "N5", "N6"},
       {"HierarchyOrderTest", "NodeScan"}},
      {"MATCH (y:Part {code: 'B'}), (x:Part) WHERE subsumes(x, y) RETURN count(x) AS n",
       {"n"},
       {"3"},
       {"Aggregate", "HierarchyOrderTest", "NodeScan"}},
      {"MATCH (x:Part), (y:Part {code: 'A'}) WHERE NOT subsumes(x, y) RETURN count(1)",
       {"count(1)"},
       {"0"},
       {"Aggregate", "HierarchyOrderTest", "NodeScan"}},
      {"MATCH (r:Part {code: 'B'}), (s)-[:PART_OF]->(d) WHERE subsumes(d, r) RETURN count(s) AS n",
       {"n"},
       {"2"},
       {"Aggregate", "Expand", "HierarchyDescendantScan"}},
      {"MATCH (s:Part)-[:PART_OF]->(d), (r:Part {code: 'A'}) WHERE subsumes(d, r) RETURN sum(s.cost) AS total",
       {"total"},
       {"18"},
       {"Aggregate", "Expand", "HierarchyDescendantScan"}},
      // Written right to left: the parents of A's descendants.
      {"MATCH (r:Part {code: 'A'}), (s)<-[:PART_OF]-(d) WHERE subsumes(d, r) RETURN count(DISTINCT s) AS n",
       {"n"},
       {"2"},
       {"Aggregate", "Expand", "HierarchyDescendantScan"}},
      {"MATCH (r:Part {code: 'A'}), (s)<-[:PART_OF]-(d) WHERE subsumes(d, r) RETURN count(s) AS n",
       {"n"},
       {"4"},
       {"Aggregate", "Expand", "HierarchyDescendantScan"}},
      {"MATCH (r:Part {code: 'C1'}), (s)-[:PART_OF]->(d) WHERE subsumes(d, r) RETURN count(s) AS n",
       {"n"},
       {"0"},
       {"Aggregate", "Expand", "HierarchyDescendantScan"}},
  };
  Parts indexed;
  Parts plain(nullptr);
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(indexed.plan(c.query), c.plan);
    const Outcome got = indexed.read(c.query);
    ASSERT_TRUE(got.error.empty()) << got.error;
    EXPECT_EQ(got.columns, c.columns);
    EXPECT_EQ(sorted(got.rows), c.rows);
    EXPECT_FALSE(uses_hierarchy(plain.plan(c.query)));
    // Without the index the shapes that call subsumes() find no hierarchy,
    // the others read the graph: the same rows either way for those.
    const Outcome ordinary = plain.read(c.query);
    ASSERT_TRUE(ordinary.error.empty()) << ordinary.error;
    EXPECT_EQ(ordinary.columns, got.columns);
    if (!calls_subsumes(c.query)) {
      EXPECT_EQ(sorted(ordinary.rows), c.rows);
    }
  }
  // After DROP every query is planned normally again; the traversal shapes
  // keep their rows.
  indexed.mut("DROP HIERARCHY INDEX h");
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_FALSE(uses_hierarchy(indexed.plan(c.query)));
    if (calls_subsumes(c.query)) continue;
    EXPECT_EQ(sorted(indexed.read(c.query).rows), c.rows);
  }
}

TEST(HierarchyRewrite, ShapesThatAreNotRewritten) {
  const std::vector<std::string> declined = {
      // A label on the member, a lower bound of 1, an upper bound, a
      // relationship variable or property, an undirected hop, two types.
      "MATCH (p:Part)-[:PART_OF*0..]->(r:Part {code: 'A'}) RETURN p",
      "MATCH (p)-[:PART_OF*1..]->(r:Part {code: 'A'}) RETURN p",
      "MATCH (p)-[:PART_OF*0..3]->(r:Part {code: 'A'}) RETURN p",
      "MATCH (p)-[e:PART_OF*0..]->(r:Part {code: 'A'}) RETURN p",
      "MATCH (p)-[:PART_OF*0.. {w: 1}]->(r:Part {code: 'A'}) RETURN p",
      "MATCH (p)-[:PART_OF*0..]-(r:Part {code: 'A'}) RETURN p",
      "MATCH (p)-[:PART_OF|USES*0..]->(r:Part {code: 'A'}) RETURN p",
      // The fixed node: no property, no label, two matches, no match.
      "MATCH (p)-[:PART_OF*0..]->(r:Part) RETURN p",
      "MATCH (p)-[:PART_OF*0..]->(r {code: 'A'}) RETURN p",
      "MATCH (p)-[:PART_OF*0..]->(r:Part {cost: 100.0}) RETURN p",
      "MATCH (x:Part), (y:Part {code: 'Z'}) WHERE subsumes(x, y) RETURN x",
      // Other clauses and items.
      "MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'A'}) RETURN p LIMIT 2",
      "MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'A'}) RETURN p ORDER BY p.cost",
      "MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'A'}) RETURN DISTINCT p",
      "MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'A'}) RETURN p AS q",
      "MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'A'}) RETURN p, r",
      "MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'A'}) RETURN sum(p.code) AS s",
      "MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'A'}) RETURN count(p.cost) AS s",
      "MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'A'}) RETURN avg(p.cost) AS s",
      "MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'A'}) RETURN sum(DISTINCT p.cost) AS s",
      "MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'A'}) WHERE p.cost > 1 RETURN p",
      "OPTIONAL MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'A'}) RETURN p",
      // The order test: a property on the tested node, two labels, another
      // predicate, a count of everything.
      "MATCH (x:Part {cost: 1}), (y:Part {code: 'B'}) WHERE subsumes(x, y) RETURN x",
      "MATCH (x:Part:Thing), (y:Part {code: 'B'}) WHERE subsumes(x, y) RETURN x",
      "MATCH (x:Part), (y:Part {code: 'B'}) WHERE subsumes(x, y) AND x.cost > 1 RETURN x",
      "MATCH (x:Part), (y:Part {code: 'B'}) WHERE subsumes(y, x) RETURN x",
      "MATCH (x:Part), (y:Part {code: 'B'}) WHERE subsumes(x, y) RETURN count(*)",
      // The driven aggregate: a relationship property, a label on d, NOT.
      "MATCH (r:Part {code: 'B'}), (s)-[:PART_OF {w: 1}]->(d) WHERE subsumes(d, r) RETURN count(s) AS n",
      "MATCH (r:Part {code: 'B'}), (s)-[:PART_OF]->(d:Part) WHERE subsumes(d, r) RETURN count(s) AS n",
      "MATCH (r:Part {code: 'B'}), (s)-[:PART_OF]->(d) WHERE NOT subsumes(d, r) RETURN count(s) AS n",
      "MATCH (r:Part {code: 'B'}), (s)-[:PART_OF]-(d) WHERE subsumes(d, r) RETURN count(s) AS n",
  };
  Parts parts;
  parts.mut("CREATE (:Part {code: 'Z'}), (:Part {code: 'Z'})");
  for (const std::string& q : declined) {
    SCOPED_TRACE(q);
    EXPECT_FALSE(uses_hierarchy(parts.plan(q)));
  }
}

TEST(HierarchyRewrite, IndexesThatWouldChangeRowsAreNotUsed) {
  // Built over the reverse arrow: its upper nodes are the other end.
  {
    Parts parts("CREATE HIERARCHY INDEX down ON ()<-[:PART_OF]-() MEASURE cost");
    const std::string q = "MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'B'}) RETURN p";
    EXPECT_FALSE(uses_hierarchy(parts.plan(q)));
    EXPECT_EQ(sorted(parts.read(q).rows), (std::vector<std::string>{"N2", "N3", "N4"}));
  }
  // Over two types: nodes reached through the other type would join.
  {
    Parts parts("CREATE HIERARCHY INDEX both ON ()-[:PART_OF|USES]->() MEASURE cost");
    EXPECT_FALSE(uses_hierarchy(parts.plan("MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'B'}) RETURN p")));
  }
  // A label on the measure: sum, min and max are answered only while every
  // node under the root carries it; count and the scan always.
  {
    Parts parts;
    const std::string sum = "MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'A'}) RETURN sum(p.cost) AS s";
    EXPECT_EQ(parts.plan(sum), std::vector<std::string>{"HierarchyRollup"});
    parts.mut("MATCH (n) WHERE NOT n:Part MATCH (b:Part {code: 'B'}) CREATE (n)-[:PART_OF]->(b)");
    parts.mut("REBUILD HIERARCHY INDEX h");
    EXPECT_FALSE(uses_hierarchy(parts.plan(sum)));
    EXPECT_EQ(parts.read(sum).rows, std::vector<std::string>{"125"});
    EXPECT_EQ(parts.plan("MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'A'}) RETURN count(p) AS n"),
              std::vector<std::string>{"HierarchyRollup"});
    EXPECT_EQ(parts.read("MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'A'}) RETURN count(p) AS n").rows,
              std::vector<std::string>{"6"});
    // The unlabelled node lies under B, not under D.
    EXPECT_FALSE(uses_hierarchy(parts.plan("MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'B'}) RETURN max(p.cost)")));
    EXPECT_TRUE(uses_hierarchy(parts.plan("MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'D'}) RETURN max(p.cost)")));
    // Labels set and taken away after the build count as they are now.
    parts.mut("MATCH (n) WHERE NOT n:Part SET n:Part");
    EXPECT_TRUE(uses_hierarchy(parts.plan(sum)));
    EXPECT_EQ(parts.read(sum).rows, std::vector<std::string>{"125"});
    parts.mut("MATCH (n:Part {code: 'C2'}) SET n:Gone");
    parts.mut("MATCH (n:Part {code: 'C2'}) REMOVE n:Part");
    EXPECT_FALSE(uses_hierarchy(parts.plan(sum)));
    EXPECT_EQ(parts.read(sum).rows, std::vector<std::string>{"125"});
    EXPECT_TRUE(uses_hierarchy(parts.plan("MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'D'}) RETURN max(p.cost)")));
  }
  // A stale index is not used; REBUILD brings it back.
  {
    Parts parts;
    const std::string q = "MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'A'}) RETURN count(p) AS n";
    parts.mut("MATCH (n:Part {code: 'D'}), (m:Part {code: 'C1'}) CREATE (n)-[:PART_OF]->(m)");
    EXPECT_FALSE(uses_hierarchy(parts.plan(q)));
    EXPECT_EQ(parts.read(q).rows, std::vector<std::string>{"5"});
    parts.mut("REBUILD HIERARCHY INDEX h");
    EXPECT_TRUE(uses_hierarchy(parts.plan(q)));
    EXPECT_EQ(parts.read(q).rows, std::vector<std::string>{"5"});
  }
  // The order test asks the index subsumes() would ask: with a second index
  // holding the fixed node, it is left to the function.
  {
    Parts parts;
    parts.mut("CREATE HIERARCHY INDEX g ON ()-[:PART_OF]->()");
    EXPECT_FALSE(uses_hierarchy(
        parts.plan("MATCH (x:Part), (y:Part {code: 'B'}) WHERE subsumes(x, y) RETURN x")));
  }
}

TEST(HierarchyRewrite, ExplainDetails) {
  Parts parts;
  auto explain = [&](const std::string& q) {
    auto result = parts.engine.execute("EXPLAIN " + q, parts.store);
    EXPECT_TRUE(result) << q;
    if (!result) return std::string();
    const auto text = std::string(result->records[0].get("plan")->as_property()->as_string());
    return text.substr(0, text.find("\n\n"));
  };
  EXPECT_EQ(explain("MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'B'}) RETURN p"),
            "HierarchyDescendantScan (p under 2 via h)");
  EXPECT_EQ(explain("MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'A'}) RETURN sum(p.cost)"),
            "HierarchyRollup (sum(measure) under 1 via h)");
  EXPECT_EQ(explain("MATCH (a), (b:Part {code: 'A'}) WHERE NOT subsumes(a, b) RETURN a"),
            "HierarchyOrderTest (NOT a \u2291 1 via h)\n+- NodeScan (var=a, all labels)");
  EXPECT_EQ(explain("CREATE HIERARCHY INDEX x ON ()-[:A|B]->()"), "CreateHierarchyIndex (x on A|B)");
  EXPECT_EQ(explain("DROP HIERARCHY INDEX x"), "DropHierarchyIndex (x)");
  EXPECT_EQ(explain("REBUILD HIERARCHY INDEX x"), "RebuildHierarchyIndex (x)");
  EXPECT_EQ(explain("SHOW HIERARCHY INDEXES"), "ShowHierarchyIndexes");
}

TEST(HierarchyRewrite, NothingIsRewrittenWithoutAnIndex) {
  Parts parts(nullptr);
  auto q = query::parser::parse_query("MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'A'}) RETURN p");
  ASSERT_TRUE(q);
  EXPECT_FALSE(hierarchy_detector::detect(*q, parts.store));
}

TEST(HierarchyRewrite, ResolvePinnedNode) {
  Parts parts;
  parts.mut("CREATE (:Part {code: 'A2', n: 1}), (:Part {code: 'A2', n: 2}), (:Kind {code: 1.0})");
  auto pin = [&](const std::string& pattern) -> std::optional<NodeId> {
    auto q = query::parser::parse_query("MATCH " + pattern + " RETURN 1");
    EXPECT_TRUE(q) << pattern;
    return hierarchy_detector::resolve_pinned_node(parts.store, q->match_clauses[0].pattern.paths[0].start);
  };
  auto check = [&]() {
    EXPECT_EQ(pin("(r:Part {code: 'B'})"), NodeId(2));
    EXPECT_EQ(pin("(r:Part {code: 'A2', n: 2})"), NodeId(8));
    EXPECT_EQ(pin("(r:Part {code: 'A2'})"), std::nullopt);   // two nodes
    EXPECT_EQ(pin("(r:Part {code: 'Q'})"), std::nullopt);    // none
    EXPECT_EQ(pin("(r:Part)"), std::nullopt);                // no property
    EXPECT_EQ(pin("(r {code: 'B'})"), std::nullopt);         // no label
    EXPECT_EQ(pin("(r:Kind {code: 1})"), std::nullopt);      // the kinds differ
    EXPECT_EQ(pin("(r:Kind {code: 1.0})"), NodeId(9));
    EXPECT_EQ(pin("(r:Part:Kind {code: 'B'})"), std::nullopt);  // several labels: left to the plan
  };
  check();
  parts.mut("CREATE INDEX ON :Part(code)");
  parts.mut("CREATE INDEX ON :Kind(code)");
  check();
}

// Operators planned against an index that is gone, or was never built, by the
// time they run.
TEST(HierarchyOperators, MissingAndUnbuiltIndexes) {
  Parts parts;
  for (const char* text : {"MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'B'}) RETURN p",
                           "MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'A'}) RETURN sum(p.cost)",
                           "MATCH (x:Part), (y:Part {code: 'B'}) WHERE subsumes(x, y) RETURN x"}) {
    SCOPED_TRACE(text);
    Parts fresh;
    auto q = query::parser::parse_query(text);
    ASSERT_TRUE(q);
    auto plan = QueryPlanner().plan(*q, fresh.store);
    ASSERT_TRUE(plan);
    ASSERT_TRUE(fresh.store.drop_hierarchy_index("h"));
    auto row = testing_ops::RowPuller(*plan->root, fresh.store).next();
    ASSERT_FALSE(row);
    EXPECT_EQ(row.error().to_string(), "Runtime error: hierarchy index 'h' disappeared mid-query");
  }
  // A declined index: 2 roots and 99 leaves below both exceed the width cap.
  graph::GraphStore store;
  const NodeId top1 = store.create_node_with_labels({"T"});
  const NodeId top2 = store.create_node_with_labels({"T"});
  for (int i = 0; i < 99; ++i) {
    const NodeId leaf = store.create_node_with_labels({"L"});
    ASSERT_TRUE(store.create_edge(leaf, top1, "UNDER"));
    ASSERT_TRUE(store.create_edge(leaf, top2, "UNDER"));
  }
  auto info = store.create_hierarchy_index(hier::HierarchySpec("wide", {"UNDER"}));
  ASSERT_TRUE(info);
  ASSERT_TRUE(info->declined_reason);
  HierarchyDescendantScanOperator scan("wide", "p", top1);
  auto first = testing_ops::RowPuller(scan, store).next();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().to_string(), "Runtime error: hierarchy index 'wide' is not built");
  HierarchyRollupOperator rollup("wide", "s", top1, hier::RollupOp::Count);
  testing_ops::RowPuller rollup_rows(rollup, store);
  auto once = rollup_rows.next();
  ASSERT_FALSE(once);
  EXPECT_EQ(once.error().to_string(), "Runtime error: hierarchy index 'wide' is not built");
  // A failed rollup is not tried again.
  auto again = rollup_rows.next();
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

TEST(HierarchyOperators, ScanRollupAndOrderTestEdges) {
  graph::GraphStore store;
  auto node = [&](std::int64_t cost) {
    const NodeId id = store.create_node_with_labels({"P"});
    EXPECT_TRUE(store.set_node_property("t", id, "cost", PropertyValue::integer(cost)));
    return id;
  };
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  const NodeId root = node(big);
  const NodeId child = node(big);
  const NodeId leaf = node(3);
  const NodeId outside = node(4);
  ASSERT_TRUE(store.create_edge(child, root, "IN"));
  ASSERT_TRUE(store.create_edge(leaf, child, "IN"));
  hier::HierarchySpec spec("h", {"IN"});
  spec.measure = hier::MeasureSpec{"cost", std::nullopt};
  spec.aggregates = {hier::RollupOp::Sum};
  ASSERT_TRUE(store.create_hierarchy_index(spec));

  // A sum beyond 64 bits comes back as the nearest Float; a rollup the index
  // does not keep, or a root outside it, as null; count always.
  auto rollup = [&](NodeId at, hier::RollupOp op) {
    HierarchyRollupOperator r("h", "s", at, op);
    testing_ops::RowPuller rows(r, store);
    auto row = rows.next();
    EXPECT_TRUE(row && *row);
    const std::string text = row && *row ? show(*(*row)->get("s")) : "";
    auto end = rows.next();
    EXPECT_TRUE(end && !*end);
    return text;
  };
  EXPECT_EQ(rollup(root, hier::RollupOp::Sum), "Float(1.8446744073709552e19)");
  EXPECT_EQ(rollup(leaf, hier::RollupOp::Sum), "3");
  EXPECT_EQ(rollup(root, hier::RollupOp::Max), "null");
  EXPECT_EQ(rollup(root, hier::RollupOp::Count), "3");
  EXPECT_EQ(rollup(outside, hier::RollupOp::Count), "null");

  // A leaf's scan is the leaf alone; a node outside the index has none.
  auto scan = [&](NodeId at) {
    HierarchyDescendantScanOperator s("h", "p", at);
    testing_ops::RowPuller rows(s, store);
    std::vector<std::string> out;
    while (true) {
      auto row = rows.next();
      EXPECT_TRUE(row);
      if (!row || !*row) break;
      out.push_back(show(*(*row)->get("p")));
    }
    return sorted(out);
  };
  EXPECT_EQ(scan(leaf), std::vector<std::string>{"N3"});
  EXPECT_EQ(scan(outside), std::vector<std::string>{});
  EXPECT_EQ(scan(root), (std::vector<std::string>{"N1", "N2", "N3"}));

  // Negated, the order test keeps the node the index does not hold.
  auto test = [&](NodeId pinned, bool negated) {
    HierarchyOrderTestOperator t("h", "x", std::make_unique<NodeScanOperator>("x", std::vector<graph::Label>{}),
                                 pinned, negated);
    testing_ops::RowPuller rows(t, store);
    std::vector<std::string> out;
    while (true) {
      auto row = rows.next();
      EXPECT_TRUE(row);
      if (!row || !*row) break;
      out.push_back(show(*(*row)->get("x")));
    }
    return out;
  };
  EXPECT_EQ(test(child, false), (std::vector<std::string>{"N2", "N3"}));
  EXPECT_EQ(test(child, true), (std::vector<std::string>{"N1", "N4"}));
  EXPECT_EQ(test(outside, false), std::vector<std::string>{});
  EXPECT_EQ(test(outside, true), (std::vector<std::string>{"N1", "N2", "N3", "N4"}));
}

}  // namespace
}  // namespace tavrisk::executor::planner_testing
