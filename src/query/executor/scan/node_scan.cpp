#include "query/executor/scan/node_scan.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <limits>

#include "graph/property.h"
#include "graph/store.h"

namespace tavrisk::executor {

NodeScanOperator::NodeScanOperator(std::string var, std::vector<graph::Label> labels)
    : var_text_(std::move(var)), var_(var_text_), labels_(std::move(labels)) {}

// The ids are fixed at the first pull. Labels without a limit are read from
// snapshots of their members: one label directly, several merged ascending
// (a node carrying two of them comes once). Under a limit, several labels
// keep the first `limit` distinct ids met label by label, in that order; all
// nodes are listed ascending from the node table, up to the limit.
void NodeScanOperator::initialize(const GraphStore& store) {
  if (initialized_) return;
  initialized_ = true;
  const std::size_t cap = limit_.value_or(std::numeric_limits<std::size_t>::max());
  if (labels_.empty()) {
    from_list_ = true;
    const std::size_t slots = store.node_slot_count();
    ids_.reserve(std::min<std::size_t>(cap, static_cast<std::size_t>(store.node_count())));
    for (std::size_t i = 1; i < slots && ids_.size() < cap; ++i) {
      if (store.node_exists(NodeId(i))) ids_.push_back(NodeId(i));
    }
    return;
  }
  for (const graph::Label& label : labels_) {
    if (const graph::LabelMembers* members = store.nodes_with_label(label)) {
      if (!members->empty()) members_.push_back(members->snapshot());
    }
  }
  if (limit_ && members_.size() > 1) {
    from_list_ = true;
    for (std::size_t i = 0; i < members_.size() && ids_.size() < cap; ++i) {
      for (NodeId id : members_[i]) {
        if (ids_.size() >= cap) break;
        bool seen = false;
        for (std::size_t j = 0; j < i && !seen; ++j) seen = members_[j].contains(id);
        if (!seen) ids_.push_back(id);
      }
    }
    members_.clear();
    return;
  }
  cursors_.reserve(members_.size());
  for (const auto& m : members_) cursors_.push_back(m.begin());
}

void NodeScanOperator::take(std::size_t n, std::vector<NodeId>& out) {
  out.clear();
  if (from_list_) {
    const std::size_t end = position_ + std::min(n, ids_.size() - position_);
    out.assign(ids_.begin() + static_cast<std::ptrdiff_t>(position_), ids_.begin() + static_cast<std::ptrdiff_t>(end));
    position_ = end;
    return;
  }
  if (cursors_.size() == 1) {
    graph::LabelMembers::iterator& it = cursors_[0];
    const graph::LabelMembers::iterator end = members_[0].end();
    for (; out.size() < n && it != end; ++it) out.push_back(*it);
    return;
  }
  while (out.size() < n) {
    std::optional<NodeId> low;
    for (std::size_t i = 0; i < cursors_.size(); ++i) {
      if (cursors_[i] != members_[i].end() && (!low || *cursors_[i] < *low)) low = *cursors_[i];
    }
    if (!low) return;
    for (std::size_t i = 0; i < cursors_.size(); ++i) {
      if (cursors_[i] != members_[i].end() && *cursors_[i] == *low) ++cursors_[i];
    }
    out.push_back(*low);
  }
}

void NodeScanOperator::fill_row(Record& row, NodeId id) const {
  row.bindings.push_back(Binding{var_, Value::node_ref(id)});
}

RecordResult NodeScanOperator::next(const GraphStore& store) {
  initialize(store);
  if (limit_ && emitted_ >= *limit_) return std::optional<Record>();
  take(1, batch_ids_);
  if (batch_ids_.empty()) return std::optional<Record>();
  ++emitted_;
  std::optional<Record> row(std::in_place);
  fill_row(*row, batch_ids_[0]);
  return row;
}

BatchResult NodeScanOperator::next_batch(const GraphStore& store, std::size_t batch_size) {
  initialize(store);
  if (limit_) {
    if (emitted_ >= *limit_) return std::optional<RecordBatch>();
    batch_size = std::min(batch_size, *limit_ - emitted_);
  }
  take(batch_size, batch_ids_);
  const std::size_t n = batch_ids_.size();
  if (n == 0) return std::optional<RecordBatch>();

  // Rows are filled where they stand: no temporary row to move and destroy.
  RecordBatch batch;
  batch.records.resize(n);
  if (n >= kParallelSlice) {
    // Contiguous pieces, each row written into its own place: the batch is
    // identical to the sequential build.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kParallelGrain),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t i = r.begin(); i != r.end(); ++i) fill_row(batch.records[i], batch_ids_[i]);
                      });
  } else {
    for (std::size_t i = 0; i < n; ++i) fill_row(batch.records[i], batch_ids_[i]);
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
  for (std::size_t i = 0; i < cursors_.size(); ++i) cursors_[i] = members_[i].begin();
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
