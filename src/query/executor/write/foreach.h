// ForeachOperator: FOREACH (variable IN list | updates). For every row of its
// input it evaluates the list and, for each element in order, runs the
// updates on the row with the variable bound to the element as it is: the
// SET items, then the REMOVE items, then the DELETE items, each by the rules
// of its clause, then the CREATE patterns, which make single nodes. It hands
// the input row upward as it came. Any list is iterated (a literal, a list
// built at run time, collect()); null, and a value that is not a list, give
// no elements. A plain DELETE of a node that still has relationships waits
// for the end of the input, as the DELETE clause does.
//
// Describes itself as "Unknown", as the other creating operators do, and
// answers is_mutating() with false while it writes.
//
// The plan node is immutable once compiled (at the first pull); the run state
// holds the input's state and the one-row chunk the updates read. Pulled by
// one thread under the store's write lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "query/executor/eval/bound.h"
#include "query/executor/operator/physical_operator.h"
#include "query/executor/write/delete_items.h"
#include "query/executor/write/remove_property.h"
#include "query/executor/write/set_items.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

class ForeachOperator : public PhysicalOperator {
 public:
  // The updates of the body: `deletes` one per DELETE clause, `creates` the
  // CREATE patterns, each in the order written.
  ForeachOperator(OperatorPtr input, std::string variable, query::Expression list, SetItems set_items,
                  RemoveItems remove_items, std::vector<DeleteItems> deletes, std::vector<query::Pattern> creates);

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  bool writes() const override { return true; }

 protected:
  Schema output_schema() const override { return input_->schema(); }
  std::vector<ColumnType> output_column_types() const override { return input_->column_types(); }

 private:
  struct State;
  // The schema and column types of the rows the updates read: the input's
  // and the loop variable. Worked out once.
  void prepare() const;
  void compile(const GraphStore& store) const;
  ExecResult<void> update(GraphStore& store, std::string_view tenant, State& st) const;
  ExecResult<void> create_nodes(GraphStore& store, std::string_view tenant, const RowRef& row) const;

  OperatorPtr input_;
  std::string variable_;
  query::Expression list_;
  // Compiled on the first pull, then read-only.
  mutable SetItems set_items_;
  mutable RemoveItems remove_items_;
  mutable std::vector<DeleteItems> deletes_;
  std::vector<query::Pattern> creates_;
  mutable bool prepared_ = false;
  mutable Schema body_schema_;
  mutable std::vector<ColumnType> body_types_;
  mutable Slot loop_slot_ = kNoSlot;
  mutable std::optional<BoundExpr> bound_list_;
  mutable std::vector<std::vector<std::pair<std::string_view, BoundExpr>>> create_exprs_;
};

}  // namespace tavrisk::executor
