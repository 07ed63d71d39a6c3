#include "query/executor/scan/index_lookup.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "graph/store.h"
#include "index/manager.h"
#include "index/property_index.h"
#include "query/executor/eval/binary.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/eval/expression_text.h"
#include "query/executor/eval/in_list_set.h"
#include "query/executor/filter/filter_eval.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/scan/index_scan.h"

namespace tavrisk::executor {

using graph::PropertyValue;

namespace {

std::string op_text(query::BinaryOp op) {
  switch (op) {
    case query::BinaryOp::Lt: return "<";
    case query::BinaryOp::Le: return "<=";
    case query::BinaryOp::Gt: return ">";
    case query::BinaryOp::Ge: return ">=";
    case query::BinaryOp::In: return "IN";
    default: return "=";
  }
}

// A row's key: the value as a property value; a node, relationship or path
// (no property value) as null, which finds nothing.
ExecResult<PropertyValue> key_of(const BoundExpr& expr, const RowRef& row, const GraphStore& store) {
  auto value = filter_eval::evaluate_expression(expr, row, store);
  if (!value) return std::unexpected(std::move(value.error()));
  if (PropertyValue* p = value->as_property()) return std::move(*p);
  // A list or map built at run time equals the stored list or map of the
  // same items.
  if (auto converted = to_property_value(*value)) return std::move(*converted);
  return PropertyValue();
}

}  // namespace

IndexLookupOperator::IndexLookupOperator(OperatorPtr input, std::string var, graph::Label label, std::string property,
                                         query::Expression expression)
    : input_(std::move(input)),
      var_text_(std::move(var)),
      var_(var_text_),
      label_(std::move(label)),
      property_(std::move(property)),
      expression_(std::move(expression)) {}

IndexLookupOperator& IndexLookupOperator::with_range(query::BinaryOp op, std::optional<OtherEnd> other) {
  comparison_ = op;
  other_end_ = std::move(other);
  return *this;
}

IndexLookupOperator& IndexLookupOperator::with_list() {
  comparison_ = query::BinaryOp::In;
  other_end_.reset();
  return *this;
}

std::vector<ColumnType> IndexLookupOperator::output_column_types() const {
  std::vector<ColumnType> types = input_->column_types();
  types.resize(schema().size(), ColumnType::Value);
  types[schema().slot_of(var_.view())] = ColumnType::NodeId;
  return types;
}

struct IndexLookupOperator::State : UnaryState {
  using UnaryState::UnaryState;
  // The ids found for the selected rows of the input chunk: row i's (its
  // index in the selection) are ids[runs[i], runs[i + 1]). `looked` rows
  // have been looked up; `error` is what stopped the lookups there.
  std::vector<NodeId> ids;
  std::vector<std::uint32_t> runs;
  std::size_t looked = 0;
  bool loaded = false;
  // The row (its index in the selection) and the id handed out next.
  std::size_t position = 0;
  std::size_t next = 0;
  // The selected rows' keys (null for a row that finds nothing), and one
  // row's ids, looked up into.
  std::vector<PropertyValue> keys;
  std::vector<PropertyValue> other_keys;  // a range's other end, per row
  std::vector<NodeId> found;
  // A range: whether `ids` holds the nodes of the row at `position`.
  bool row_found = false;
  // The index, looked up at the first pull; `indexed` tells a missing index
  // from one not looked up yet.
  index::IndexManager::Handle handle;
  bool indexed = false;
  std::optional<ExecutionError> pending;  // met while looking the chunk up
  std::optional<ExecutionError> error;    // held for the next pull
  // Input rows that find nothing hand nothing up.
  DeadlineTicker ticker;
};

StatePtr IndexLookupOperator::make_state() const { return std::make_unique<State>(*input_); }

bool IndexLookupOperator::find(State& st, const GraphStore& store) const {
  if (!st.indexed) {
    st.indexed = true;
    if (const auto& registry = store.property_indexes()) st.handle = registry->get_index(label_, property_);
  }
  auto keep = [&](std::size_t row) {
    std::size_t live = 0;
    for (NodeId id : st.found) {
      // Ids whose nodes are gone since they were indexed are skipped.
      if (store.node_exists(id)) {
        st.ids.push_back(id);
        ++live;
      }
    }
    st.runs[row + 1] = static_cast<std::uint32_t>(st.ids.size());
    return live <= 1;
  };
  bool single = true;
  if (st.handle) {
    // The chunk's keys under one hold of the index's read lock, each probe's
    // memory requested a few keys ahead.
    st.handle->read([&](const index::PropertyIndex& ix) {
      constexpr std::size_t kAhead = 8;
      for (std::size_t i = 0; i < st.keys.size(); ++i) {
        if (i + kAhead < st.keys.size() && st.keys[i + kAhead].is(PropertyValue::Kind::Integer)) {
          ix.prefetch_integer(st.keys[i + kAhead].as_integer());
        }
        st.found.clear();
        if (!st.keys[i].is_null()) IndexScanOperator::lookup_into(ix, query::BinaryOp::Eq, st.keys[i], st.found);
        single = keep(i) && single;
      }
    });
    return single;
  }
  // No index: the label's nodes, compared as the filter compares.
  for (std::size_t i = 0; i < st.keys.size(); ++i) {
    st.found.clear();
    if (!st.keys[i].is_null()) {
      for (NodeId id : store.node_ids_by_label(label_)) {
        if (coerced_eq(store.node_property_value(id, property_), st.keys[i])) st.found.push_back(id);
      }
    }
    single = keep(i) && single;
  }
  return single;
}

namespace {

// An item whose index lookup finds every key IN takes it for: a scalar, and
// an integer only below 2^53 (beyond, IN takes two integers for equal when
// their floats are, which no key lookup reproduces).
bool looked_up_exactly(const PropertyValue& item) {
  constexpr std::int64_t kExact = std::int64_t{1} << 53;
  return !item.is(PropertyValue::Kind::Integer) || (item.as_integer() > -kExact && item.as_integer() < kExact);
}

}  // namespace

void IndexLookupOperator::find_items(const index::PropertyIndex* ix, const PropertyValue& list, State& st,
                                     const GraphStore& store) const {
  const graph::LabelMembers* members = store.nodes_with_label(label_);
  if (members == nullptr || members->empty()) return;
  // No list: the condition above fails on any node; one is enough.
  if (!list.is(PropertyValue::Kind::Array) && !list.is(PropertyValue::Kind::Vector)) {
    st.found.push_back(*members->begin());
    return;
  }
  // The label's nodes whose property IN takes, the set answering what it
  // can and the walk the rest.
  auto scan = [&](const InListSet* items) {
    for (NodeId id : *members) {
      const PropertyValue value = store.node_property_value(id, property_);
      PropView in;
      bool kept;
      if (items != nullptr && items->decide(PropView::of(value), in)) {
        kept = in.is(PropertyValue::Kind::Boolean) && in.b;
      } else {
        const std::optional<PropertyValue> walked = eval_in_list(value, list);
        kept = walked && walked->is(PropertyValue::Kind::Boolean) && walked->as_bool();
      }
      if (kept) st.found.push_back(id);
    }
  };
  if (list.is(PropertyValue::Kind::Vector)) return scan(nullptr);
  // A list of one integer (an id tested per row): looked up as an equality,
  // which finds every key IN takes for it (and the few more the condition
  // above drops) without a set of the items made per row.
  if (const auto& all = list.as_array(); ix != nullptr && all.size() == 1 &&
                                         all.front().is(PropertyValue::Kind::Integer) &&
                                         looked_up_exactly(all.front())) {
    IndexScanOperator::lookup_into(*ix, query::BinaryOp::Eq, all.front(), st.found);
    return;
  }
  const InListSet items(list);
  bool exact = ix != nullptr && items.scalar_items() && items.distinct_items().size() <= members->size();
  for (const PropertyValue* item : items.distinct_items()) exact = exact && looked_up_exactly(*item);
  if (!exact) return scan(&items);
  IndexScanOperator::lookup_into(*ix, query::BinaryOp::In, list, st.found);
}

void IndexLookupOperator::find_range(State& st, const GraphStore& store, std::size_t i) const {
  if (!st.indexed) {
    st.indexed = true;
    if (const auto& registry = store.property_indexes()) st.handle = registry->get_index(label_, property_);
  }
  st.ids.clear();
  st.found.clear();
  const PropertyValue& key = st.keys[i];
  if (comparison_ == query::BinaryOp::In) {
    if (st.handle) {
      st.handle->read([&](const index::PropertyIndex& ix) { find_items(&ix, key, st, store); });
    } else {
      find_items(nullptr, key, st, store);
    }
    for (NodeId id : st.found) {
      if (store.node_exists(id)) st.ids.push_back(id);
    }
    return;
  }
  std::optional<IndexScanOperator::Bound> other;
  if (other_end_) other = IndexScanOperator::Bound{other_end_->first, &st.other_keys[i]};
  if (st.handle) {
    st.handle->read([&](const index::PropertyIndex& ix) {
      IndexScanOperator::lookup_into(ix, comparison_, key, st.found, other);
    });
  } else {
    // No index: the label's nodes, compared as the filter compares.
    for (NodeId id : store.node_ids_by_label(label_)) {
      const PropertyValue value = store.node_property_value(id, property_);
      if (IndexScanOperator::keeps(value, comparison_, key) &&
          (!other || IndexScanOperator::keeps(value, other->op, *other->value))) {
        st.found.push_back(id);
      }
    }
  }
  // Ids whose nodes are gone since they were indexed are skipped.
  for (NodeId id : st.found) {
    if (store.node_exists(id)) st.ids.push_back(id);
  }
}

bool IndexLookupOperator::look_up_chunk(ExecContext& ctx, State& st) const {
  const Schema& names = input_->schema();
  const GraphStore& store = ctx.store;
  const std::size_t rows = st.in.selection().count(st.in.size());
  st.ids.clear();
  st.keys.clear();
  st.other_keys.clear();
  st.looked = 0;
  // A key `e[0]` (a variable's item at a literal position), the way pairs of
  // keys come in bulk loads: a property list's item is read where it lies,
  // without the general evaluator; anything else takes the evaluator.
  const BoundExpr* list_of = nullptr;
  std::int64_t position = 0;
  if (bound_->kind == BoundKind::Index && bound_->args.size() == 2 && bound_->args[0].kind == BoundKind::Variable &&
      bound_->args[1].kind == BoundKind::Literal && bound_->args[1].literal().is(PropertyValue::Kind::Integer)) {
    list_of = &bound_->args[0];
    position = bound_->args[1].literal().as_integer();
  }
  // The rows' keys first, then their lookups together.
  for (; st.looked < rows; ++st.looked) {
    if (auto s = st.ticker.tick(); !s) {
      st.pending = std::move(s.error());
      break;
    }
    const std::size_t row = st.in.selection().row(st.looked);
    const RowRef at(st.in, row, names);
    const PropertyValue* item = nullptr;
    Value scratch;  // holds the list `item` lies in, when the row does not
    if (list_of != nullptr) {
      const Value* list = list_of->bound_in(at, scratch);
      const PropertyValue* items = list ? list->as_property() : nullptr;
      item = items ? property_list_item(*items, position) : nullptr;
    }
    std::optional<PropertyValue> key;
    if (item != nullptr) {
      key = *item;
    } else {
      auto value = key_of(*bound_, at, store);
      if (!value) {
        st.pending = std::move(value.error());
        break;
      }
      key = std::move(*value);
    }
    if (bound_other_) {
      // A range's other end, read after the row's key as the filter reads
      // the conditions; a row counts as looked up only with both.
      auto other = key_of(*bound_other_, at, store);
      if (!other) {
        st.pending = std::move(other.error());
        break;
      }
      st.other_keys.push_back(std::move(*other));
    }
    st.keys.push_back(std::move(*key));
  }
  // A range's nodes are found row by row as the rows are reached.
  if (ranged()) return false;
  st.runs.assign(st.looked + 1, 0);
  return find(st, store);
}

ExecResult<bool> IndexLookupOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  if (auto held = take_held(st.error)) return std::unexpected(std::move(*held));
  if (!bound_) {
    bound_.emplace(compile_expression(expression_, input_->schema(), &ctx.store));
    if (other_end_) bound_other_.emplace(compile_expression(other_end_->second, input_->schema(), &ctx.store));
  }
  const std::size_t width = input_->column_types().size();
  const Slot target = schema().find(var_.view());
  std::size_t n = 0;
  while (n < kChunkCapacity) {
    if (!st.loaded) {
      if (st.pending) return hold_after(n, std::move(*std::exchange(st.pending, std::nullopt)), st.error, out);
      // A new input chunk starts a new output chunk (so its columns may be
      // handed up whole).
      if (n > 0 || st.input_done) break;
      auto more = input_->pull(ctx, *st.input_state, st.in);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) {
        st.input_done = true;
        break;
      }
      const bool single = look_up_chunk(ctx, st);
      st.loaded = true;
      st.position = 0;
      st.next = 0;
      st.row_found = false;
      if (single) {
        // Every row found at most one node: the input's columns go up as
        // they are, with the found node beside each row that has one and
        // the rows without one left out of the selection.
        st.loaded = false;
        if (st.ids.empty()) continue;
        out.reserve(kChunkCapacity);
        st.in.reserve(kChunkCapacity);
        for (std::size_t c = 0; c < width; ++c) {
          if (c != target) out.swap_column(c, st.in, c);
        }
        out.matched.swap(st.in.matched);
        NodeColumn& col = out.column<NodeColumn>(target);
        std::array<std::uint16_t, kChunkCapacity> keep;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < st.looked; ++i) {
          if (st.runs[i + 1] == st.runs[i]) continue;
          const std::size_t row = st.in.selection().row(i);
          col.set(row, st.ids[st.runs[i]]);
          keep[kept++] = static_cast<std::uint16_t>(row);
        }
        out.set_size(st.in.size());
        out.selection().assign(std::span<const std::uint16_t>(keep.data(), kept));
        if (st.pending) st.error = std::exchange(st.pending, std::nullopt);
        return true;
      }
    }
    // Rows that found several nodes: each input row repeated per node.
    while (n < kChunkCapacity && st.position < st.looked) {
      const std::size_t row = st.in.selection().row(st.position);
      if (ranged() && !st.row_found) {
        find_range(st, ctx.store, st.position);
        st.row_found = true;
        st.next = 0;
      }
      const std::size_t begin = ranged() ? 0 : st.runs[st.position];
      const std::size_t end = ranged() ? st.ids.size() : st.runs[st.position + 1];
      if (st.next < begin) st.next = begin;
      if (st.next == end) {
        ++st.position;
        st.row_found = false;
        continue;
      }
      const std::size_t take = std::min(end - st.next, kChunkCapacity - n);
      out.reserve(n + take);
      NodeColumn& col = out.column<NodeColumn>(target);
      for (std::size_t k = 0; k < take; ++k, ++n) {
        for (std::size_t c = 0; c < width; ++c) {
          if (c != target) copy_cell(st.in, c, row, out, c, n);
        }
        col.set(n, st.ids[st.next++]);
        if (st.in.has_matched()) {
          out.matched.resize(n + 1);
          out.matched[n].assign(st.in.matched_of(row).begin(), st.in.matched_of(row).end());
        }
      }
    }
    if (st.position == st.looked) st.loaded = false;
  }
  out.set_size(n);
  return n > 0;
}

OperatorDescription IndexLookupOperator::describe() const {
  std::string details = "var=" + var_text_ + ", " + label_ + "." + property_ + " " + op_text(comparison_) + " " +
                        format_expression(expression_);
  if (other_end_) details += " AND " + op_text(other_end_->first) + " " + format_expression(other_end_->second);
  OperatorDescription d{"IndexLookup", std::move(details), {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor
