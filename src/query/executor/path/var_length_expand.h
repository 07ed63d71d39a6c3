// VarLengthExpandOperator: a relationship pattern with a length range, such
// as (a)-[r:KNOWS*1..3]->(b). For every input row it searches breadth-first
// from the source node and emits one row per node reached within the hop
// range that carries the target labels, each with the path by which the
// search first reached it (a path with the fewest hops). With a target
// pinned by the planner (and no relationship or path variable) it answers
// from the set of nodes that can reach the target, computed once.
//
// Owned by its plan and pulled by one thread; the store is borrowed
// read-only per call. The search checks the query's deadline as it goes, so
// a search over a huge graph ends with "Query timed out". Working sets are
// kept between rows to reuse their memory.
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graph/store.h"
#include "query/executor/expand/edge_types.h"
#include "query/executor/operator/physical_operator.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

class VarLengthExpandOperator : public PhysicalOperator {
 public:
  static constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();

  struct Config {
    OperatorPtr input;
    std::string source_var;
    std::string target_var;
    // Bound to the list of the path's relationships.
    std::optional<std::string> edge_var;
    // Bound to the path.
    std::optional<std::string> path_var;
    std::vector<std::string> edge_types;
    query::Direction direction = query::Direction::Outgoing;
    std::uint64_t min_hops = 1;
    std::uint64_t max_hops = kUnbounded;
    std::vector<graph::Label> target_labels;
    std::optional<NodeId> pinned_target;
    // Every relationship traversed must hold each property with a value the
    // filter's equality accepts (the pattern's inline relationship map).
    std::vector<std::pair<std::string, graph::PropertyValue>> edge_props;
  };

  explicit VarLengthExpandOperator(Config config);

  RecordResult next(const GraphStore& store) override;
  void reset() override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;

 private:
  // Searches from the row's source and queues its output rows.
  std::expected<void, ExecutionError> search(const Record& row, NodeId source, const GraphStore& store);
  std::expected<void, ExecutionError> search_pinned(const Record& row, NodeId source, const GraphStore& store);
  std::expected<void, ExecutionError> build_reach_set(const GraphStore& store);
  bool carries_labels(NodeId node, const GraphStore& store) const;
  bool edge_passes(EdgeId edge, const GraphStore& store) const;
  // Queues the row for `reached`, its path rebuilt from `parents_`.
  void buffer(const Record& row, NodeId reached, NodeId source, const GraphStore& store);
  template <class Visit>
  void for_each_neighbour(NodeId node, graph::TypeCodeFilter filter, bool reverse, const GraphStore& store,
                          Visit&& visit) const;

  OperatorPtr input_;
  Name source_var_;
  Name target_var_;
  std::optional<Name> edge_var_;
  std::optional<Name> path_var_;
  std::vector<std::string> edge_types_;
  query::Direction direction_;
  std::uint64_t min_hops_;
  std::uint64_t max_hops_;
  std::vector<graph::Label> target_labels_;
  std::optional<NodeId> pinned_target_;
  std::vector<std::pair<std::string, graph::PropertyValue>> edge_props_;

  TypeCodeCache type_codes_;
  TypeNameCache type_names_;
  std::optional<absl::flat_hash_set<NodeId>> reach_set_;
  std::deque<Record> pending_;

  // Working state of one search, kept for its memory.
  absl::flat_hash_set<NodeId> visited_;
  absl::flat_hash_map<NodeId, std::pair<NodeId, EdgeId>> parents_;
  std::vector<NodeId> frontier_;
  std::vector<NodeId> next_frontier_;
};

}  // namespace tavrisk::executor
