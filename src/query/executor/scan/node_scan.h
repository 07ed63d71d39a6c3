// NodeScanOperator: binds a variable to every node carrying one of its labels
// (or to every node when it has none), as node references.
//
// Owned by its plan and pulled by one thread; large batches fan the row
// building out to the data-parallel pool, whose workers only read the id
// list and the variable name. The store is borrowed read-only per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "graph/types.h"
#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class NodeScanOperator : public PhysicalOperator {
 public:
  // Slices of this many ids or more are turned into rows on the pool.
  static constexpr std::size_t kParallelSlice = 1024;

  NodeScanOperator(std::string var, std::vector<graph::Label> labels);

  RecordResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, std::size_t batch_size) override;
  bool try_push_limit(std::size_t limit) override;
  void reset() override;
  OperatorDescription describe() const override;

  const std::string& var() const { return var_text_; }
  const std::vector<graph::Label>& labels() const { return labels_; }
  std::optional<std::size_t> limit() const { return limit_; }

 private:
  // Fills `ids_` at the first pull (see the class comment in the .cpp).
  void initialize(const GraphStore& store);
  Record row_for(NodeId id) const;

  std::optional<std::size_t> limit_;
  std::string var_text_;
  Name var_;
  std::vector<graph::Label> labels_;
  std::vector<NodeId> ids_;
  std::size_t position_ = 0;
  std::size_t emitted_ = 0;
  bool initialized_ = false;
};

}  // namespace tavrisk::executor
