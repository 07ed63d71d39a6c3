/*
 * Runs a find-or-create for each input row and hands up a chunk that holds the input's columns
 * first and the newly bound ones after them. output_schema() decides where the new columns go and
 * keeps their slots in mutable members, which output_column_types() and pull() then rely on.
 * pull() copies the input row, lets the matcher find or create the pattern, has write_merged()
 * move the outcome from the scratch into the output row, and runs the chosen SET items on that
 * row. An error is kept in the run state, so that the rows finished before it can go up first.
 */
#include "query/executor/write/merge.h"

#include <utility>

#include "graph/store.h"
#include "query/executor/write/write_common.h"

namespace tavrisk::executor {

namespace {

constexpr std::string_view kReadOnlyMessage = "MERGE writes and cannot run in a read-only statement";

}  // namespace

MergeOperator::MergeOperator(OperatorPtr input, MergePattern pattern, SetItems on_create, SetItems on_match)
    : input_(std::move(input)),
      matcher_(std::move(pattern)),
      on_create_(std::move(on_create)),
      on_match_(std::move(on_match)) {}

Schema MergeOperator::output_schema() const {
  const Schema& input = input_->schema();
  Schema names = input;
  const MergePattern& pattern = matcher_.pattern();
  node_slots_.assign(pattern.nodes.size(), kNoSlot);
  for (std::size_t i = 0; i < pattern.nodes.size(); ++i) {
    const auto& variable = pattern.nodes[i].variable;
    // A node the input binds keeps kNoSlot, because its value already arrives with the copied
    // input columns. For input a and pattern (a)-[r]->(c), c is bound here and r further down.
    if (variable && !input.contains(*variable)) node_slots_[i] = names.bind(*variable);
  }
  // The one unnamed node of a single-node pattern goes up as "n", but never
  // in place of a binding the row holds.
  if (pattern.nodes.size() == 1 && pattern.edges.empty() && !pattern.nodes[0].variable && !input.contains("n")) {
    anonymous_slot_ = names.bind("n");
  }
  edge_slots_.assign(pattern.edges.size(), kNoSlot);
  for (std::size_t e = 0; e < pattern.edges.size(); ++e) {
    if (pattern.edges[e].variable) edge_slots_[e] = names.bind(*pattern.edges[e].variable);
  }
  path_slots_.clear();
  for (const MergePathSpec& path : pattern.paths) path_slots_.push_back(names.bind(path.variable));
  return names;
}

std::vector<ColumnType> MergeOperator::output_column_types() const {
  const std::size_t width = schema().size();
  std::vector<ColumnType> types = input_->column_types();
  // Columns past the input's start as Value, and the node ones are narrowed to NodeId below.
  // Relationship columns must stay Value, since write_merged() can put null there.
  types.resize(width, ColumnType::Value);
  for (Slot slot : node_slots_) {
    if (slot != kNoSlot && slot >= input_->schema().size()) types[slot] = ColumnType::NodeId;
  }
  if (anonymous_slot_ != kNoSlot) types[anonymous_slot_] = ColumnType::NodeId;
  return types;
}

void write_merged(const GraphStore& store, const MergePattern& pattern, const MergeScratch& scratch,
                  const std::vector<Slot>& node_slots, const std::vector<Slot>& edge_slots,
                  const std::vector<Slot>& path_slots, Chunk& out, std::size_t row) {
  for (std::size_t i = 0; i < node_slots.size(); ++i) {
    if (node_slots[i] != kNoSlot) put_value(out, node_slots[i], row, Value::node_ref(scratch.nodes[i]));
  }
  for (std::size_t e = 0; e < edge_slots.size(); ++e) {
    if (edge_slots[e] == kNoSlot) continue;
    const EdgeId id = scratch.edges[e];
    const std::optional<graph::EdgeEnds> ends = store.edge_endpoints(id);
    Value edge = ends ? Value::edge_ref(id, ends->source, ends->target, TypeName(pattern.edges[e].type)) : Value::null();
    put_value(out, edge_slots[e], row, std::move(edge));
  }
  for (std::size_t p = 0; p < path_slots.size(); ++p) {
    const MergePathSpec& path = pattern.paths[p];
    std::vector<NodeId> nodes;
    nodes.reserve(path.nodes.size());
    // Paths hold pattern positions, so a node the input binds is found here too, although it has
    // no slot of its own.
    for (std::size_t i : path.nodes) nodes.push_back(scratch.nodes[i]);
    std::vector<EdgeId> edges;
    edges.reserve(path.edges.size());
    for (std::size_t e : path.edges) edges.push_back(scratch.edges[e]);
    put_value(out, path_slots[p], row, Value::path(std::move(nodes), std::move(edges)));
  }
}

struct MergeOperator::State : UnaryState {
  using UnaryState::UnaryState;
  MergeScratch scratch;
  std::vector<PropertyValue> values;
  std::optional<ExecutionError> error;
};

StatePtr MergeOperator::make_state() const { return std::make_unique<State>(*input_); }

void MergeOperator::compile(const GraphStore& store) const {
  const Schema& names = schema();
  matcher_.compile(input_->schema(), &store);
  on_create_.compile(names, &store);
  on_match_.compile(names, &store);
}

ExecResult<bool> MergeOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  // An error held back by an earlier pull ends this one before any input is read or anything is
  // written.
  if (auto held = take_held(st.error)) return std::unexpected(std::move(*held));
  if (!ctx.can_write()) return std::unexpected(mutable_access_error(kReadOnlyMessage));
  compile(ctx.store);
  GraphStore& store = *ctx.mutable_store;
  const std::string_view tenant = ctx.tenant;
  auto more = input_->pull(ctx, *st.input_state, st.in);
  if (!more || !*more) return more;
  const Schema& input = input_->schema();
  const Schema& names = schema();
  const std::size_t width = input.size();
  const std::size_t n = st.in.selection().count(st.in.size());
  out.reserve(n);
  for (std::size_t o = 0; o < n; ++o) {
    // Output rows are dense while input rows may be selected: if rows 1 and 3 are selected, n is
    // 2, and o = 0 reads r = 1, o = 1 reads r = 3.
    const std::size_t r = st.in.selection().row(o);
    for (std::size_t c = 0; c < width; ++c) copy_cell(st.in, c, r, out, c, o);
    auto created = matcher_.merge(store, tenant, RowRef(st.in, r, input), st.scratch);
    // o is also the number of rows finished before this one, which is what may still go up ahead
    // of the error.
    if (!created) return hold_after(o, std::move(created.error()), st.error, out);
    // Must come before the items run, because they read the new node, relationship and path
    // bindings from this output row.
    write_merged(store, matcher_.pattern(), st.scratch, node_slots_, edge_slots_, path_slots_, out, o);
    if (anonymous_slot_ != kNoSlot) put_value(out, anonymous_slot_, o, Value::node_ref(st.scratch.nodes[0]));
    const SetItems& items = *created ? on_create_ : on_match_;
    if (items.empty()) continue;
    if (auto applied = items.apply(store, tenant, RowRef(out, o, names), st.values); !applied) {
      return hold_after(o, std::move(applied.error()), st.error, out);
    }
  }
  out.set_size(n);
  return true;
}

}  // namespace tavrisk::executor
