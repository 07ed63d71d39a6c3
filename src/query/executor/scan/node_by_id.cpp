#include "query/executor/scan/node_by_id.h"

#include "graph/store.h"
#include "query/executor/operator/any_label.h"

namespace tavrisk::executor {

NodeByIdOperator::NodeByIdOperator(std::vector<NodeId> ids, std::string var, std::vector<graph::Label> labels)
    : ids_(std::move(ids)), var_text_(std::move(var)), var_(var_text_), labels_(std::move(labels)) {}

struct NodeByIdOperator::State : OperatorState {
  std::size_t position = 0;  // next index into the id list
};

StatePtr NodeByIdOperator::make_state() const { return std::make_unique<State>(); }

ExecResult<bool> NodeByIdOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  const GraphStore& store = ctx.store;
  const std::size_t room = std::min(kChunkCapacity, ids_.size() - st.position);
  if (room == 0) return false;
  out.reserve(room);
  NodeColumn& col = out.column<NodeColumn>(0);
  std::size_t n = 0;
  // Ids without a live node, or whose node carries none of the labels, are
  // skipped; the list is the planner's and short, so one pass of it hands up
  // everything.
  while (n < kChunkCapacity && st.position < ids_.size()) {
    const NodeId id = ids_[st.position++];
    const graph::Node* node = store.get_node(id);
    if (node == nullptr || !carries_any_label(node->labels, labels_)) continue;
    col.set(n++, id);
  }
  out.set_size(n);
  return n > 0;
}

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
