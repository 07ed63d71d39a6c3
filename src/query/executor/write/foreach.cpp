/*
 * Runs the body's updates once for each list element of each input row. pull() fetches a chunk of
 * input straight into the output, evaluates the list on each selected row, copies that row into
 * row 0 of a separate body chunk, and then, element by element, overwrites the loop variable's
 * cell and calls update(). The updates therefore read the body chunk and leave the output's cells
 * alone. prepare() fixes the layout of the body row and has to precede both the building of the
 * state and the compiling of the updates.
 */
#include "query/executor/write/foreach.h"

#include <utility>

#include "graph/store.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/write/merge_pattern.h"
#include "query/executor/write/write_common.h"

namespace tavrisk::executor {

namespace {

ExecutionError not_storable(std::string_view key, const Value& value) {
  std::string text = "FOREACH CREATE: property `";
  text += key;
  text += "` evaluated to ";
  value.append_debug(text);
  text += ", which cannot be stored as a property value";
  return ExecutionError::type(std::move(text));
}

}  // namespace

ForeachOperator::ForeachOperator(OperatorPtr input, std::string variable, query::Expression list, SetItems set_items,
                                 RemoveItems remove_items, std::vector<DeleteItems> deletes,
                                 std::vector<query::Pattern> creates)
    : input_(std::move(input)),
      variable_(std::move(variable)),
      list_(std::move(list)),
      set_items_(std::move(set_items)),
      remove_items_(std::move(remove_items)),
      deletes_(std::move(deletes)),
      creates_(std::move(creates)) {}

struct ForeachOperator::State : OperatorState {
  State(const PhysicalOperator& input, const std::vector<ColumnType>& body_types, std::size_t deletes)
      : input_state(input.make_state()), body(body_types), delete_scratch(deletes) {}
  StatePtr input_state;
  // The row the updates read: the input row and the element.
  Chunk body;
  // Refilled for each input row, so the buffer is kept between rows.
  std::vector<Value> elements;
  std::vector<PropertyValue> values;
  // One per DELETE clause, matched to deletes_ by index, because each clause settles its own
  // set-aside nodes.
  std::vector<DeleteScratch> delete_scratch;
  bool settled = false;
};

void ForeachOperator::prepare() const {
  if (prepared_) return;
  prepared_ = true;
  body_schema_ = input_->schema();
  loop_slot_ = body_schema_.bind(variable_);
  body_types_ = input_->column_types();
  // Adds a type for the loop variable when binding it added a column: an input of two columns then
  // has three types, the third being Value.
  body_types_.resize(body_schema_.size(), ColumnType::Value);
  // The element may take the place of a name the row binds.
  body_types_[loop_slot_] = ColumnType::Value;
}

StatePtr ForeachOperator::make_state() const {
  // The state's body chunk is built from body_types_, and this can run before the first pull
  // compiles anything.
  prepare();
  return std::make_unique<State>(*input_, body_types_, deletes_.size());
}

void ForeachOperator::compile(const GraphStore& store) const {
  // The compiled list doubles as the flag that compiling has been done.
  if (bound_list_) return;
  prepare();
  // The list is compiled against the input's names, not the body's, because the loop variable is
  // not bound yet while its own list is evaluated. In FOREACH (x IN x | ...) the second x is the
  // input's column.
  bound_list_ = compile_expression(list_, input_->schema(), &store);
  set_items_.compile(body_schema_, &store);
  remove_items_.compile(body_schema_);
  for (DeleteItems& del : deletes_) del.compile(body_schema_, &store);
  for (const query::Pattern& pattern : creates_) {
    for (const query::PathPattern& path : pattern.paths) {
      // A path gets an entry even when it has no property expressions, because create_nodes()
      // walks the paths in the same order and finds the expressions by a running index.
      auto& exprs = create_exprs_.emplace_back();
      if (!path.start.property_exprs) continue;
      for (const auto& [key, expr] : *path.start.property_exprs) {
        exprs.emplace_back(key, compile_expression(expr, body_schema_, &store));
      }
    }
  }
}

ExecResult<void> ForeachOperator::create_nodes(GraphStore& store, std::string_view tenant, const RowRef& row) const {
  std::size_t index = 0;
  for (const query::Pattern& pattern : creates_) {
    for (const query::PathPattern& path : pattern.paths) {
      const auto& exprs = create_exprs_[index++];
      // Checked as the body runs, so a statement whose lists give no elements does not meet this
      // error.
      if (!path.segments.empty()) {
        return std::unexpected(ExecutionError::runtime("CREATE of a relationship pattern inside FOREACH is not supported"));
      }
      // Comes before the node is made, so a stop here leaves no half-built node for this path.
      if (auto in_time = tick_created_labels(path.start.labels.size()); !in_time) return in_time;
      const NodeId id = store.create_node_with_labels(path.start.labels);
      if (path.start.properties) {
        for (const auto& [key, value] : *path.start.properties) {
          if (auto written = store.set_node_property(tenant, id, key.str(), value); !written) {
            return std::unexpected(ExecutionError::graph(written.error()));
          }
        }
      }
      for (const auto& [key, expr] : exprs) {
        auto value = eval_bound(expr, row, store);
        if (!value) return std::unexpected(std::move(value.error()));
        std::optional<PropertyValue> stored = property_or_null(std::move(*value));
        if (!stored) return std::unexpected(not_storable(key, *value));
        if (auto written = store.set_node_property(tenant, id, std::string(key), std::move(*stored)); !written) {
          return std::unexpected(ExecutionError::graph(written.error()));
        }
      }
    }
  }
  return {};
}

ExecResult<void> ForeachOperator::update(GraphStore& store, std::string_view tenant, State& st) const {
  // The body chunk holds one row at a time, so the updates of an element all read row 0, under the
  // body's schema, which includes the loop variable.
  const RowRef row(st.body, 0, body_schema_);
  if (!set_items_.empty()) {
    if (auto set = set_items_.apply(store, tenant, row, st.values); !set) return set;
  }
  if (auto removed = remove_items_.apply(store, tenant, row); !removed) return removed;
  for (std::size_t d = 0; d < deletes_.size(); ++d) {
    if (auto deleted = deletes_[d].apply(store, tenant, row, st.delete_scratch[d]); !deleted) return deleted;
  }
  return create_nodes(store, tenant, row);
}

ExecResult<bool> ForeachOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  if (!ctx.can_write()) {
    return std::unexpected(mutable_access_error("FOREACH writes and cannot run in a read-only statement"));
  }
  compile(ctx.store);
  GraphStore& store = *ctx.mutable_store;
  const std::string_view tenant = ctx.tenant;
  // The input's rows are this operator's rows: pulled straight into `out`.
  auto more = input_->pull(ctx, *st.input_state, out);
  if (!more) return more;
  if (!*more) {
    // The input's end: a plain DELETE deletes what it set aside.
    if (!st.settled) {
      // Set before the loop, so a pull repeated after the end, or after a failed settle, does not
      // settle again.
      st.settled = true;
      for (std::size_t d = 0; d < deletes_.size(); ++d) {
        if (auto settled = deletes_[d].settle(store, tenant, st.delete_scratch[d]); !settled) {
          return std::unexpected(std::move(settled.error()));
        }
      }
    }
    return false;
  }
  const Schema& names = input_->schema();
  const std::size_t width = names.size();
  // Counts the selected rows, not the rows the chunk stores. With rows 2 and 5 selected, n is 2
  // and r below takes the values 2 and 5.
  const std::size_t n = out.selection().count(out.size());
  st.body.clear();
  st.body.reserve(1);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t r = out.selection().row(i);
    auto list = eval_bound(*bound_list_, RowRef(out, r, names), store);
    if (!list) return std::unexpected(std::move(list.error()));
    st.elements.clear();
    // A list comes in two forms, one built at run time and one held as a property value, and both
    // are unpacked into elements. Anything else, null included, leaves elements empty, and the row
    // is passed over.
    if (list->is(Value::Kind::List)) {
      st.elements = list->take_list();
    } else if (const PropertyValue* p = list->as_property()) {
      if (std::optional<PropertyValue::Array> items = p->as_list_items()) {
        st.elements.reserve(items->size());
        for (PropertyValue& item : *items) st.elements.emplace_back(std::move(item));
      }
    }
    if (st.elements.empty()) continue;
    // The input's cells are copied once per row, however many elements follow: a row with three
    // elements has its cells copied once and the loop cell written three times. If the variable
    // reuses an input column's name, that column is left out, as the element takes its place.
    for (std::size_t c = 0; c < width; ++c) {
      if (c != loop_slot_) copy_cell(out, c, r, st.body, c, 0);
    }
    for (Value& element : st.elements) {
      put_value(st.body, loop_slot_, 0, std::move(element));
      st.body.set_size(1);
      if (auto updated = update(store, tenant, st); !updated) return std::unexpected(std::move(updated.error()));
    }
  }
  return true;
}

}  // namespace tavrisk::executor
