// VarLengthExpandOperator: a relationship pattern with a length range, such
// as (a)-[r:KNOWS*1..3]->(b). For every input row it reports each node that
// some walk from the source of an allowed length reaches, once, at the
// smallest such length, with the relationships of one such walk. It follows
// the walks level by level up to the minimum length (so a node also reachable
// in fewer hops, the source over a cycle included, is not lost) and searches
// breadth-first from there. Rows come in order of length. With a target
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
#include "query/executor/operator/deadline.h"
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
    // The planner walks this segment against its written order (from the
    // pattern's later node): the relationship list and the path then come
    // out in the written order, ending at the source.
    bool backward = false;
    // Every relationship traversed must hold each property with a value the
    // filter's equality accepts (the pattern's inline relationship map).
    std::vector<std::pair<std::string, graph::PropertyValue>> edge_props;
  };

  // The longest walk whose relationships a row can carry.
  static constexpr std::uint64_t kMaxWalkLength = 100000;
  // From this minimum on, the levels of walks up to it are watched for a
  // repeat (after which the rest need not be built); below it they are
  // simply built.
  static constexpr std::uint64_t kRepeatCheckFrom = 16;

  explicit VarLengthExpandOperator(Config config);

  RecordResult next(const GraphStore& store) override;
  void reset() override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;


 protected:
  Schema output_schema() const override {
    return extend_schema(input_->schema(), {&target_var_, edge_var_ ? &*edge_var_ : nullptr, path_var_ ? &*path_var_ : nullptr});
  }

 private:
  // The walks of exactly one length: the nodes they end at, in the order
  // reached, each with the node and relationship it was first reached over.
  struct Level {
    std::vector<NodeId> nodes;
    absl::flat_hash_map<NodeId, std::pair<NodeId, EdgeId>> parents;
    std::uint64_t fingerprint = 0;
  };

  // Calls report(node, length) for every node that a walk from `start` (in
  // the pattern's direction, or against it when `reverse`) of a length
  // within the range reaches, once, at its smallest such length, in order of
  // length; stops early when report returns false.
  template <class Report>
  std::expected<void, ExecutionError> walk(NodeId start, bool reverse, const GraphStore& store, Report&& report);
  // Builds the level of walks one longer than the last one kept; false when
  // the levels have started to repeat (recorded in cycle_).
  std::expected<bool, ExecutionError> add_level(bool reverse, graph::TypeCodeFilter filter, const GraphStore& store,
                                                DeadlineTicker& ticker);
  // The kept level that holds the walks of `length` (the levels repeat
  // after a cycle).
  const Level& level_of(std::uint64_t length) const;

  // Searches from the row's source and queues its output rows.
  std::expected<void, ExecutionError> search(const Record& row, NodeId source, const GraphStore& store);
  std::expected<void, ExecutionError> search_pinned(const Record& row, NodeId source, const GraphStore& store);
  std::expected<void, ExecutionError> build_reach_set(const GraphStore& store);
  bool carries_labels(NodeId node, const GraphStore& store) const;
  bool edge_passes(EdgeId edge, const GraphStore& store) const;
  // Queues the row for `reached` at `length`, with the walk that reached it.
  std::expected<void, ExecutionError> buffer(const Record& row, NodeId reached, std::uint64_t length,
                                             const GraphStore& store);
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
  bool backward_;
  std::vector<std::pair<std::string, graph::PropertyValue>> edge_props_;

  TypeCodeCache type_codes_;
  TypeNameCache type_names_;
  std::optional<absl::flat_hash_set<NodeId>> reach_set_;
  std::deque<Record> pending_;

  // Working state of one search, kept for its memory. levels_[k] holds the
  // walks of length k up to the minimum; once a level repeats an earlier
  // one (cycle_: the earlier index and the period) the later levels are
  // not built, as they repeat too. Past the minimum the search is
  // breadth-first: `parents_` for the nodes it reaches, `visited_` for
  // those and the minimum level's.
  std::vector<Level> levels_;
  std::size_t level_count_ = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> cycle_;
  absl::flat_hash_map<std::uint64_t, std::vector<std::size_t>> fingerprints_;
  absl::flat_hash_set<NodeId> visited_;
  absl::flat_hash_map<NodeId, std::pair<NodeId, EdgeId>> parents_;
  std::vector<NodeId> frontier_;
  std::vector<NodeId> next_frontier_;
  std::vector<NodeId> walk_nodes_;
  std::vector<EdgeId> walk_edges_;
};

}  // namespace tavrisk::executor
