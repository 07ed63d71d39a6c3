#include "query/executor/scan/node_scan.h"

#include <absl/container/flat_hash_set.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <limits>

#include "graph/property.h"
#include "graph/store.h"

namespace tavrisk::executor {

NodeScanOperator::NodeScanOperator(std::string var, std::vector<graph::Label> labels)
    : var_text_(std::move(var)), var_(var_text_), labels_(std::move(labels)) {}

// The id list is computed once. Without a limit it is sorted ascending; with
// one, only as many ids as the limit are gathered and their order is the
// order they were met in (label-set order, or ascending for all nodes).
void NodeScanOperator::initialize(const GraphStore& store) {
  if (initialized_) return;
  initialized_ = true;
  if (labels_.size() == 1) {
    ids_ = store.node_ids_by_label(labels_[0], limit_ ? std::optional<std::uint64_t>(*limit_) : std::nullopt);
  } else if (!labels_.empty()) {
    const std::size_t cap = limit_.value_or(std::numeric_limits<std::size_t>::max());
    absl::flat_hash_set<NodeId> seen;
    for (const graph::Label& label : labels_) {
      if (seen.size() >= cap) break;
      const graph::NodeIdSet* set = store.nodes_with_label(label);
      if (set == nullptr) continue;
      for (NodeId id : *set) {
        if (seen.size() >= cap) break;
        seen.insert(id);
      }
    }
    ids_.assign(seen.begin(), seen.end());
  } else {
    const std::size_t cap = limit_.value_or(std::numeric_limits<std::size_t>::max());
    const std::size_t slots = store.node_slot_count();
    ids_.reserve(std::min<std::size_t>(slots, static_cast<std::size_t>(store.node_count())));
    for (std::size_t i = 1; i < slots && ids_.size() < cap; ++i) {
      if (store.get_node(NodeId(i)) != nullptr) ids_.push_back(NodeId(i));
    }
  }
  if (!limit_) std::sort(ids_.begin(), ids_.end());
}

Record NodeScanOperator::row_for(NodeId id) const {
  Record row;
  row.bindings.reserve(1);
  row.bindings.push_back(Binding{var_, Value::node_ref(id)});
  return row;
}

RecordResult NodeScanOperator::next(const GraphStore& store) {
  initialize(store);
  if (position_ >= ids_.size()) return std::optional<Record>();
  if (limit_ && emitted_ >= *limit_) return std::optional<Record>();
  const NodeId id = ids_[position_++];
  ++emitted_;
  return std::optional<Record>(row_for(id));
}

BatchResult NodeScanOperator::next_batch(const GraphStore& store, std::size_t batch_size) {
  initialize(store);
  if (position_ >= ids_.size()) return std::optional<RecordBatch>();
  if (limit_) {
    if (emitted_ >= *limit_) return std::optional<RecordBatch>();
    batch_size = std::min(batch_size, *limit_ - emitted_);
  }
  const std::size_t end = position_ + std::min(batch_size, ids_.size() - position_);
  const std::size_t begin = position_;
  position_ = end;
  const std::size_t n = end - begin;
  if (n == 0) return std::optional<RecordBatch>();

  RecordBatch batch;
  batch.records.resize(n);
  if (n >= kParallelSlice) {
    // Contiguous pieces, each row written into its own place: the batch is
    // identical to the sequential build.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 256), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) batch.records[i] = row_for(ids_[begin + i]);
    });
  } else {
    for (std::size_t i = 0; i < n; ++i) batch.records[i] = row_for(ids_[begin + i]);
  }
  emitted_ += n;
  batch.columns.push_back(var_text_);
  return std::optional<RecordBatch>(std::move(batch));
}

bool NodeScanOperator::try_push_limit(std::size_t limit) {
  limit_ = limit_ ? std::min(*limit_, limit) : limit;
  return true;
}

void NodeScanOperator::reset() {
  position_ = 0;
  emitted_ = 0;
}

OperatorDescription NodeScanOperator::describe() const {
  std::string details = "var=" + var_text_;
  if (labels_.empty()) {
    details += ", all labels";
  } else {
    details += ", labels=[";
    for (std::size_t i = 0; i < labels_.size(); ++i) {
      if (i > 0) details += ", ";
      graph::append_quoted(details, labels_[i]);
    }
    details += ']';
  }
  return OperatorDescription{"NodeScan", std::move(details), {}};
}

}  // namespace tavrisk::executor
