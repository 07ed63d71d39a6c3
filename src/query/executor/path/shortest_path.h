// ShortestPathOperator: shortestPath(...) and allShortestPaths(...) between two
// bound nodes. For each input row a breadth-first search runs from the
// source's node towards the target's node over the pattern's types and
// direction, within the pattern's length bounds; shortestPath emits the row
// once with one path of the fewest hops, allShortestPaths once per such
// path. A row whose target is out of reach, or whose end is null (from an
// optional match) or not a node, gives no output.
//
// Blocking: the first pull reads the whole input and computes every output
// row into chunks of the run's state, which later pulls hand out in order.
// The plan node is immutable; a run's state holds the input's, the output
// chunks and the search's working sets, kept between rows for their memory.
// Rows with the source of the row before them go on with its search (rows
// of one bound node paired with many targets): a search is taken level by
// level whole, so the parents it holds for a node are those a fresh search
// would find.
// Pulled by one thread; the store is borrowed read-only per call. Searches
// and path enumeration check the query's deadline as they go.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "graph/store.h"
#include "query/executor/eval/edge_types.h"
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

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override {
    return extend_schema(input_->schema(), {edge_var_ ? &*edge_var_ : nullptr, path_var_ ? &*path_var_ : nullptr});
  }
  std::vector<ColumnType> output_column_types() const override;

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
  struct State;

  std::expected<void, ExecutionError> execute_all(ExecContext& ctx, State& st) const;
  // Breadth-first search, resumed when `source` is the last row's; true when
  // the target was reached within the bounds.
  ExecResult<bool> search(State& st, NodeId source, NodeId target, graph::TypeCodeFilter filter,
                          const GraphStore& store) const;
  // Appends one output row of input row `row` per path found (source to
  // target), in the order of the parent lists; iterative, so a long path
  // cannot exhaust the stack.
  std::expected<void, ExecutionError> collect_paths(State& st, std::size_t row, NodeId source, NodeId target,
                                                   const GraphStore& store) const;
  // Appends input row `row` with the path (and its relationship list) bound.
  void add_row(State& st, std::size_t row, std::vector<NodeId> nodes, std::vector<EdgeId> edges,
               const GraphStore& store) const;
  static void add_parent(State& st, Reached& info, NodeId parent, EdgeId edge);

  OperatorPtr input_;
  Name source_var_;
  Name target_var_;
  std::optional<Name> path_var_;
  std::optional<Name> edge_var_;
  std::vector<std::string> edge_types_;
  query::Direction direction_;
  bool all_paths_;
  std::optional<std::uint64_t> min_hops_;
  std::optional<std::uint64_t> max_hops_;
};

}  // namespace tavrisk::executor
