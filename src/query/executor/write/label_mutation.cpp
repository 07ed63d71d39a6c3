#include "query/executor/write/label_mutation.h"

#include "graph/store.h"

namespace tavrisk::executor {

LabelMutationOperator::LabelMutationOperator(OperatorPtr input, std::vector<LabelChange> add_labels,
                                             std::vector<LabelChange> remove_labels)
    : input_(std::move(input)), add_labels_(std::move(add_labels)), remove_labels_(std::move(remove_labels)) {}

namespace {

// The node of a label item: nothing for null (an OPTIONAL MATCH that found
// nothing) or a name the row lacks; a type error for any other value.
ExecResult<std::optional<NodeId>> label_target(const RowRef& row, const Schema& schema, const std::string& variable) {
  const Slot slot = schema.find(variable);
  Value scratch;
  const Value* bound = slot == kNoSlot ? nullptr : row.get(slot, schema.name(slot), scratch);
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

}  // namespace

ExecResult<bool> LabelMutationOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<WriterState&>(state);
  if (!ctx.can_write()) return pass_input_through(ctx, *input_, st, out);
  return write_each_row(
      ctx, *input_, st, out,
      [&](const RowRef& row, Chunk&, std::size_t) { return apply(*ctx.mutable_store, ctx.tenant, row); },
      [] { return ExecResult<void>(); });
}

ExecResult<void> LabelMutationOperator::apply(GraphStore& store, std::string_view tenant, const RowRef& row) const {
  const Schema& schema = input_->schema();
  for (const auto& [variable, label] : add_labels_) {
    auto id = label_target(row, schema, variable);
    if (!id) return std::unexpected(std::move(id.error()));
    if (!*id) continue;
    if (auto added = store.add_label_to_node(tenant, **id, label); !added) {
      return std::unexpected(ExecutionError::runtime(added.error().to_string()));
    }
  }
  for (const auto& [variable, label] : remove_labels_) {
    auto id = label_target(row, schema, variable);
    if (!id) return std::unexpected(std::move(id.error()));
    if (!*id) continue;
    if (auto removed = store.remove_label_from_node(**id, label); !removed) {
      return std::unexpected(ExecutionError::runtime(removed.error().to_string()));
    }
  }
  return {};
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
