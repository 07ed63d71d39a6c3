// ExpandIntoOperator: a relationship whose two ends are both bound already
// (the closing edge of a triangle). A row passes when a relationship of one
// of the types leads from the source's node to the target's node, with the
// relationship variable bound to the first one found; otherwise it is
// dropped. A row whose end is null (from an optional match) or not a node
// is dropped too.
// Set to match every relationship, it emits one row per connecting
// relationship instead (as an expansion to the bound target would), keeping
// apart the relationships the row's path pattern has used.
//
// The plan node is immutable; a run's state holds the input's. Without a
// relationship variable the operator narrows the selection of its input's
// chunk; with one, it copies the passing rows and writes the relationship
// beside them. Pulled by one thread; the store is borrowed read-only per call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "query/executor/eval/edge_types.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class ExpandIntoOperator : public PhysicalOperator {
 public:
  ExpandIntoOperator(OperatorPtr input, std::string source_var, std::string target_var,
                     std::optional<std::string> edge_type, std::optional<std::string> edge_var);
  // Any of `edge_types` (empty: any type).
  ExpandIntoOperator(OperatorPtr input, std::string source_var, std::string target_var,
                     std::vector<std::string> edge_types, std::optional<std::string> edge_var);

  // One row per connecting relationship; with `track`, test and extend the
  // row's matched relationships (`reset` starts the list afresh here).
  ExpandIntoOperator& set_every_relationship(bool track, bool reset);

  const std::optional<Name>& edge_var() const { return edge_var_; }
  bool tracks_edges() const { return track_edges_; }
  bool resets_edges() const { return reset_edges_; }

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;


 protected:
  Schema output_schema() const override { return extend_schema(input_->schema(), {edge_var_ ? &*edge_var_ : nullptr}); }
  std::vector<ColumnType> output_column_types() const override;

 private:
  struct State;
  // Fills the state's buffer with the relationships that let input row `row`
  // pass (the first only, unless every relationship is matched); none for an
  // end that is null or not a node, an error for one that is not bound.
  ExecResult<void> closing_edges(State& st, const Chunk& in, std::size_t row, const GraphStore& store) const;

  OperatorPtr input_;
  std::string source_var_;
  std::string target_var_;
  std::vector<std::string> edge_types_;
  std::optional<Name> edge_var_;
  Name source_name_;
  Name target_name_;
  bool every_ = false;
  bool track_edges_ = false;
  bool reset_edges_ = false;
};

}  // namespace tavrisk::executor
