// DeleteOperator: DELETE and DETACH DELETE. For every row of its input in the
// mutating pull it deletes what its items give (a node, a relationship, a
// path's relationships and nodes, or a list of those; null deletes nothing)
// and hands the row upward with the same bindings. They stay references: what
// reads a deleted entity later finds it gone (its properties null, the
// entity itself, its labels and properties not found). An item that is a
// plain variable the row does not bind is skipped; any other value fails
// with a type error.
//
// DETACH DELETE removes a node's relationships with it. Plain DELETE refuses
// to: a node that still has relationships is set aside and deleted once the
// input is exhausted, when the statement's own deletions may have removed
// them; if it still has any then, the statement fails naming the node.
// Deleting what is already gone changes nothing and is no error. The
// read-only pull deletes nothing and passes the input's rows through.
//
// Owned by its plan and pulled by one thread under the store's write lock.
#pragma once

#include <string_view>
#include <vector>

#include "graph/store.h"
#include "query/executor/eval/bound.h"
#include "query/executor/operator/physical_operator.h"
#include "query/executor/write/write_common.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

class DeleteOperator : public PhysicalOperator {
 public:
  // `items`: the expressions of the DELETE clause, in the order written.
  DeleteOperator(OperatorPtr input, std::vector<query::Expression> items, bool detach);

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  bool is_mutating() const override { return true; }
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override { return input_->schema(); }

 private:
  struct State;

  // Compiles the items and finds the plain variables' slots, once: the plan
  // is complete at the first pull.
  void compile(const GraphStore& store) const;
  // Deletes what the input row `row` gives.
  ExecResult<void> delete_row(GraphStore& store, std::string_view tenant, State& st, const RowRef& row) const;
  void delete_node(GraphStore& store, std::string_view tenant, State& st, NodeId id) const;
  // Deletes the nodes set aside, or fails on the first that still has relationships.
  ExecResult<void> settle(GraphStore& store, std::string_view tenant, State& st) const;

  OperatorPtr input_;
  std::vector<query::Expression> items_;
  // The items compiled against the input's schema, and the slots of the
  // items that are plain variables (kNoSlot for the others), once compiled;
  // they point into items_.
  mutable std::vector<BoundExpr> bound_items_;
  mutable std::vector<Slot> item_slots_;
  mutable bool compiled_ = false;
  bool detach_;
};

}  // namespace tavrisk::executor
