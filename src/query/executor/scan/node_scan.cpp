#include "query/executor/scan/node_scan.h"

#include <algorithm>
#include <limits>

#include "graph/model/property.h"
#include "graph/store.h"

namespace tavrisk::executor {

NodeScanOperator::NodeScanOperator(std::string var, std::vector<graph::Label> labels)
    : var_text_(std::move(var)), var_(var_text_), labels_(std::move(labels)) {}

struct NodeScanOperator::State : OperatorState {
  // Either the labels' members, merged ascending through one cursor each...
  std::vector<graph::LabelMembers::Snapshot> members;
  std::vector<graph::LabelMembers::iterator> cursors;
  // ...or a list built once (all nodes; several labels under a limit).
  std::vector<NodeId> ids;
  bool from_list = false;
  std::size_t position = 0;
  std::size_t emitted = 0;
  bool initialized = false;

  // Up to `n` further ids into `out`; how many were written.
  std::size_t take(std::size_t n, NodeId* out) {
    if (from_list) {
      const std::size_t k = std::min(n, ids.size() - position);
      std::copy_n(ids.begin() + static_cast<std::ptrdiff_t>(position), k, out);
      position += k;
      return k;
    }
    std::size_t k = 0;
    if (cursors.size() == 1) {
      return cursors[0].fill(out, n);
    }
    while (k < n) {
      std::optional<NodeId> low;
      for (std::size_t i = 0; i < cursors.size(); ++i) {
        if (cursors[i] != members[i].end() && (!low || *cursors[i] < *low)) low = *cursors[i];
      }
      if (!low) break;
      for (std::size_t i = 0; i < cursors.size(); ++i) {
        if (cursors[i] != members[i].end() && *cursors[i] == *low) ++cursors[i];
      }
      out[k++] = *low;
    }
    return k;
  }
};

StatePtr NodeScanOperator::make_state() const { return std::make_unique<State>(); }

// The ids are fixed at the first pull. Labels without a limit are read from
// snapshots of their members: one label directly, several merged ascending
// (a node carrying two of them comes once). Under a limit, several labels
// keep the first `limit` distinct ids met label by label, in that order; all
// nodes are listed ascending from the node table, up to the limit.
void NodeScanOperator::initialize(State& st, const GraphStore& store) const {
  if (st.initialized) return;
  st.initialized = true;
  const std::size_t cap = limit_.value_or(std::numeric_limits<std::size_t>::max());
  if (labels_.empty()) {
    st.from_list = true;
    const std::size_t slots = store.node_slot_count();
    st.ids.reserve(std::min<std::size_t>(cap, static_cast<std::size_t>(store.node_count())));
    for (std::size_t i = 1; i < slots && st.ids.size() < cap; ++i) {
      if (store.node_exists(NodeId(i))) st.ids.push_back(NodeId(i));
    }
    return;
  }
  for (const graph::Label& label : labels_) {
    if (const graph::LabelMembers* members = store.nodes_with_label(label)) {
      if (!members->empty()) st.members.push_back(members->snapshot());
    }
  }
  if (limit_ && st.members.size() > 1) {
    st.from_list = true;
    for (std::size_t i = 0; i < st.members.size() && st.ids.size() < cap; ++i) {
      for (NodeId id : st.members[i]) {
        if (st.ids.size() >= cap) break;
        bool seen = false;
        for (std::size_t j = 0; j < i && !seen; ++j) seen = st.members[j].contains(id);
        if (!seen) st.ids.push_back(id);
      }
    }
    st.members.clear();
    return;
  }
  st.cursors.reserve(st.members.size());
  for (const auto& m : st.members) st.cursors.push_back(m.begin());
}

ExecResult<bool> NodeScanOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  initialize(st, ctx.store);
  std::size_t room = kChunkCapacity;
  if (limit_) {
    if (st.emitted >= *limit_) return false;
    room = std::min(room, *limit_ - st.emitted);
  }
  out.reserve(room);
  NodeColumn& ids = out.column<NodeColumn>(0);
  const std::size_t n = st.take(room, ids.data());
  if (n == 0) return false;
  ids.validity().set_first_valid(n);
  out.set_size(n);
  st.emitted += n;
  return true;
}

bool NodeScanOperator::try_push_limit(std::size_t limit) {
  limit_ = limit_ ? std::min(*limit_, limit) : limit;
  return true;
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
