// DeleteOperator: DELETE and DETACH DELETE. For every row of its input in the
// mutating pull it deletes what its items give (a node, a relationship, a
// path's relationships and nodes, or a list of those; null deletes nothing)
// and hands the row upward with the same bindings (a reference to an entity
// the row deletes becomes a copy of it as it was). An item that is a plain variable the
// row does not bind is skipped; any other value fails with a type error.
//
// DETACH DELETE removes a node's relationships with it. Plain DELETE refuses
// to: a node that still has relationships is set aside and deleted once the
// input is exhausted, when the statement's own deletions may have removed
// them; if it still has any then, the statement fails naming the node.
// Deleting what is already gone changes nothing and is no error. The
// read-only pulls delete nothing and pass the input's rows through.
//
// Owned by its plan and pulled by one thread under the store's write lock.
#pragma once

#include <string_view>
#include <vector>

#include "graph/store.h"
#include "query/executor/eval/bound.h"
#include "query/executor/operator/physical_operator.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

class DeleteOperator : public PhysicalOperator {
 public:
  // `items`: the expressions of the DELETE clause, in the order written.
  DeleteOperator(OperatorPtr input, std::vector<query::Expression> items, bool detach);

  RecordResult next(const GraphStore& store) override { return input_->next(store); }
  BatchResult next_batch(const GraphStore& store, std::size_t batch_size) override {
    return input_->next_batch(store, batch_size);
  }
  RecordResult next_mut(GraphStore& store, std::string_view tenant) override;
  void reset() override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  bool is_mutating() const override { return true; }
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override { return input_->schema(); }

 private:
  ExecResult<void> delete_row(GraphStore& store, std::string_view tenant, Record& row);
  // Turns the row's references to what it is about to delete into copies, so
  // the row can still be read (returned, projected) after the deletion.
  void keep_doomed_bindings(const GraphStore& store, Record& row) const;
  ExecResult<void> collect(const Value& value);
  void delete_node(GraphStore& store, std::string_view tenant, NodeId id);
  // Deletes the nodes set aside, or fails on the first that still has relationships.
  ExecResult<void> settle(GraphStore& store, std::string_view tenant);

  OperatorPtr input_;
  std::vector<query::Expression> items_;
  // The items compiled against the input's schema (empty until the first
  // row); they point into items_.
  std::vector<BoundExpr> bound_items_;
  bool detach_;
  // What the current row deletes.
  std::vector<NodeId> nodes_;
  std::vector<EdgeId> edges_;
  // Plain DELETE: nodes that had relationships when their row came, in order.
  std::vector<NodeId> pending_;
  graph::NodeIdSet pending_set_;
};

}  // namespace tavrisk::executor
