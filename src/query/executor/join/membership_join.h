// MembershipJoinOperator: the pairs of a Cartesian product under a filter
// that tests `value IN list`, the value read from one side's row and the
// list from the other's, without forming every pair. The left rows are read
// whole and kept; once the right input has a row, their side of the test
// (each row's list items, or each row's value) is filed by item: a scalar by
// InListSet's key (numbers by their float value), a node or relationship by
// its identifier. Each right row then finds the left rows its value, or its
// list's items, name, and the pairs go up as the product would hand them:
// right rows in arrival order, each with its left rows in theirs. Where the
// lists are the left side's, every right row comes in one chunk and the
// items outnumber the right rows kScanRatio times, the right rows' values
// are filed instead and each item looked up among them; the pairs found are
// sorted into that same order.
//
// The pairs are those the test can hold for, and never fewer: a row whose
// side gives no key (a list or map searched, a list that is none, null
// included, an evaluation that fails) pairs with every row of the other
// side, so the filter stays above the join and decides, errors included; a
// searched value that is null or NaN pairs only with such rows (the test
// is true for no list).
//
// The plan node is immutable once its expressions are compiled (at the
// first pull, when the plan is complete); one execution's state holds the
// left rows, their filed items and the right chunk being paired. Pulled by
// one thread; the store is borrowed read-only per call. Reading and filing
// consult the query deadline as they go (DeadlineTicker), and what is filed
// is charged to the statement's memory budget.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "query/executor/eval/bound.h"
#include "query/executor/join/join_rows.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/operator/physical_operator.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

class MembershipJoinOperator : public PhysicalOperator {
 public:
  // Which side's rows the list is read from (the value from the other's).
  enum class ListSide : std::uint8_t { Left, Right };
  // The right rows are looked up from the left items, rather than the items
  // filed, where the items outnumber the rows by this much.
  static constexpr std::size_t kScanRatio = 4;
  // The most pairs held at once that way.
  static constexpr std::size_t kMaxScanPairs = std::size_t{1} << 20;

  MembershipJoinOperator(OperatorPtr left, OperatorPtr right, query::Expression value, query::Expression list,
                         ListSide list_side);

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&left_, &right_}; }
  OperatorDescription describe() const override;

 protected:
  // The left row's names, then the right row's.
  Schema output_schema() const override {
    Schema out = left_->schema();
    out.bind_all(right_->schema());
    return out;
  }
  std::vector<ColumnType> output_column_types() const override { return layout().types; }

 private:
  struct State;
  // Files the left rows read.
  std::expected<void, ExecutionError> build(ExecContext& ctx, State& st) const;
  // With the lists on the left and every right row in one chunk: the pairs
  // found by looking each list item up among the right rows' values, or
  // false (nothing found) when they would pass kMaxScanPairs. `failed`:
  // the left rows whose list could not be evaluated.
  ExecResult<bool> scan(ExecContext& ctx, State& st, const std::vector<bool>& failed) const;
  // Into st.partners, the left rows (indexes into the kept rows, ascending)
  // that right row `row` of st's right chunk pairs with.
  void partners(ExecContext& ctx, State& st, std::size_t row) const;
  const JoinLayout& layout() const;

  OperatorPtr left_;
  OperatorPtr right_;
  query::Expression value_;
  query::Expression list_;
  ListSide list_side_;
  // Compiled against their sides' schemas at the first pull; point into
  // value_ and list_.
  mutable std::optional<BoundExpr> bound_value_;
  mutable std::optional<BoundExpr> bound_list_;
  mutable std::optional<JoinLayout> layout_;
};

}  // namespace tavrisk::executor
