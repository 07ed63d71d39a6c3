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

#include <absl/functional/function_ref.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "query/executor/operator/physical_operator.h"
#include "query/executor/write/write_common.h"

namespace tavrisk::executor {

// (variable, label)
using LabelChange = std::pair<std::string, std::string>;

// The node a label item changes: nothing for null or a name the row lacks
// (nullptr); a type error for any other value that is not a node.
ExecResult<std::optional<NodeId>> label_target(const Value* bound, const std::string& variable);

// The value item `i` names in the row (nullptr when the row lacks it);
// `scratch` may hold it.
using LabelItemValue = absl::FunctionRef<const Value*(std::size_t i, Value& scratch)>;

// Writes one row's label items in their order: each adds (`add`) or removes
// its label on the node its variable holds. The items on one node that
// follow one another go to the store as one batch, whose cost is linear in
// their labels and the node's own, however many the node carries; the batch
// reads the clock label by label, and a batch of many labels counts the room
// they take toward the statement's memory first. A target that is no node
// fails the row once the items before it are written.
ExecResult<void> write_labels(GraphStore& store, std::string_view tenant, bool add, std::span<const LabelChange> items,
                              LabelItemValue value_of);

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
  OperatorPtr input_;
  std::vector<LabelChange> add_labels_;
  std::vector<LabelChange> remove_labels_;
};

}  // namespace tavrisk::executor
