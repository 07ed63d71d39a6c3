#include "query/executor/count/label_count.h"

#include <algorithm>

#include "graph/model/label_members.h"
#include "graph/store.h"

namespace tavrisk::executor {

namespace {
struct DoneState : OperatorState {
  bool done = false;
};
}  // namespace

LabelCountOperator::LabelCountOperator(std::vector<graph::Label> labels, std::string alias)
    : labels_(std::move(labels)), alias_(std::move(alias)) {}

std::uint64_t LabelCountOperator::count(const GraphStore& store, const std::vector<graph::Label>& labels) {
  if (labels.empty()) return store.node_count();
  std::vector<const graph::LabelMembers*> members;
  members.reserve(labels.size());
  for (const graph::Label& label : labels) {
    const graph::LabelMembers* m = store.nodes_with_label(label);
    if (m == nullptr || m->empty()) return 0;
    members.push_back(m);
  }
  if (members.size() == 1) return members[0]->size();
  // Nodes carrying every label: walk the smallest entry, test the others.
  std::sort(members.begin(), members.end(),
            [](const graph::LabelMembers* a, const graph::LabelMembers* b) { return a->size() < b->size(); });
  std::uint64_t n = 0;
  for (NodeId id : *members[0]) {
    bool all = true;
    for (std::size_t i = 1; i < members.size() && all; ++i) all = members[i]->contains(id);
    n += all ? 1 : 0;
  }
  return n;
}

StatePtr LabelCountOperator::make_state() const { return std::make_unique<DoneState>(); }

ExecResult<bool> LabelCountOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<DoneState&>(state);
  out.clear();
  if (st.done) return false;
  st.done = true;
  out.reserve(1);
  out.column<ValueColumn>(0)[0] =
      Value(graph::PropertyValue::integer(static_cast<std::int64_t>(count(ctx.store, labels_))));
  out.set_size(1);
  return true;
}

OperatorDescription LabelCountOperator::describe() const {
  std::string details = "labels=[";
  if (labels_.empty()) {
    details += "all";
  } else {
    for (std::size_t i = 0; i < labels_.size(); ++i) {
      if (i > 0) details += ", ";
      details += labels_[i];
    }
  }
  details += "], alias=" + alias_;
  return OperatorDescription{"LabelCount", std::move(details), {}};
}

}  // namespace tavrisk::executor
