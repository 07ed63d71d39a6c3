// PassOnOperator: a WITH that only passes names on (`WITH hi, lo, m`), each
// under its own name, in any order and leaving any out, with nothing else to
// do (no WHERE, aggregation, DISTINCT, ORDER BY or paging), in a reading
// plan. It hands each input chunk up with its columns arranged as the WITH
// names them instead of holding every row as a barrier does: a column of
// Values is handed over as it is, any other is read into Values (the
// WITH's columns are Values), the selection and the rows' relationships go
// with it.
//
// The plan node is immutable; a run's state holds the input chunk. Pulled by
// one thread; the store is not read.
#pragma once

#include <vector>

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class PassOnOperator : public PhysicalOperator {
 public:
  // `names` are names of the input's schema, each once.
  PassOnOperator(OperatorPtr input, std::vector<Name> names);

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override { return Schema(names_); }

 private:
  struct State;

  OperatorPtr input_;
  std::vector<Name> names_;
};

}  // namespace tavrisk::executor
