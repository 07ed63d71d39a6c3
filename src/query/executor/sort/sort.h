// SortOperator: ORDER BY. Reads its whole input, orders the rows by the sort
// keys (the ORDER BY order: nulls last ascending, first descending; ties keep
// their input order) and replays them. Under a pushed-down limit k it keeps
// only the best k rows while it reads, in a bounded heap, so its memory
// stays bounded and only rows that enter the heap are copied.
//
// The plan node is immutable once its keys are compiled (at the first pull,
// when the plan is complete); the pushed limit is set while planning. A
// run's state holds the kept rows and their keys. Pulled by one thread; the
// store is borrowed read-only per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "graph/model/property.h"
#include "query/executor/eval/bound.h"
#include "query/executor/operator/physical_operator.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

class SortOperator : public PhysicalOperator {
 public:
  // Items in ORDER BY order; the flag is true for ASC.
  SortOperator(OperatorPtr input, std::vector<std::pair<query::Expression, bool>> sort_items);

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  bool try_push_limit(std::size_t limit) override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;

  // The key value of one item for one row: a property value; a computed
  // list or map as the equal property list or map; Null for a node, a
  // relationship, a path or a list or map holding one; or the evaluation's
  // error.
  static ExecResult<graph::PropertyValue> key_value(const BoundExpr& expr, const RowRef& row,
                                                    const GraphStore& store);
  // The same for an expression outside a plan, compiled for the one row.
  static ExecResult<graph::PropertyValue> key_value(const query::Expression& expr, const Record& record,
                                                    const GraphStore& store);

 protected:
  Schema output_schema() const override { return input_->schema(); }
  std::vector<ColumnType> output_column_types() const override { return input_->column_types(); }

 private:
  struct State;
  // Reads the whole input into the state's kept rows, ordered.
  std::expected<void, ExecutionError> execute_all(ExecContext& ctx, State& st) const;
  // Writes the keys of the input chunk's selected rows into the state's
  // chunk keys, row-major.
  std::expected<void, ExecutionError> chunk_keys(const GraphStore& store, State& st) const;
  // Under a full heap: narrows the input chunk's selection by the first
  // key alone, when it is an integer property of a node in an id column, to
  // the rows that may still sort before the worst row kept; the rest could
  // never enter, so their keys are never built.
  void drop_hopeless(const GraphStore& store, State& st) const;
  // Whether keys a (input position sa) sort before keys b (position sb).
  bool before(const graph::PropertyValue* a, std::uint64_t sa, const graph::PropertyValue* b,
              std::uint64_t sb) const;

  OperatorPtr input_;
  std::vector<std::pair<query::Expression, bool>> sort_items_;
  std::vector<bool> ascending_;
  // The items' expressions compiled against the input's schema; they point
  // into sort_items_. Set by the first pull, when the plan is complete.
  mutable std::vector<BoundExpr> keys_;
  std::optional<std::size_t> limit_;
};

}  // namespace tavrisk::executor
