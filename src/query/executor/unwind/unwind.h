// UnwindOperator: UNWIND list AS variable. For every input row the list
// expression is evaluated once, and one row per element comes out: the input
// row with the variable bound to the element. Lists (runtime lists, Arrays
// and Vectors) unwind; null and every other value unwind to nothing.
//
// Owned by its plan and pulled by one thread; holds the rows built for the
// latest input row until they are handed out.
#pragma once

#include <optional>

#include <string>
#include <vector>

#include "query/executor/eval/bound.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/operator/physical_operator.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

class UnwindOperator : public PhysicalOperator {
 public:
  UnwindOperator(OperatorPtr input, query::Expression expression, std::string variable);

  RecordResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, std::size_t batch_size) override;
  void reset() override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override { return extend_schema(input_->schema(), {&variable_}); }

 private:
  OperatorPtr input_;
  query::Expression expression_;
  std::string variable_text_;
  Name variable_;
  // The list expression compiled against the input's schema; points into expression_.
  std::optional<BoundExpr> bound_;
  std::vector<Record> pending_;
  std::size_t position_ = 0;
  DeadlineTicker ticker_;
};

}  // namespace tavrisk::executor
