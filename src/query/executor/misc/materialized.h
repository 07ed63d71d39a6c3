// MaterializedOperator: replays a list of rows computed beforehand (a CALL {}
// subquery's results). The rows are laid out in chunks once, when the
// operator is made; every run hands copies of them out, so a plan that reads
// its input again gets them again.
//
// Owned by its plan and pulled by one thread; its run state is a position.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class MaterializedOperator : public PhysicalOperator {
 public:
  // `schema` names the rows' bindings (those of the operator they came from);
  // a name a row lacks is null there.
  MaterializedOperator(std::vector<Record> rows, Schema schema);
  // The rows' names are the first row's.
  explicit MaterializedOperator(std::vector<Record> rows);

  StatePtr make_state() const override { return std::make_unique<State>(); }
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  OperatorDescription describe() const override {
    return OperatorDescription{"Materialized", std::to_string(size_) + " rows", {}};
  }

  std::size_t size() const { return size_; }

 protected:
  Schema output_schema() const override { return schema_; }

 private:
  struct State : OperatorState {
    std::size_t next = 0;  // the chunk handed out next
  };
  void lay_out(std::vector<Record> rows);

  Schema schema_;
  std::vector<Chunk> chunks_;
  std::size_t size_ = 0;
};

}  // namespace tavrisk::executor
