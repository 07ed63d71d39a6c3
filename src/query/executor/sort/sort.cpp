#include "query/executor/sort/sort.h"

#include <algorithm>
#include <numeric>

#include "graph/model/property_column.h"
#include "graph/store.h"
#include "query/executor/eval/binary.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/eval/expression_text.h"
#include "query/executor/eval/property_read.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/operator/memory.h"
#include "query/executor/operator/timed_sort.h"

namespace tavrisk::executor {

using graph::PropertyValue;

namespace {

// Whether the key is a property of a node held in an id column: read for the
// whole chunk by one column read.
bool reads_node_column(const BoundExpr& expr, const Chunk& in) {
  return expr.kind == BoundKind::Property && expr.slot < in.column_count() && in.type(expr.slot) == ColumnType::NodeId;
}

}  // namespace

// The kept rows live in a compact store of chunks shaped like the input's,
// kChunkCapacity rows each; a row's place there is its slot. Slot s's keys
// are keys[s * width, (s + 1) * width) and seq[s] is its input position,
// the last tie-breaker, which makes the order total and the sort stable.
struct SortOperator::State : UnaryState {
  using UnaryState::UnaryState;

  bool executed = false;
  std::vector<Chunk> blocks;
  std::size_t kept = 0;  // slots in use without a limit
  std::vector<PropertyValue> keys;
  std::vector<std::uint64_t> seq;
  // Under a limit: the slots of the best rows so far, the worst on top.
  // Once executed: the slots in output order.
  std::vector<std::size_t> order;
  std::size_t position = 0;  // next index into order to hand out
  DeadlineTicker ticker;

  // Per input chunk: the keys of its selected rows, row-major, and the
  // scratch of column reads.
  std::vector<PropertyValue> chunk_keys;
  std::vector<graph::NodeId> ids;
  std::vector<std::size_t> id_rows;
  graph::PropertyColumn column;

  void clear() {
    kept = 0;
    keys.clear();
    seq.clear();
    order.clear();
    position = 0;
    for (Chunk& b : blocks) b.clear();
  }

  // Copies row `row` of `from` (an input chunk) into slot `slot`.
  void store_row(const PhysicalOperator& input, std::size_t slot, const Chunk& from, std::size_t row) {
    const std::size_t block = slot / kChunkCapacity;
    const std::size_t at = slot % kChunkCapacity;
    while (blocks.size() <= block) blocks.push_back(input.make_chunk());
    Chunk& b = blocks[block];
    b.reserve(at + 1);
    for (std::size_t c = 0; c < b.column_count(); ++c) copy_cell(from, c, row, b, c, at);
    if (b.size() <= at) b.set_size(at + 1);
    if (at < b.matched.size()) b.matched[at].clear();
    if (from.has_matched()) {
      if (b.matched.size() <= at) b.matched.resize(at + 1);
      const auto used = from.matched_of(row);
      b.matched[at].assign(used.begin(), used.end());
    }
  }
};

SortOperator::SortOperator(OperatorPtr input, std::vector<std::pair<query::Expression, bool>> sort_items)
    : input_(std::move(input)), sort_items_(std::move(sort_items)) {
  ascending_.reserve(sort_items_.size());
  for (const auto& item : sort_items_) ascending_.push_back(item.second);
}

ExecResult<PropertyValue> SortOperator::key_value(const query::Expression& expr, const Record& record,
                                                  const GraphStore& store) {
  return key_value(compile_expression(expr, Schema{}, &store), record, store);
}

ExecResult<PropertyValue> SortOperator::key_value(const BoundExpr& expr, const RowRef& row, const GraphStore& store) {
  auto v = eval_bound(expr, row, store);
  if (!v) return std::unexpected(std::move(v.error()));
  if (PropertyValue* p = v->as_property()) return std::move(*p);
  if (std::optional<PropertyValue> p = to_property_value(*v)) return std::move(*p);
  return PropertyValue::null();
}

bool SortOperator::before(const PropertyValue* a, std::uint64_t sa, const PropertyValue* b, std::uint64_t sb) const {
  for (std::size_t j = 0; j < ascending_.size(); ++j) {
    const std::weak_ordering o = graph::cypher_order(a[j], b[j]);
    if (o != 0) return ascending_[j] ? o < 0 : o > 0;
  }
  return sa < sb;
}

std::expected<void, ExecutionError> SortOperator::chunk_keys(const GraphStore& store, State& st) const {
  const Chunk& in = st.in;
  const Schema& names = input_->schema();
  const std::size_t width = keys_.size();
  const std::size_t n = in.selection().count(in.size());
  st.chunk_keys.resize(n * width);
  // Properties of nodes in id columns first: one column read per chunk,
  // which cannot fail.
  bool general = false;
  for (std::size_t j = 0; j < width; ++j) {
    const BoundExpr& expr = keys_[j];
    if (!reads_node_column(expr, in)) {
      general = true;
      continue;
    }
    const NodeColumn& nodes = in.column<NodeColumn>(expr.slot);
    st.ids.clear();
    st.id_rows.clear();
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t r = in.selection().row(i);
      if (nodes.valid(r)) {
        st.ids.push_back(nodes[r]);
        st.id_rows.push_back(i);
      } else {
        st.chunk_keys[i * width + j] = PropertyValue::null();
      }
    }
    store.read_node_property(expr.key.text(), st.ids, st.column);
    for (std::size_t t = 0; t < st.ids.size(); ++t) st.chunk_keys[st.id_rows[t] * width + j] = st.column.get(t);
  }
  if (!general) return {};
  // The others row by row, in item order, so the first failure met is the
  // one a row-at-a-time reading meets.
  for (std::size_t i = 0; i < n; ++i) {
    const RowRef row(in, in.selection().row(i), names);
    for (std::size_t j = 0; j < width; ++j) {
      const BoundExpr& expr = keys_[j];
      if (reads_node_column(expr, in)) continue;
      PropertyValue& key = st.chunk_keys[i * width + j];
      // A plain property access is read straight into the key.
      if (expr.kind == BoundKind::Property) {
        Value cell;
        const Value* bound = expr.bound_in(row, cell);
        if (bound == nullptr) return std::unexpected(ExecutionError::variable_not_found(expr.name.str()));
        if (!bound->is(Value::Kind::Map)) {
          PropView view;
          std::optional<PropertyValue> scratch;
          resolve_property_into(*bound, expr.key, store, view, scratch);
          key = scratch && view.full == &*scratch ? std::move(*scratch) : view.materialize();
          continue;
        }
      }
      auto v = key_value(expr, row, store);
      if (!v) return std::unexpected(std::move(v.error()));
      key = std::move(*v);
    }
  }
  return {};
}

void SortOperator::drop_hopeless(const GraphStore& store, State& st) const {
  const BoundExpr& first = keys_.front();
  Chunk& in = st.in;
  if (!reads_node_column(first, in)) return;
  const PropertyValue& bar = st.keys[st.order.front() * keys_.size()];
  if (!bar.is(graph::PropertyKind::Integer)) return;
  const NodeColumn& nodes = in.column<NodeColumn>(first.slot);
  st.ids.clear();
  const std::size_t n = in.selection().count(in.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t r = in.selection().row(i);
    if (!nodes.valid(r)) return;
    st.ids.push_back(nodes[r]);
  }
  store.read_node_property(first.key.text(), st.ids, st.column);
  if (st.column.kind() != graph::PropertyColumn::Kind::Integer) return;
  const std::int64_t worst = bar.as_integer();
  const auto values = st.column.integers();
  const bool ascending = ascending_.front();
  // A missing value sorts after every integer ascending (dropped) and
  // before them descending (kept); an equal value may still win on a later
  // key, so it stays.
  std::size_t i = 0;
  in.selection().refine(in.size(), [&](std::size_t) {
    const std::size_t t = i++;
    if (!st.column.valid(t)) return !ascending;
    return ascending ? values[t] <= worst : values[t] >= worst;
  });
}

std::expected<void, ExecutionError> SortOperator::execute_all(ExecContext& ctx, State& st) const {
  const std::size_t width = keys_.size();
  const std::optional<std::size_t> k = limit_;
  auto slot_before = [&](std::size_t x, std::size_t y) {
    return before(&st.keys[x * width], st.seq[x], &st.keys[y * width], st.seq[y]);
  };
  auto keep = [&](std::size_t slot, std::size_t row, PropertyValue* key, std::uint64_t s) {
    if (st.seq.size() <= slot) {
      st.seq.resize(slot + 1);
      st.keys.resize((slot + 1) * width);
    }
    st.store_row(*input_, slot, st.in, row);
    std::move(key, key + width, st.keys.begin() + static_cast<std::ptrdiff_t>(slot * width));
    st.seq[slot] = s;
  };

  std::uint64_t seq = 0;
  while (true) {
    auto more = input_->pull(ctx, *st.input_state, st.in);
    if (!more) {
      st.clear();
      return std::unexpected(std::move(more.error()));
    }
    if (!*more) break;
    if (auto s = st.ticker.tick(st.in.selection().count(st.in.size())); !s) {
      st.clear();
      return std::unexpected(std::move(s.error()));
    }
    if (k && *k > 0 && st.order.size() == *k) drop_hopeless(ctx.store, st);
    const std::size_t n = st.in.selection().count(st.in.size());
    if (n == 0) continue;
    if (!k) {
      // Every row is kept: its cells and its keys.
      const std::size_t bytes = n * (st.in.column_count() * sizeof(Value) + width * sizeof(PropertyValue));
      if (auto s = charge_memory(bytes); !s) {
        st.clear();
        return s;
      }
    }
    if (auto s = chunk_keys(ctx.store, st); !s) {
      st.clear();
      return s;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t s = seq++;
      PropertyValue* key = &st.chunk_keys[i * width];
      const std::size_t row = st.in.selection().row(i);
      if (!k) {
        keep(st.kept++, row, key, s);
        continue;
      }
      if (*k == 0) continue;
      if (st.order.size() < *k) {
        const auto slot = static_cast<std::size_t>(st.order.size());
        keep(slot, row, key, s);
        st.order.push_back(slot);
        std::push_heap(st.order.begin(), st.order.end(), slot_before);
        continue;
      }
      // Full: a row enters only if it sorts before the worst kept, whose
      // slot it takes.
      const std::size_t worst = st.order.front();
      if (!before(key, s, &st.keys[worst * width], st.seq[worst])) continue;
      std::pop_heap(st.order.begin(), st.order.end(), slot_before);
      keep(worst, row, key, s);
      st.order.back() = worst;
      std::push_heap(st.order.begin(), st.order.end(), slot_before);
    }
  }
  if (!k) {
    st.order.resize(st.kept);
    std::iota(st.order.begin(), st.order.end(), std::size_t{0});
  }
  auto sorted = order_in_time(slot_before, [&](auto& less) { std::sort(st.order.begin(), st.order.end(), less); });
  if (!sorted) {
    st.clear();
    return sorted;
  }
  st.position = 0;
  st.executed = true;
  return {};
}

StatePtr SortOperator::make_state() const { return std::make_unique<State>(*input_); }

ExecResult<bool> SortOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  if (keys_.empty() && !sort_items_.empty()) {
    keys_.reserve(sort_items_.size());
    for (const auto& item : sort_items_) keys_.push_back(compile_expression(item.first, input_->schema(), &ctx.store));
  }
  if (!st.executed) {
    if (auto s = execute_all(ctx, st); !s) return std::unexpected(std::move(s.error()));
  }
  const std::size_t n = std::min(kChunkCapacity, st.order.size() - st.position);
  if (n == 0) return false;
  out.reserve(n);
  const std::size_t width = out.column_count();
  for (std::size_t o = 0; o < n; ++o) {
    const std::size_t slot = st.order[st.position++];
    Chunk& b = st.blocks[slot / kChunkCapacity];
    const std::size_t at = slot % kChunkCapacity;
    for (std::size_t c = 0; c < width; ++c) {
      // Each kept row is handed out once, so its values move.
      if (b.type(c) == ColumnType::Value) {
        out.column<ValueColumn>(c)[o] = std::move(b.column<ValueColumn>(c)[at]);
      } else {
        copy_cell(b, c, at, out, c, o);
      }
    }
    if (at < b.matched.size() && !b.matched[at].empty()) {
      out.matched.resize(o + 1);
      out.matched[o] = std::move(b.matched[at]);
    }
  }
  out.set_size(n);
  return true;
}

bool SortOperator::try_push_limit(std::size_t limit) {
  limit_ = limit_ ? std::min(*limit_, limit) : limit;
  return true;
}

OperatorDescription SortOperator::describe() const {
  std::string details;
  for (std::size_t i = 0; i < sort_items_.size(); ++i) {
    if (i > 0) details += ", ";
    details += format_expression(sort_items_[i].first);
    details += sort_items_[i].second ? " ASC" : " DESC";
  }
  OperatorDescription d{"Sort", std::move(details), {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor
