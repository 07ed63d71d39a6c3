/*
 * Turns each selected input row into one output row per node found through that row's list value.
 * The state keeps a position at three levels (the input chunk, the selected row in it, the next
 * node of that row), so pull can stop when the output chunk is full and resume at the same node.
 * find fills the node buffer once per row, and pull then copies the row's cells beside each node.
 * An error goes through hold_after with the count of rows already made, and a held one is returned
 * before other work.
 */
#include "query/executor/scan/node_list_lookup.h"

#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "graph/store.h"
#include "query/executor/eval/expression_text.h"
#include "query/executor/filter/filter_eval.h"
#include "query/executor/operator/any_label.h"
#include "query/executor/operator/deadline.h"

namespace tavrisk::executor {

using graph::PropertyValue;
using K = graph::PropertyKind;

NodeListLookupOperator::NodeListLookupOperator(OperatorPtr input, std::string var, std::vector<graph::Label> labels,
                                               query::Expression expression, Items items)
    : input_(std::move(input)),
      var_text_(std::move(var)),
      var_(var_text_),
      labels_(std::move(labels)),
      expression_(std::move(expression)),
      items_(items) {}

std::vector<ColumnType> NodeListLookupOperator::output_column_types() const {
  std::vector<ColumnType> types = input_->column_types();
  // The input's types come first and the resize fills whatever slots the schema adds with Value.
  // The variable's slot is looked up by name, so its type is set wherever it lies.
  types.resize(schema().size(), ColumnType::Value);
  types[schema().slot_of(var_.view())] = ColumnType::NodeId;
  return types;
}

struct NodeListLookupOperator::State : UnaryState {
  using UnaryState::UnaryState;
  bool loaded = false;      // `in` holds a chunk not yet gone through
  std::size_t rows = 0;     // its selected rows
  std::size_t position = 0;  // the selected row looked up now (its index in the selection)
  bool row_found = false;   // `found` holds that row's nodes
  std::vector<NodeId> found;
  std::size_t next = 0;  // the node of `found` handed out next
  absl::flat_hash_set<std::uint64_t> seen;  // one row's identifiers so far
  std::optional<ExecutionError> error;      // held for the next pull
  // Input rows that find nothing hand nothing up.
  DeadlineTicker ticker;
};

StatePtr NodeListLookupOperator::make_state() const { return std::make_unique<State>(*input_); }

// With Items::Ids, the list [3, 3.0, 2.5, -1] leaves only 3 in `found`, provided node 3 is live
// and carries one of the labels: 3.0 repeats it, 2.5 has a fraction and -1 is negative.
void NodeListLookupOperator::find(const Value& list, State& st, const GraphStore& store) const {
  st.found.clear();
  st.seen.clear();
  auto add = [&](std::uint64_t id) {
    // The identifier is recorded before the store is asked, so a repeated one costs no second node
    // lookup even when the first found nothing.
    if (!st.seen.insert(id).second) return;
    const graph::Node* node = store.get_node(NodeId(id));
    if (node != nullptr && carries_any_label(node->labels, labels_)) st.found.emplace_back(id);
  };
  // A node's identifier equals a number of its value: an integer, or a
  // float without a fraction (identifiers stay far below 2^53).
  constexpr double kLargest = 9007199254740992.0;  // 2^53
  auto number = [&](const PropertyValue& v) {
    // The sign is tested before the cast because -1 would wrap to a huge unsigned identifier. NaN
    // fails the float comparisons, and the upper bound keeps the float cast in range.
    if (v.is(K::Integer) && v.as_integer() >= 0) {
      add(static_cast<std::uint64_t>(v.as_integer()));
    } else if (v.is(K::Float) && v.as_float() >= 0 && v.as_float() < kLargest && std::floor(v.as_float()) == v.as_float()) {
      add(static_cast<std::uint64_t>(v.as_float()));
    }
  };
  // A list comes either as runtime values or as a stored array or vector. Each list branch returns
  // even when it found nothing, so an empty list yields no row and only a value that is no list
  // reaches the fallback at the end.
  const Value::List* runtime = list.as_list();
  const PropertyValue* property = list.as_property();
  if (items_ == Items::Nodes) {
    if (runtime != nullptr) {
      for (const Value& item : *runtime) {
        if (const std::optional<NodeId> id = item.node_id()) add(id->value);
      }
      return;
    }
    // A list of property values holds no node.
    if (property != nullptr && (property->is(K::Array) || property->is(K::Vector))) return;
  } else {
    if (runtime != nullptr) {
      for (const Value& item : *runtime) {
        if (const PropertyValue* p = item.as_property()) number(*p);
      }
      return;
    }
    if (property != nullptr && property->is(K::Array)) {
      for (const PropertyValue& item : property->as_array()) number(item);
      return;
    }
    if (property != nullptr && property->is(K::Vector)) {
      for (float f : property->as_vector()) number(PropertyValue::floating(f));
      return;
    }
  }
  // No list: one node the condition can fail on, if the labels have any.
  if (labels_.empty()) {
    // The count is checked first because the loop below has no bound of its own: it ends only at a
    // live node.
    if (store.node_count() == 0) return;
    for (std::uint64_t id = 0;; ++id) {
      if (store.node_exists(NodeId(id))) {
        st.found.emplace_back(id);
        return;
      }
    }
  }
  // One live member of any label is enough. If no label has one, `found` stays empty and the row
  // yields nothing.
  for (const graph::Label& label : labels_) {
    const graph::LabelMembers* members = store.nodes_with_label(label);
    if (members == nullptr) continue;
    for (NodeId id : *members) {
      if (store.node_exists(id)) {
        st.found.push_back(id);
        return;
      }
    }
  }
}

ExecResult<bool> NodeListLookupOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  if (auto held = take_held(st.error)) return std::unexpected(std::move(*held));
  if (!bound_) bound_.emplace(compile_expression(expression_, input_->schema(), &ctx.store));
  const Schema& names = input_->schema();
  const std::size_t width = input_->column_types().size();
  const Slot target = schema().find(var_.view());
  std::size_t n = 0;
  while (n < kChunkCapacity) {
    if (!st.loaded) {
      // A new input chunk starts a new output chunk (the rows' used
      // relationships are kept per chunk).
      if (st.input_done || n > 0) break;
      auto more = input_->pull(ctx, *st.input_state, st.in);
      if (!more) return hold_after(n, std::move(more.error()), st.error, out);
      if (!*more) {
        st.input_done = true;
        break;
      }
      st.loaded = true;
      st.rows = st.in.selection().count(st.in.size());
      st.position = 0;
      st.row_found = false;
    }
    // This also drops a chunk whose selection is empty, before any row of it is read.
    if (st.position == st.rows) {
      st.loaded = false;
      continue;
    }
    // `position` counts selected rows; the selection maps it to the row's place in the chunk.
    const std::size_t row = st.in.selection().row(st.position);
    if (!st.row_found) {
      if (auto s = st.ticker.tick(); !s) return hold_after(n, std::move(s.error()), st.error, out);
      auto value = filter_eval::evaluate_expression(*bound_, RowRef(st.in, row, names), ctx.store);
      if (!value) return hold_after(n, std::move(value.error()), st.error, out);
      find(*value, st, ctx.store);
      st.next = 0;
      st.row_found = true;
    }
    // With 5 nodes left and room for 3, three rows are written and `next` advances by 3. The row
    // stays current, so the next pull hands out the other two without evaluating the expression
    // again.
    const std::size_t take = std::min(st.found.size() - st.next, kChunkCapacity - n);
    if (take > 0) {
      out.reserve(n + take);
      NodeColumn& col = out.column<NodeColumn>(target);
      for (std::size_t k = 0; k < take; ++k, ++n) {
        for (std::size_t c = 0; c < width; ++c) {
          // The target column is left out because it takes the found node.
          if (c != target) copy_cell(st.in, c, row, out, c, n);
        }
        col.set(n, st.found[st.next++]);
        // Every output row gets its own copy of the input row's matched entries.
        if (st.in.has_matched()) {
          out.matched.resize(n + 1);
          out.matched[n].assign(st.in.matched_of(row).begin(), st.in.matched_of(row).end());
        }
      }
    }
    // A row that found nothing passes here too (0 == 0), which moves the loop on.
    if (st.next == st.found.size()) {
      ++st.position;
      st.row_found = false;
    }
  }
  out.set_size(n);
  // The loop leaves with n at 0 only once the input has ended, so false means no more rows.
  return n > 0;
}

OperatorDescription NodeListLookupOperator::describe() const {
  std::string details = "var=" + var_text_;
  if (!labels_.empty()) {
    details += ", labels=[";
    for (std::size_t i = 0; i < labels_.size(); ++i) {
      if (i > 0) details += ", ";
      graph::append_quoted(details, labels_[i]);
    }
    details += ']';
  }
  details += items_ == Items::Ids ? ", id(" + var_text_ + ") IN " : ", " + var_text_ + " IN ";
  details += format_expression(expression_);
  OperatorDescription d{"NodeListLookup", std::move(details), {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor
