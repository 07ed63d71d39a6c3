// The hierarchy detector: recognises the read queries a hierarchy index
// answers directly, before any other planning, and says how (HierarchyShape);
// QueryPlanner::plan_hierarchy_rewrite turns a shape into the whole plan.
//
// Four shapes, each over exactly one MATCH and one RETURN item, with no
// other clause:
//   - order test: MATCH (a), (b {..}) WHERE [NOT] subsumes(a, b) RETURN a | count(a)
//   - driven aggregate: MATCH (r {..}), (s)-[:T]->(d) WHERE subsumes(d, r)
//     RETURN count([DISTINCT] s) | sum(s.p)
//   - rollup: MATCH (m)-[:T*0..]->(root {..}) RETURN sum|count|min|max(m[.p])
//   - descendant scan: the same pattern, RETURN m
// A fixed node ({..}: a label and literal properties) must denote exactly
// one node now. A rewrite must give the rows the ordinary plan gives, so the
// detector declines whenever an index could answer differently: for the
// rollup and the descendant scan the index must list exactly T, run the way
// the arrow does, be a forest without parallel relationships (the ordinary
// plan yields one row per path) and, for sum, min and max, measure the
// property on every node (no label); for the shapes that call subsumes, the
// index must be the only usable one holding the fixed node, as the function
// would pick it. Every doubt is a decline; the detector never fails.
//
// Reads the store and its registries under the lock the planner's caller
// holds; the registry's and entries' locks are taken inside single lookups.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "graph/model/types.h"
#include "index/hierarchy/monoid.h"
#include "query/parser/ast.h"

namespace tavrisk::graph {
class GraphStore;
}

namespace tavrisk::executor {

struct HierarchyShape {
  struct Rollup {
    std::string index_name;
    std::string column;
    graph::NodeId root;
    index::hierarchy::RollupOp op;
  };
  struct OrderTest {
    std::string index_name;
    std::string variable;
    std::vector<std::string> labels;
    std::optional<std::string> count_column;
    graph::NodeId root;
    bool negated = false;
  };
  // count(s) (DISTINCT or not) or sum(s.property) of the nodes one hop from
  // the root's descendants.
  struct DrivenCount {
    std::string column;
    bool distinct = false;
  };
  struct DrivenSum {
    std::string column;
    std::string property;
  };
  using DrivenOutput = std::variant<DrivenCount, DrivenSum>;
  struct Driven {
    std::string index_name;
    std::string descendant_variable;
    std::string target_variable;
    std::vector<std::string> target_labels;
    std::string edge_type;
    DrivenOutput output;
    graph::NodeId root;
    // The hop as seen from the descendant (against the written arrow).
    query::Direction direction = query::Direction::Incoming;
  };
  struct DescendantScan {
    std::string index_name;
    std::string variable;
    graph::NodeId root;
  };

  std::variant<Rollup, OrderTest, Driven, DescendantScan> shape;
};

namespace hierarchy_detector {

// The shape of the query, or none (always none while no hierarchy index is
// registered).
std::optional<HierarchyShape> detect(const query::Query& query, const graph::GraphStore& store);

// The one node a pattern with one label and literal properties denotes: the
// candidates come from a property index on (label, key) for the first
// inline key that has one, else from the label's nodes; a candidate matches
// when every inline property equals its value (same kind). None unless
// exactly one matches, and none for a pattern of several labels.
std::optional<graph::NodeId> resolve_pinned_node(const graph::GraphStore& store, const query::NodePattern& node);

}  // namespace hierarchy_detector

}  // namespace tavrisk::executor
