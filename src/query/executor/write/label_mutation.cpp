#include "query/executor/write/label_mutation.h"

#include <absl/container/inlined_vector.h>

#include "graph/store.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/operator/memory.h"

namespace tavrisk::executor {

LabelMutationOperator::LabelMutationOperator(OperatorPtr input, std::vector<LabelChange> add_labels,
                                             std::vector<LabelChange> remove_labels)
    : input_(std::move(input)), add_labels_(std::move(add_labels)), remove_labels_(std::move(remove_labels)) {}

ExecResult<std::optional<NodeId>> label_target(const Value* bound, const std::string& variable) {
  if (bound == nullptr || bound->is_null()) return std::optional<NodeId>();
  if (std::optional<NodeId> id = bound->node_id()) return id;
  std::string text = "labels belong to nodes: `" + variable + "` is ";
  if (bound->edge_id()) {
    text += "a relationship";
  } else {
    text += "not a node, got ";
    bound->append_debug(text);
  }
  return std::unexpected(ExecutionError::type(std::move(text)));
}

namespace {

// A batch of this many labels or more counts toward the statement's memory:
// what the store keeps for each label given (its place in the node, in the
// label index and the catalog, the statement's record) and for each label of
// the node's new label set, at about this many bytes, besides the names. A
// few labels cost no more than the rest of a row's writes, which are not
// counted either; nodes that take a few labels row after row mostly come to
// share their new label sets.
constexpr std::size_t kCountedLabels = 64;
constexpr std::uint64_t kBytesPerLabel = 128;

ExecResult<void> write_batch(GraphStore& store, std::string_view tenant, bool add, NodeId id,
                             std::span<const std::string_view> labels) {
  if (labels.size() >= kCountedLabels) {
    const graph::Node* node = store.get_node(id);
    const std::size_t carried = node != nullptr ? node->labels.size() : 0;
    std::uint64_t bytes = kBytesPerLabel * (labels.size() + carried);
    for (std::string_view label : labels) bytes += 2 * label.size();
    if (auto held = charge_memory(bytes); !held) return held;
  }
  std::optional<ExecutionError> stopped;
  auto keep_going = [&] {
    auto in_time = tick_expression();
    if (in_time) return true;
    stopped = std::move(in_time.error());
    return false;
  };
  auto written = add ? store.add_labels_to_node(tenant, id, labels, keep_going)
                     : store.remove_labels_from_node(id, labels, keep_going);
  if (!written) return std::unexpected(ExecutionError::runtime(written.error().to_string()));
  if (stopped) return std::unexpected(std::move(*stopped));
  return {};
}

}  // namespace

ExecResult<void> write_labels(GraphStore& store, std::string_view tenant, bool add, std::span<const LabelChange> items,
                              LabelItemValue value_of) {
  absl::InlinedVector<std::string_view, 8> batch;
  NodeId node;
  auto flush = [&]() -> ExecResult<void> {
    if (batch.empty()) return {};
    auto written = write_batch(store, tenant, add, node, batch);
    batch.clear();
    return written;
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    Value scratch;
    auto id = label_target(value_of(i, scratch), items[i].first);
    if (!id) {
      if (auto written = flush(); !written) return written;
      return std::unexpected(std::move(id.error()));
    }
    if (!*id) continue;
    if (!batch.empty() && node != **id) {
      if (auto written = flush(); !written) return written;
    }
    node = **id;
    batch.push_back(items[i].second);
  }
  return flush();
}

ExecResult<bool> LabelMutationOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<WriterState&>(state);
  if (!ctx.can_write()) return pass_input_through(ctx, *input_, st, out);
  const Schema& schema = input_->schema();
  return write_each_row(
      ctx, *input_, st, out,
      [&](const RowRef& row, Chunk&, std::size_t) -> ExecResult<void> {
        auto bound = [&](const std::vector<LabelChange>& items) {
          return [&row, &schema, &items](std::size_t i, Value& scratch) -> const Value* {
            const Slot slot = schema.find(items[i].first);
            return slot == kNoSlot ? nullptr : row.get(slot, schema.name(slot), scratch);
          };
        };
        if (auto added = write_labels(*ctx.mutable_store, ctx.tenant, true, add_labels_, bound(add_labels_)); !added) {
          return added;
        }
        return write_labels(*ctx.mutable_store, ctx.tenant, false, remove_labels_, bound(remove_labels_));
      },
      [] { return ExecResult<void>(); });
}

OperatorDescription LabelMutationOperator::describe() const {
  OperatorDescription d{"LabelMutation", {}, {}};
  auto append = [&](char sign, const LabelChange& change) {
    if (!d.details.empty()) d.details += ", ";
    d.details += sign;
    d.details += change.first;
    d.details += ':';
    d.details += change.second;
  };
  for (const LabelChange& change : add_labels_) append('+', change);
  for (const LabelChange& change : remove_labels_) append('-', change);
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor
