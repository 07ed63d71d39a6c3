// TrieJoinOperator: binds one variable, the target, to every node that is at
// once a neighbour of several nodes the input row already binds (for a
// triangle (a)->(b)->(c)->(a) with a and b bound: c among b's out-neighbours
// and a's in-neighbours). The candidates are the intersection of the bound
// nodes' sorted adjacency, found by a leapfrog join over the store's own
// lists, so the work follows the shortest list rather than the product.
//
// For each candidate it emits one row per combination of connecting
// relationships (one per constraint, each of the constraint's types, in
// adjacency order), so parallel relationships give as many rows as
// expansions would; a combination that uses one relationship twice, or one
// the row's path pattern has used already, is skipped. Candidates must
// carry one of the target labels.
//
// The plan node is immutable; a run's state holds the input chunk, the
// input row being joined and its matches in flat buffers reused from row to
// row. Pulled by one thread; the store is borrowed read-only per call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "graph/model/types.h"
#include "query/executor/eval/edge_types.h"
#include "query/executor/operator/physical_operator.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

// One adjacency condition on the target, seen from a bound node.
struct PhysicalTrieConstraint {
  std::string bound_var;
  // Empty: any type.
  std::vector<std::string> edge_types;
  // Bound to the connecting relationship in each output row.
  std::optional<std::string> edge_var;
  // Outgoing: the target is an out-neighbour of the bound node; Incoming: an
  // in-neighbour; Both: either.
  query::Direction direction = query::Direction::Outgoing;
};

class TrieJoinOperator : public PhysicalOperator {
 public:
  TrieJoinOperator(OperatorPtr input, std::string target_var, std::vector<PhysicalTrieConstraint> constraints);

  // The target must carry one of the labels.
  TrieJoinOperator& set_target_labels(std::vector<graph::Label> labels);
  // Test and extend the row's matched relationships; `reset` starts the
  // list afresh here.
  TrieJoinOperator& set_track_edges(bool track, bool reset);

  const std::string& target_var() const { return target_text_; }
  const std::vector<PhysicalTrieConstraint>& constraints() const { return constraints_; }

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override;
  std::vector<ColumnType> output_column_types() const override;

 private:
  struct State;
  // Fills the state's match buffer for input row `row`.
  void join_row(State& st, std::size_t row, const GraphStore& store) const;
  // Writes buffered matches [from, from + n) as output rows [at, at + n).
  void emit(State& st, std::size_t from, std::size_t n, Chunk& out, std::size_t at, const GraphStore& store) const;
  // Starts loading the adjacency of the input row at `position` of the selection.
  void prefetch(const State& st, std::size_t position, const GraphStore& store) const;

  OperatorPtr input_;
  std::string target_text_;
  Name target_var_;
  std::vector<PhysicalTrieConstraint> constraints_;
  std::vector<Name> bound_names_;
  std::vector<std::optional<Name>> edge_names_;
  std::vector<graph::Label> target_labels_;
  bool track_edges_ = false;
  bool reset_edges_ = false;

  // Input rows whose adjacency is loaded ahead of the row being joined.
  static constexpr std::size_t kLookahead = 8;
};

}  // namespace tavrisk::executor
