// SingleRowOperator: yields one empty row, once per run; the input of plan
// parts that have no other.
//
// Owned by its plan and pulled by one thread; its run state is one flag.
#pragma once

#include <memory>

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class SingleRowOperator : public PhysicalOperator {
 public:
  StatePtr make_state() const override { return std::make_unique<State>(); }
  ExecResult<bool> pull(ExecContext&, OperatorState& state, Chunk& out) const override {
    out.clear();
    auto& st = static_cast<State&>(state);
    if (st.done) return false;
    st.done = true;
    out.reserve(1);
    out.set_size(1);
    return true;
  }
  OperatorDescription describe() const override { return OperatorDescription{"SingleRow", {}, {}}; }

 private:
  struct State : OperatorState {
    bool done = false;
  };
};

}  // namespace tavrisk::executor
