// Which operators the planner builds for MERGE, REMOVE and FOREACH, and in
// what order the write clauses stack (the results are the corpus's).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "graph/store.h"
#include "query/executor/planner/query_planner.h"
#include "query/executor/write/foreach.h"
#include "query/executor/write/match_merge_edge.h"
#include "query/executor/write/merge.h"
#include "query/executor/write/remove_property.h"
#include "query/parser/query_builder.h"

namespace tavrisk::executor {
namespace {

// The plan from the root down the first input, the write operators by their
// type, the others by their EXPLAIN name: "Merge > Project > ...".
std::string chain(PhysicalOperator& root) {
  std::string out;
  PhysicalOperator* op = &root;
  while (op != nullptr) {
    if (!out.empty()) out += " > ";
    if (dynamic_cast<MergeOperator*>(op)) {
      out += "Merge";
    } else if (dynamic_cast<MatchMergeEdgeOperator*>(op)) {
      out += "MatchMergeEdge";
    } else if (dynamic_cast<ForeachOperator*>(op)) {
      out += "Foreach";
    } else {
      out += op->describe().name;
    }
    auto children = op->children_mut();
    op = children.empty() ? nullptr : children.front()->get();
  }
  return out;
}

std::string plan_chain(std::string_view text) {
  auto q = query::parser::parse_query(std::string(text));
  if (!q) return "parse error: " + q.error().to_string();
  GraphStore store;
  auto plan = QueryPlanner(false).plan(*q, store);
  if (!plan) return "planning error: " + plan.error().to_string();
  return chain(*plan->root);
}

TEST(MergePlanning, OperatorsAndTheirOrder) {
  struct Case {
    const char* statement;
    const char* chain;
  };
  const std::vector<Case> cases = {
      {"MERGE (n:P {k: 1})", "Merge > SingleRow"},
      {"MERGE (n:P {k: 1}) SET n.x = 1 RETURN n", "Project > SetProperty > Merge > SingleRow"},
      // Every relationship between bound nodes: merged one by one.
      {"MATCH (a:P), (b:Q) MERGE (a)-[:R]->(b)", "MatchMergeEdge > CartesianProduct > NodeScan"},
      {"MATCH (a:P), (b:Q) MERGE (a)-[:R]->(b)<-[:S]-(a) ON MATCH SET _edge.x = 1",
       "MatchMergeEdge > CartesianProduct > NodeScan"},
      // An end the rows do not bind, a label item or a path variable: the
      // pattern is merged whole.
      {"MATCH (a:P) MERGE (a)-[:R]->(b:Q)", "Merge > NodeScan"},
      {"MATCH (a:P), (b:Q) MERGE (a)-[:R]->(b) ON CREATE SET a:New", "Merge > CartesianProduct > NodeScan"},
      {"MATCH (a:P), (b:Q) MERGE p = (a)-[:R]->(b)", "Merge > CartesianProduct > NodeScan"},
      {"MATCH (n:P) MERGE (m:Q {k: 1})", "Merge > NodeScan"},
      // The clauses stack as the statement writes them.
      {"MATCH (n:P) CREATE (m:Q) MERGE (x:X) DELETE n SET m.k = 1 REMOVE x.k",
       "RemoveProperty > SetProperty > Delete > Merge > Unknown > NodeScan"},
      {"MATCH (n:P) FOREACH (x IN [1] | SET n.k = x) SET n.j = 1", "SetProperty > Foreach > NodeScan"},
      {"FOREACH (x IN [1] | CREATE (:N))", "Foreach > SingleRow"},
      {"MATCH (n:P) REMOVE n:P, n.k", "LabelMutation > RemoveProperty > NodeScan"},
      {"MATCH (n:P) REMOVE n:P", "LabelMutation > NodeScan"},
  };
  for (const Case& c : cases) EXPECT_EQ(plan_chain(c.statement), c.chain) << c.statement;
}

TEST(MergePlanning, RemoveAndMergeAreWritePlans) {
  GraphStore store;
  for (const char* text : {"MATCH (n) REMOVE n.k", "MERGE (n:P)", "FOREACH (x IN [1] | CREATE (:N))"}) {
    auto q = query::parser::parse_query(text);
    ASSERT_TRUE(q) << text;
    auto plan = QueryPlanner(false).plan(*q, store);
    ASSERT_TRUE(plan) << text << ": " << plan.error().to_string();
    EXPECT_TRUE(plan->is_write) << text;
  }
}

}  // namespace
}  // namespace tavrisk::executor
