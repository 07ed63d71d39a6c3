#include "query/executor/scan/node_by_id.h"

#include "graph/store.h"

namespace tavrisk::executor {

NodeByIdOperator::NodeByIdOperator(std::vector<NodeId> ids, std::string var, std::vector<graph::Label> labels)
    : ids_(std::move(ids)), var_text_(std::move(var)), var_(var_text_), labels_(std::move(labels)) {}

RecordResult NodeByIdOperator::next(const GraphStore& store) {
  while (position_ < ids_.size()) {
    const NodeId id = ids_[position_++];
    const graph::Node* node = store.get_node(id);
    if (node == nullptr) continue;
    bool all = true;
    for (const graph::Label& label : labels_) {
      if (!node->has_label(label)) {
        all = false;
        break;
      }
    }
    if (!all) continue;
    Record row;
    row.bindings.reserve(1);
    row.bindings.push_back(Binding{var_, Value::node_ref(id)});
    return std::optional<Record>(std::move(row));
  }
  return std::optional<Record>();
}

BatchResult NodeByIdOperator::next_batch(const GraphStore& store, std::size_t batch_size) {
  RecordBatch batch;
  while (batch.records.size() < batch_size) {
    RecordResult r = next(store);
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) break;
    batch.records.push_back(std::move(**r));
  }
  if (batch.records.empty()) return std::optional<RecordBatch>();
  batch.columns.push_back(var_text_);
  return std::optional<RecordBatch>(std::move(batch));
}

void NodeByIdOperator::reset() { position_ = 0; }

OperatorDescription NodeByIdOperator::describe() const {
  std::string details = "var=" + var_text_ + ", ids=[";
  for (std::size_t i = 0; i < ids_.size(); ++i) {
    if (i > 0) details += ", ";
    details += std::to_string(ids_[i].value);
  }
  details += ']';
  return OperatorDescription{"NodeById", std::move(details), {}};
}

}  // namespace tavrisk::executor
