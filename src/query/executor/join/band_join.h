// BandJoinOperator: a Cartesian product with range conditions between one
// value of the right row (the probe: `m.creationDate`) and values of the
// left row (`$bounds[k]`, `lo`): the pairs the product followed by its
// filter would give, in the product's order (each right row with its
// partners in left order). The left input is read whole first, as the
// product reads it, and each left row's bounds are worked out once; an
// integer probe then finds its partners by a binary search over the left
// rows' intervals (operator/band_intervals.h) instead of testing every pair.
// A left row whose bounds are not all integers, and every left row for a
// probe that is not an integer, is tested by the conditions themselves, by
// the filter's rules.
//
// The plan node is immutable once its expressions are compiled (at the first
// pull); a run's state holds the left rows, their intervals and the right
// chunk being paired. Pulled by one thread; the store is only read.
#pragma once

#include <optional>
#include <vector>

#include "query/executor/eval/bound.h"
#include "query/executor/join/join_rows.h"
#include "query/executor/operator/physical_operator.h"
#include "query/executor/operator/band_intervals.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

class BandJoinOperator : public PhysicalOperator {
 public:
  using Limit = BandLimit;

  // `probe` reads the right row, each limit's bound the left row;
  // `conditions` is the conjunction of the limits as written.
  BandJoinOperator(OperatorPtr left, OperatorPtr right, query::Expression probe, bool general_probe,
                   std::vector<Limit> limits, query::Expression conditions);

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&left_, &right_}; }
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override {
    Schema out = left_->schema();
    out.bind_all(right_->schema());
    return out;
  }
  std::vector<ColumnType> output_column_types() const override { return layout().types; }

 private:
  struct State;
  struct Compiled {
    BoundExpr probe;
    std::vector<BoundExpr> limits;
    BoundExpr conditions;
  };
  const JoinLayout& layout() const;
  void prepare(const GraphStore& store, State& st) const;
  // The partners of the right row `row`, the position-th selected row of its chunk.
  void match(const RowRef& row, std::size_t position, const GraphStore& store, State& st) const;

  OperatorPtr left_;
  OperatorPtr right_;
  query::Expression probe_;
  bool general_probe_;
  std::vector<Limit> limits_;
  query::Expression conditions_;
  mutable std::optional<JoinLayout> layout_;
  mutable std::optional<Compiled> compiled_;
};

}  // namespace tavrisk::executor
