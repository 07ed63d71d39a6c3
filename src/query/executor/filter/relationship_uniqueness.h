// RelationshipUniquenessOperator: one relationship is matched at most once
// by the paths of one MATCH clause. The expansions of a path already keep
// its own relationships apart; this operator, over the combination of the
// clause's paths, drops every row in which two different paths bound the
// same relationship. Each path is given by the variables that hold its
// relationships: single relationships, or the lists of variable-length
// hops. Nulls (and unbound names) take no part.
//
// The plan node is immutable; it narrows the selection of its input's chunk
// and moves no row. A run's state holds the input's state, the slots of the
// relationship variables (found once per run) and a scratch list reused
// from row to row. Pulled by one thread; the store is not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "query/executor/operator/deadline.h"
#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class RelationshipUniquenessOperator : public PhysicalOperator {
 public:
  // `paths[i]` names the relationship variables of path i.
  RelationshipUniquenessOperator(OperatorPtr input, const std::vector<std::vector<std::string>>& paths);

  // Each relationship variable with the index of its path.
  const std::vector<std::pair<Name, std::size_t>>& names() const { return names_; }

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override { return input_->schema(); }
  std::vector<ColumnType> output_column_types() const override { return input_->column_types(); }

 private:
  struct State;
  // Whether no relationship of chunk row `row` is bound by two different paths.
  bool unique(State& st, const Chunk& chunk, std::size_t row) const;

  OperatorPtr input_;
  // Each relationship variable with the index of its path.
  std::vector<std::pair<Name, std::size_t>> names_;
};

}  // namespace tavrisk::executor
