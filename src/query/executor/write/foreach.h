// ForeachOperator: FOREACH (variable IN list | updates). For every row of its
// input it evaluates the list and, for each element in order, runs the
// updates on the row with the variable bound to the element as it is: the
// SET items, then the REMOVE items, then the DELETE items (by the rules of
// those clauses: the body is a small plan of their operators over a feed of
// one row), then the CREATE patterns, which make single nodes. It hands the
// input row upward as it came. A null list does nothing; a value that is not
// a list (a number, a map, a node) is no list to iterate and does nothing
// either.
//
// ForeachFeedOperator is the leaf of the body: the row and element the
// FOREACH is at. The FOREACH points the feed at them right before it pulls
// the body and takes the pointer back right after, within one pull on one
// thread, so the plan node holds no state between pulls.
//
// Describes itself as "Unknown", as the other creating operators do, and
// answers is_mutating() with false while it writes. The plan nodes are
// immutable once compiled (at the first pull); the run state holds the
// input's and the body's states. Pulled by one thread under the store's write
// lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "query/executor/eval/bound.h"
#include "query/executor/operator/physical_operator.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

class ForeachFeedOperator : public PhysicalOperator {
 public:
  // `source` is the FOREACH's input (its rows' names come first), `variable`
  // the loop variable, bound after them.
  ForeachFeedOperator(const PhysicalOperator* source, std::string variable)
      : source_(source), variable_(std::move(variable)) {}

  bool chunked() const override { return true; }
  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;

  // What the next pull hands out: row `row` of `chunk` with `element`; none
  // makes it answer the end.
  struct Item {
    const Chunk* chunk = nullptr;
    std::size_t row = 0;
    const Value* element = nullptr;
  };
  void point_at(const Item* item) const { item_ = item; }

 protected:
  Schema output_schema() const override;
  std::vector<ColumnType> output_column_types() const override;

 private:
  const PhysicalOperator* source_;
  std::string variable_;
  mutable const Item* item_ = nullptr;
};

class ForeachOperator : public PhysicalOperator {
 public:
  // `body`: the SET, REMOVE and DELETE operators over `feed` (which it owns,
  // or `feed` itself); `creates`: the CREATE patterns, in the order written.
  ForeachOperator(OperatorPtr input, std::string variable, query::Expression list, OperatorPtr body,
                  const ForeachFeedOperator* feed, std::vector<query::Pattern> creates);

  bool chunked() const override { return true; }
  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  bool writes() const override { return true; }

 protected:
  Schema output_schema() const override { return input_->schema(); }
  std::vector<ColumnType> output_column_types() const override { return input_->column_types(); }

 private:
  struct State;
  void compile(const GraphStore& store) const;
  // The updates for one element; `row` is the body's row for it.
  ExecResult<void> create_nodes(GraphStore& store, std::string_view tenant, const RowRef& row) const;

  OperatorPtr input_;
  std::string variable_;
  query::Expression list_;
  OperatorPtr body_;
  const ForeachFeedOperator* feed_;
  std::vector<query::Pattern> creates_;
  // Compiled on the first pull: the list against the input's rows, the
  // CREATE properties against the body's.
  mutable std::optional<BoundExpr> bound_list_;
  mutable std::vector<std::vector<std::pair<std::string_view, BoundExpr>>> create_exprs_;
};

}  // namespace tavrisk::executor
