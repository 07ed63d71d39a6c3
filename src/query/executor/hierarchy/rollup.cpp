/*
 * Looks up one stored rollup of a named hierarchy index and hands it up as a single one-column
 * row. The state's flag is the only thing that changes between pulls: the first pull does the
 * lookup, later ones report the end.
 */
#include "query/executor/hierarchy/rollup.h"

#include "query/executor/eval/hierarchy_functions.h"
#include "query/executor/hierarchy/index_lookup.h"

namespace tavrisk::executor {

struct HierarchyRollupOperator::State : OperatorState {
  bool done = false;
};

// column_ is built from the member column_text_, since the parameter has been moved from by then;
// column_text_ must therefore stay declared before column_.
HierarchyRollupOperator::HierarchyRollupOperator(std::string index_name, std::string column, graph::NodeId root,
                                                 index::hierarchy::RollupOp op)
    : index_name_(std::move(index_name)), column_text_(std::move(column)), column_(column_text_), root_(root), op_(op) {}

StatePtr HierarchyRollupOperator::make_state() const { return std::make_unique<State>(); }

ExecResult<bool> HierarchyRollupOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  if (st.done) return false;
  st.done = true;
  // The rollup becomes a Value inside the callback, so nothing taken from the index is used after
  // it returns.
  auto value = with_hierarchy_index(ctx.store, index_name_,
                                    [&](const index::hierarchy::OehIndex& index) -> ExecResult<Value> {
                                      return measure_to_value(index.rollup_id(root_, op_));
                                    });
  if (!value) return std::unexpected(std::move(value.error()));
  out.reserve(1);
  out.column<ValueColumn>(0)[0] = std::move(*value);
  out.set_size(1);
  return true;
}

OperatorDescription HierarchyRollupOperator::describe() const {
  return OperatorDescription{"HierarchyRollup",
                             std::string(index::hierarchy::rollup_name(op_)) + "(measure) under " +
                                 std::to_string(root_.value) + " via " + index_name_,
                             {}};
}

}  // namespace tavrisk::executor
