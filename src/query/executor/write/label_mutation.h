// LabelMutationOperator: the label items of SET (labels to add) and of
// REMOVE (labels to remove). For every row of its input in the mutating pull
// it adds, then removes, the labels on the nodes the row binds and hands the
// row upward unchanged. A variable bound to null is skipped; one bound to
// anything else but a node (a relationship, a number, ...) fails the
// statement, since the label could not be written.
// A store refusal (a node that no longer exists) fails the statement. The
// read-only pull changes nothing and passes the input's rows through.
//
// Owned by its plan and pulled by one thread under the store's write lock.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "query/executor/operator/physical_operator.h"
#include "query/executor/write/write_common.h"

namespace tavrisk::executor {

// (variable, label)
using LabelChange = std::pair<std::string, std::string>;

class LabelMutationOperator : public PhysicalOperator {
 public:
  LabelMutationOperator(OperatorPtr input, std::vector<LabelChange> add_labels, std::vector<LabelChange> remove_labels);

  StatePtr make_state() const override { return std::make_unique<WriterState>(*input_); }
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  // Not reported by is_mutating(), but it writes all the same.
  bool writes() const override { return true; }
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override { return input_->schema(); }
  std::vector<ColumnType> output_column_types() const override { return input_->column_types(); }

 private:
  ExecResult<void> apply(GraphStore& store, std::string_view tenant, const RowRef& row) const;

  OperatorPtr input_;
  std::vector<LabelChange> add_labels_;
  std::vector<LabelChange> remove_labels_;
};

}  // namespace tavrisk::executor
