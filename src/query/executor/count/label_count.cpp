/*
 * Counts nodes by label in the cheapest of three ways: the store's node count when no label is
 * given, the size of the set when one set is resolved, or a walk over the members of several. pull
 * puts that number in a single row and ends the stream through the run state's flag.
 */
#include "query/executor/count/label_count.h"

#include "graph/model/label_members.h"
#include "graph/store.h"
#include "query/executor/operator/any_label.h"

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
  AnyLabel any;
  any.resolve(labels, store);
  // A single set has no overlap with another, so its size is the answer without a walk.
  if (any.sets().size() == 1) return any.sets().front()->size();
  // Nodes carrying any of the labels: a node carrying several counts once.
  std::uint64_t n = 0;
  for_each_any_label_member(any, [&](NodeId) {
    ++n;
    return true;
  });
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
  // No labels means every node, as in count, so the plan prints it as all.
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
