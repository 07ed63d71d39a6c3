// TrailCheckOperator: relationship uniqueness for the one variable-length
// hop of a MATCH clause whose other relationships were matched without
// regard to the hop's trail. The hop reports each node it reaches once,
// with one trail; another relationship of the clause may lie on that trail
// while some other trail within the range leaves it free. For every row
// this operator keeps the hop's trail when it shares no relationship with
// the row's others; otherwise it searches (the hop's twin, `search`) for a
// trail between the same two nodes that avoids them all, binds it in place
// of the first (the relationship list, and its stretch of the named path),
// and drops the row when there is none. A row is thus kept once, whatever
// the number of trails that would do.
//
// The row's other relationships are its path's used ones (a clause of one
// path) and the relationships bound to `others` (single ones, or lists).
//
// The plan node is immutable; it rewrites cells of its input's chunk and
// narrows its selection, moving no row. A run's state holds the input's
// state, the slots (found once per run), the twin's search state and
// scratch lists reused from row to row. Pulled by one thread; the store is
// borrowed read-only per call. The twin's search checks the deadline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "query/executor/operator/physical_operator.h"
#include "query/executor/path/var_length_expand.h"

namespace tavrisk::executor {

class TrailCheckOperator : public PhysicalOperator {
 public:
  struct Config {
    OperatorPtr input;
    // The hop as written, from `source_var` to `target_var` (never pulled:
    // only its search is used).
    std::unique_ptr<VarLengthExpandOperator> search;
    std::string source_var;
    std::string target_var;
    // Bound to the hop's relationships, in the written order.
    std::string trail_var;
    // The named path that holds the trail, from relationship `path_offset` on.
    std::optional<std::string> path_var;
    std::size_t path_offset = 0;
    // Whether the row's used relationships are others (the rows of a single
    // path, which carry them).
    bool row_relationships = false;
    std::vector<std::string> others;
  };

  explicit TrailCheckOperator(Config config);

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override { return input_->schema(); }
  std::vector<ColumnType> output_column_types() const override { return input_->column_types(); }

 private:
  struct State;
  // Whether chunk row `row` keeps a trail that leaves its others free
  // (rebinding the trail when the first one does not).
  ExecResult<bool> check(State& st, Chunk& chunk, std::size_t row, const GraphStore& store) const;

  OperatorPtr input_;
  std::unique_ptr<VarLengthExpandOperator> search_;
  Name source_var_;
  Name target_var_;
  Name trail_var_;
  std::optional<Name> path_var_;
  std::size_t path_offset_;
  bool row_relationships_;
  std::vector<Name> others_;
};

}  // namespace tavrisk::executor
