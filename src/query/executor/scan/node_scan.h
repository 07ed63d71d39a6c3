// NodeScanOperator: binds a variable to every node carrying one of its labels
// (or to every node when it has none), as an id column.
//
// The plan node is immutable; one execution's cursor lives in its state. A
// label's ids are read in ascending order straight from a snapshot of the
// store's label membership (taken at the first pull, shared, not copied), so
// writes made by the same statement while the scan runs are not seen. The
// store is borrowed read-only per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "graph/model/label_members.h"
#include "graph/model/types.h"
#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class NodeScanOperator : public PhysicalOperator {
 public:
  NodeScanOperator(std::string var, std::vector<graph::Label> labels);

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  bool try_push_limit(std::size_t limit) override;
  OperatorDescription describe() const override;

  const std::string& var() const { return var_text_; }
  const std::vector<graph::Label>& labels() const { return labels_; }
  std::optional<std::size_t> limit() const { return limit_; }

 protected:
  Schema output_schema() const override { return Schema({var_}); }
  std::vector<ColumnType> output_column_types() const override { return {ColumnType::NodeId}; }

 private:
  struct State;
  // Chooses the id source at the first pull (see the .cpp).
  void initialize(State& state, const GraphStore& store) const;

  std::optional<std::size_t> limit_;
  std::string var_text_;
  Name var_;
  std::vector<graph::Label> labels_;
};

}  // namespace tavrisk::executor
