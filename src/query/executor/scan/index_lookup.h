// IndexLookupOperator: for every input row, evaluates an expression and binds
// a variable to each node of one label whose property equals that value,
// read from the property index on (label, property) — an index nested-loop
// join, so a MATCH that depends on earlier rows costs one lookup per row
// instead of a scan of the label.
//
// The nodes found are exactly those a filter `var.property = expression`
// would keep among the label's nodes (the index scan's equality: 1 finds 1
// and 1.0; a null or missing value finds nothing; a list finds the equal
// list); several nodes with one value give one row each, in the index's
// order. Without the index at run time (never the case for a plan built
// while the index exists), the label's nodes are compared one by one.
//
// A range instead of an equality (`var.property < expression`, and perhaps
// its other end `var.property >= expression2`, both evaluated per row)
// finds per row what the range filters would keep, in the index's key
// order, as the index scan's range does; a row's nodes are read from the
// index only when the row is reached, so one row's nodes are held at a time.
//
// IN instead (`var.property IN expression`, the expression giving a list)
// finds a row's nodes the same way, item by item: every node whose property
// equals an item by the index's equality, each node once (in the index's
// order). Those are at least the nodes the condition keeps, so the planner
// keeps the condition above the lookup, which decides. A row whose value is
// no list finds one node of the label (the condition then fails on it as it
// would on any); a list holding what a key lookup cannot stand for (a list,
// a map, an integer beyond 2^53), or more distinct items than the label has
// nodes, finds the label's nodes the condition keeps.
//
// The plan node is immutable once its expression is compiled (at the first
// pull, when the plan is complete); a run's state holds the input chunk, the
// ids found for the current input row and how far they have gone. The
// index's read lock is held only while one chunk's ids are copied out. Writers
// below it have done all their writes before its first row is read (the
// executor's settling of writes), so nodes created earlier in the statement
// are found. Pulled by one thread.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "graph/model/types.h"
#include "query/executor/eval/bound.h"
#include "query/executor/operator/physical_operator.h"
#include "query/parser/ast.h"

namespace tavrisk::index {
class PropertyIndex;
}

namespace tavrisk::executor {

class IndexLookupOperator : public PhysicalOperator {
 public:
  IndexLookupOperator(OperatorPtr input, std::string var, graph::Label label, std::string property,
                      query::Expression expression);

  // Finds the nodes whose property compares with the value as `op` (one of
  // < <= > >=) says, and as `other_op` says with `other` when given.
  using OtherEnd = std::pair<query::BinaryOp, query::Expression>;
  IndexLookupOperator& with_range(query::BinaryOp op, std::optional<OtherEnd> other);
  // Finds the nodes whose property is an item of the value (IN).
  IndexLookupOperator& with_list();

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;

  const std::string& variable() const { return var_text_; }
  const query::Expression& expression() const { return expression_; }

 protected:
  Schema output_schema() const override { return extend_schema(input_->schema(), {&var_}); }
  // The input's columns and the bound node's id column.
  std::vector<ColumnType> output_column_types() const override;

 private:
  struct State;
  // The ids for each of `st.keys` into `st.ids` and `st.runs`; whether none
  // found more than one node.
  bool find(State& st, const GraphStore& store) const;
  // Looks up every selected row of the input chunk (up to the first error,
  // kept in `st.pending`); whether no row found more than one node.
  bool look_up_chunk(ExecContext& ctx, State& st) const;
  // A range's or a list's nodes for the selected row `i` into `st.ids`
  // (replacing them).
  void find_range(State& st, const GraphStore& store, std::size_t i) const;
  // A list's nodes into `st.found`; `ix` is the index, read under its lock,
  // or nullptr without one.
  void find_items(const index::PropertyIndex* ix, const graph::PropertyValue& list, State& st,
                  const GraphStore& store) const;
  // Whether a row's nodes are found as the row is reached (a range or a
  // list) rather than with the chunk's (an equality).
  bool ranged() const { return comparison_ != query::BinaryOp::Eq; }

  OperatorPtr input_;
  std::string var_text_;
  Name var_;
  graph::Label label_;
  std::string property_;
  query::Expression expression_;
  query::BinaryOp comparison_ = query::BinaryOp::Eq;  // property <op> expression, or IN
  std::optional<OtherEnd> other_end_;
  // The expressions compiled against the input's schema; they point into
  // expression_ and other_end_. Set by the first pull, when the plan is
  // complete.
  mutable std::optional<BoundExpr> bound_;
  mutable std::optional<BoundExpr> bound_other_;
};

}  // namespace tavrisk::executor
