// ShortestPathOperator: shortestPath(...) and allShortestPaths(...) between two
// bound nodes. For each input row a breadth-first search runs from the
// source's node towards the target's node over the pattern's types and
// direction, within the pattern's length bounds; shortestPath emits the row
// once with one path of the fewest hops, allShortestPaths once per such
// path. A row whose target is out of reach, or whose end is null (from an
// optional match), gives no output.
//
// Blocking: the first pull reads the whole input and computes every output
// row. Owned by its plan and pulled by one thread; the store is borrowed
// read-only per call. Searches and path enumeration check the query's
// deadline as they go.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "graph/store.h"
#include "query/executor/expand/edge_types.h"
#include "query/executor/operator/physical_operator.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

class ShortestPathOperator : public PhysicalOperator {
 public:
  struct Config {
    OperatorPtr input;
    std::string source_var;
    std::string target_var;
    std::optional<std::string> path_var;
    // Bound to the list of the path's relationships.
    std::optional<std::string> edge_var;
    std::vector<std::string> edge_types;
    query::Direction direction = query::Direction::Both;
    bool all_paths = false;
    // The length bounds written in the pattern. A minimum of 1 rules out the
    // zero-length path of a node to itself; minimums above 1 are refused
    // when the operator runs.
    std::optional<std::uint64_t> min_hops;
    std::optional<std::uint64_t> max_hops;
  };

  explicit ShortestPathOperator(Config config);

  RecordResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, std::size_t batch_size) override;
  void reset() override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;


 protected:
  Schema output_schema() const override {
    return extend_schema(input_->schema(), {edge_var_ ? &*edge_var_ : nullptr, path_var_ ? &*path_var_ : nullptr});
  }

 private:
  struct Reached {
    std::uint64_t depth;
    std::uint32_t head;  // first parent entry, kNone for the source
    std::uint32_t tail;
  };
  struct ParentEntry {
    NodeId parent;
    EdgeId edge;
    std::uint32_t next;
  };
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  std::expected<void, ExecutionError> execute_all(const GraphStore& store);
  // Breadth-first search; true when the target was reached within the bounds.
  ExecResult<bool> search(NodeId source, NodeId target, graph::TypeCodeFilter filter, const GraphStore& store);
  // Appends one output row per path found (source to target), in the order
  // of the parent lists; iterative, so a long path cannot exhaust the stack.
  std::expected<void, ExecutionError> collect_paths(const Record& row, NodeId source, NodeId target,
                                                   const GraphStore& store);
  // The row with the path (and its relationship list) bound.
  Record path_row(const Record& row, std::vector<NodeId> nodes, std::vector<EdgeId> edges, const GraphStore& store);
  void add_parent(Reached& info, NodeId parent, EdgeId edge);

  OperatorPtr input_;
  std::string source_var_;
  std::string target_var_;
  std::optional<Name> path_var_;
  std::optional<Name> edge_var_;
  std::vector<std::string> edge_types_;
  query::Direction direction_;
  bool all_paths_;
  std::optional<std::uint64_t> min_hops_;
  std::optional<std::uint64_t> max_hops_;

  TypeCodeCache type_codes_;
  TypeNameCache type_names_;
  std::vector<Record> rows_;
  std::size_t position_ = 0;
  bool executed_ = false;

  // Working state of one search, kept for its memory.
  absl::flat_hash_map<NodeId, Reached> reached_;
  std::vector<ParentEntry> entries_;
  std::vector<NodeId> frontier_;
  std::vector<NodeId> next_frontier_;
};

}  // namespace tavrisk::executor
