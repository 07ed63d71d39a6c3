// SortOperator: ORDER BY. Reads its whole input, orders the rows by the sort
// keys (the ORDER BY order: nulls last ascending, first descending; ties keep
// their input order) and replays them. Under a pushed-down limit k it keeps
// only the best k rows while it reads, so its memory stays bounded.
//
// Owned by its plan and pulled by one thread; the store is borrowed
// read-only per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "graph/property.h"
#include "query/executor/eval/bound.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/operator/physical_operator.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

class SortOperator : public PhysicalOperator {
 public:
  static constexpr std::size_t kInputBatch = 65536;
  static constexpr std::size_t kMinCompaction = 4096;

  // Items in ORDER BY order; the flag is true for ASC.
  SortOperator(OperatorPtr input, std::vector<std::pair<query::Expression, bool>> sort_items);

  RecordResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, std::size_t batch_size) override;
  bool try_push_limit(std::size_t limit) override;
  void reset() override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;

  // The key value of one item for one row: a property value; a computed
  // list or map as the equal property list or map; Null for a node, a
  // relationship, a path or a list or map holding one; or the evaluation's
  // error.
  static ExecResult<graph::PropertyValue> key_value(const BoundExpr& expr, const Record& record,
                                                    const GraphStore& store);
  // The same for an expression outside a plan, compiled for the one row.
  static ExecResult<graph::PropertyValue> key_value(const query::Expression& expr, const Record& record,
                                                    const GraphStore& store);

 protected:
  Schema output_schema() const override { return input_->schema(); }

 private:
  std::expected<void, ExecutionError> execute_all(const GraphStore& store);

  OperatorPtr input_;
  std::vector<std::pair<query::Expression, bool>> sort_items_;
  std::vector<Record> rows_;
  std::size_t position_ = 0;
  bool executed_ = false;
  std::optional<std::size_t> limit_;
  DeadlineTicker ticker_;
};

}  // namespace tavrisk::executor
