// DeleteItems: the items of a DELETE or DETACH DELETE applied to one row at
// a time, for the writes that carry DELETE items of their own (the body of
// FOREACH), by the DELETE clause's rules: an item gives a node, a
// relationship, a path (its relationships and nodes) or a list of those;
// null deletes nothing and any other value fails with a type error; a plain
// variable the row does not bind is skipped. Relationships go first, so a
// node whose relationships the same row deletes can go at once. Plain DELETE
// sets a node that still has relationships aside until settle(), when the
// statement's other deletions may have removed them; if it still has any
// then, the statement fails naming the node. What is already gone changes
// nothing.
//
// Plan-time data compiled once against the rows' schema; the per-run set
// aside nodes live in a DeleteScratch of the caller's run state. Used on the
// query's thread under the store's write lock.
#pragma once

#include <string_view>
#include <vector>

#include "graph/model/hash.h"
#include "graph/store.h"
#include "query/executor/eval/bound.h"
#include "query/executor/record/chunk.h"
#include "query/executor/record/execution_error.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

struct DeleteScratch {
  // What the current row deletes.
  std::vector<NodeId> nodes;
  std::vector<EdgeId> edges;
  // Plain DELETE: nodes that had relationships when their row came, in order.
  std::vector<NodeId> pending;
  graph::NodeIdSet pending_set;
};

class DeleteItems {
 public:
  DeleteItems(std::vector<query::Expression> items, bool detach) : items_(std::move(items)), detach_(detach) {}

  // Once; later calls do nothing. The compiled items point into this object.
  void compile(const Schema& schema, const GraphStore* store);
  ExecResult<void> apply(GraphStore& store, std::string_view tenant, const RowRef& row, DeleteScratch& scratch) const;
  // Deletes the nodes set aside, or fails on the first that still has relationships.
  ExecResult<void> settle(GraphStore& store, std::string_view tenant, DeleteScratch& scratch) const;

 private:
  ExecResult<void> collect(const Value& value, DeleteScratch& scratch) const;

  std::vector<query::Expression> items_;
  bool detach_;
  bool compiled_ = false;
  std::vector<BoundExpr> bound_;
  // Per item: the slot of a plain variable, else kNoSlot.
  std::vector<Slot> variable_slots_;
};

}  // namespace tavrisk::executor
