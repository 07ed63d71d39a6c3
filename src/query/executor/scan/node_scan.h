// NodeScanOperator: binds a variable to every node carrying one of its labels
// (or to every node when it has none), as node references.
//
// Owned by its plan and pulled by one thread. A label's ids are read in
// ascending order straight from a snapshot of the store's label membership
// (taken at the first pull, shared, not copied), so writes made by the same
// statement while the scan runs are not seen. Only batches large enough to
// pay for waking the data-parallel pool build their rows there; its workers
// read only the batch's ids and the variable name. The store is borrowed
// read-only per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "graph/label_members.h"
#include "graph/types.h"
#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

class NodeScanOperator : public PhysicalOperator {
 public:
  // Slices of this many ids or more are turned into rows on the pool, in
  // pieces of kParallelGrain: a row costs a few nanoseconds, so smaller
  // slices finish on the calling thread before the workers would wake.
  static constexpr std::size_t kParallelSlice = 16384;
  static constexpr std::size_t kParallelGrain = 4096;

  NodeScanOperator(std::string var, std::vector<graph::Label> labels);

  RecordResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, std::size_t batch_size) override;
  bool try_push_limit(std::size_t limit) override;
  void reset() override;
  OperatorDescription describe() const override;

  const std::string& var() const { return var_text_; }
  const std::vector<graph::Label>& labels() const { return labels_; }
  std::optional<std::size_t> limit() const { return limit_; }

 protected:
  Schema output_schema() const override { return Schema({var_}); }

 private:
  // Chooses the id source at the first pull (see the .cpp).
  void initialize(const GraphStore& store);
  // Up to `n` further ids into `out` (cleared first), ascending or in the
  // order the source keeps.
  void take(std::size_t n, std::vector<NodeId>& out);
  // Binds the variable to the node in an empty row.
  void fill_row(Record& row, NodeId id) const;

  std::optional<std::size_t> limit_;
  std::string var_text_;
  Name var_;
  std::vector<graph::Label> labels_;
  // Either the labels' members, merged ascending through one cursor each...
  std::vector<graph::LabelMembers::Snapshot> members_;
  std::vector<graph::LabelMembers::iterator> cursors_;
  // ...or a list built once (all nodes; several labels under a limit).
  std::vector<NodeId> ids_;
  bool from_list_ = false;
  std::size_t position_ = 0;
  std::size_t emitted_ = 0;
  bool initialized_ = false;
  std::vector<NodeId> batch_ids_;  // scratch of next_batch
};

}  // namespace tavrisk::executor
