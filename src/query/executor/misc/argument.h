// ArgumentOperator: the leaf of a plan part run once per outer row (see
// join/optional_apply.h): hands up that row, as the context's argument
// names it, once per run of the part.
//
// Owned by its plan and pulled by one thread; its run state is one flag.
// The outer row is borrowed from the applying operator's run state.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class ArgumentOperator : public PhysicalOperator {
 public:
  // `schema` and `types`: those of the outer rows.
  ArgumentOperator(Schema schema, std::vector<ColumnType> types)
      : schema_(std::move(schema)), types_(std::move(types)) {}

  StatePtr make_state() const override { return std::make_unique<State>(); }
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override {
    out.clear();
    auto& st = static_cast<State&>(state);
    if (st.done || ctx.argument == nullptr) return false;
    st.done = true;
    out.reserve(1);
    repeat_row(*ctx.argument->chunk, ctx.argument->row, ctx.argument->width, out, 0, 1);
    out.set_size(1);
    return true;
  }
  OperatorDescription describe() const override { return OperatorDescription{"Argument", {}, {}}; }

 protected:
  Schema output_schema() const override { return schema_; }
  std::vector<ColumnType> output_column_types() const override { return types_; }

 private:
  struct State : OperatorState {
    bool done = false;
  };
  Schema schema_;
  std::vector<ColumnType> types_;
};

}  // namespace tavrisk::executor
