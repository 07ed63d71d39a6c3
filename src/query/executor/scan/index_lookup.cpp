#include "query/executor/scan/index_lookup.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "graph/store.h"
#include "index/manager.h"
#include "index/property_index.h"
#include "query/executor/eval/binary.h"
#include "query/executor/eval/expression_text.h"
#include "query/executor/filter/filter_eval.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/scan/index_scan.h"

namespace tavrisk::executor {

using graph::PropertyValue;

IndexLookupOperator::IndexLookupOperator(OperatorPtr input, std::string var, graph::Label label, std::string property,
                                         query::Expression expression)
    : input_(std::move(input)),
      var_text_(std::move(var)),
      var_(var_text_),
      label_(std::move(label)),
      property_(std::move(property)),
      expression_(std::move(expression)) {}

std::vector<ColumnType> IndexLookupOperator::output_column_types() const {
  std::vector<ColumnType> types = input_->column_types();
  types.resize(schema().size(), ColumnType::Value);
  types[schema().find(var_.view())] = ColumnType::NodeId;
  return types;
}

struct IndexLookupOperator::State : UnaryState {
  using UnaryState::UnaryState;
  // The input row whose nodes are being handed out (an index into the input
  // chunk's selection), its ids and the next one to hand out.
  std::size_t position = 0;
  bool emitting = false;
  std::vector<NodeId> ids;
  std::size_t next = 0;
  // The index, looked up at the first pull; `looked` tells a missing index
  // from one not looked up yet.
  index::IndexManager::Handle handle;
  bool looked = false;
  std::optional<ExecutionError> error;
  // Input rows that find nothing hand nothing up.
  DeadlineTicker ticker;
};

StatePtr IndexLookupOperator::make_state() const { return std::make_unique<State>(*input_); }

void IndexLookupOperator::find(State& st, const GraphStore& store, const PropertyValue& value) const {
  st.ids.clear();
  if (value.is_null()) return;
  if (!st.looked) {
    st.looked = true;
    if (const auto& registry = store.property_indexes()) st.handle = registry->get_index(label_, property_);
  }
  if (st.handle) {
    st.handle->read([&](const index::PropertyIndex& ix) {
      IndexScanOperator::lookup_into(ix, query::BinaryOp::Eq, value, st.ids);
    });
    return;
  }
  // No index: the label's nodes, compared as the filter compares.
  for (NodeId id : store.node_ids_by_label(label_)) {
    if (coerced_eq(store.node_property_value(id, property_), value)) st.ids.push_back(id);
  }
}

ExecResult<bool> IndexLookupOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  if (auto held = take_held(st.error)) return std::unexpected(std::move(*held));
  if (!bound_) bound_.emplace(compile_expression(expression_, input_->schema(), &ctx.store));
  const Schema& names = input_->schema();
  const std::size_t width = input_->column_types().size();
  const Slot target = schema().find(var_.view());
  const GraphStore& store = ctx.store;
  std::size_t n = 0;
  while (n < kChunkCapacity) {
    if (!st.emitting) {
      if (st.input_done) break;
      if (st.position >= st.in.selection().count(st.in.size())) {
        auto more = input_->pull(ctx, *st.input_state, st.in);
        if (!more) return hold_after(n, std::move(more.error()), st.error, out);
        st.position = 0;
        if (!*more) {
          st.input_done = true;
          break;
        }
      }
      if (auto s = st.ticker.tick(); !s) return hold_after(n, std::move(s.error()), st.error, out);
      const std::size_t row = st.in.selection().row(st.position);
      auto value = filter_eval::evaluate_expression(*bound_, RowRef(st.in, row, names), store);
      if (!value) return hold_after(n, std::move(value.error()), st.error, out);
      if (const PropertyValue* p = value->as_property()) {
        find(st, store, *p);
      } else if (auto converted = to_property_value(*value)) {
        // A list or map built at run time equals the stored list or map of
        // the same items.
        find(st, store, *converted);
      } else {
        st.ids.clear();  // a node, relationship or path equals no property
      }
      st.next = 0;
      st.emitting = true;
    }
    const std::size_t row = st.in.selection().row(st.position);
    out.reserve(std::min(kChunkCapacity, n + (st.ids.size() - st.next)));
    NodeColumn& col = out.column<NodeColumn>(target);
    while (n < kChunkCapacity && st.next < st.ids.size()) {
      const NodeId id = st.ids[st.next++];
      // Ids whose nodes are gone since they were indexed are skipped.
      if (!store.node_exists(id)) continue;
      for (std::size_t c = 0; c < width; ++c) {
        if (c != target) copy_cell(st.in, c, row, out, c, n);
      }
      col.set(n, id);
      if (st.in.has_matched()) {
        out.matched.resize(n + 1);
        out.matched[n].assign(st.in.matched_of(row).begin(), st.in.matched_of(row).end());
      }
      ++n;
    }
    if (st.next == st.ids.size()) {
      st.emitting = false;
      ++st.position;
    }
  }
  out.set_size(n);
  return n > 0;
}

OperatorDescription IndexLookupOperator::describe() const {
  OperatorDescription d{"IndexLookup", "var=" + var_text_ + ", " + label_ + "." + property_ + " = " +
                                           format_expression(expression_),
                        {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor
