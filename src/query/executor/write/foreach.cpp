#include "query/executor/write/foreach.h"

#include <utility>

#include "graph/store.h"
#include "query/executor/eval/binary.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/write/merge_pattern.h"
#include "query/executor/write/mutating_access.h"

namespace tavrisk::executor {

namespace {

struct FeedState : OperatorState {};

ExecutionError not_storable(std::string_view key, const Value& value) {
  std::string text = "FOREACH CREATE: property `";
  text += key;
  text += "` evaluated to ";
  value.append_debug(text);
  text += ", which cannot be stored as a property value";
  return ExecutionError::type(std::move(text));
}

}  // namespace

Schema ForeachFeedOperator::output_schema() const {
  Schema names = source_->schema();
  names.bind(variable_);
  return names;
}

std::vector<ColumnType> ForeachFeedOperator::output_column_types() const {
  std::vector<ColumnType> types = source_->column_types();
  types.resize(schema().size(), ColumnType::Value);
  // The loop variable may take the place of a name the row binds.
  types[schema().find(variable_)] = ColumnType::Value;
  return types;
}

StatePtr ForeachFeedOperator::make_state() const { return std::make_unique<FeedState>(); }

ExecResult<bool> ForeachFeedOperator::pull(ExecContext&, OperatorState&, Chunk& out) const {
  out.clear();
  if (item_ == nullptr || item_->element == nullptr) return false;
  const Slot loop = schema().find(variable_);
  const std::size_t width = source_->schema().size();
  out.reserve(1);
  for (std::size_t c = 0; c < width; ++c) {
    if (c == loop) continue;
    copy_cell(*item_->chunk, c, item_->row, out, c, 0);
  }
  put_value(out, loop, 0, *item_->element);
  out.set_size(1);
  // One row per pointing: a second pull without a new item is the end.
  item_ = nullptr;
  return true;
}

ForeachOperator::ForeachOperator(OperatorPtr input, std::string variable, query::Expression list, OperatorPtr body,
                                 const ForeachFeedOperator* feed, std::vector<query::Pattern> creates)
    : input_(std::move(input)),
      variable_(std::move(variable)),
      list_(std::move(list)),
      body_(std::move(body)),
      feed_(feed),
      creates_(std::move(creates)) {}

struct ForeachOperator::State : OperatorState {
  State(const PhysicalOperator& input, const PhysicalOperator& body)
      : input_state(input.make_state()), body_state(body.make_state()), body_out(body.make_chunk()) {}
  StatePtr input_state;
  StatePtr body_state;
  Chunk body_out;
  std::vector<Value> elements;
  bool settled = false;
};

StatePtr ForeachOperator::make_state() const { return std::make_unique<State>(*input_, *body_); }

void ForeachOperator::compile(const GraphStore& store) const {
  if (bound_list_) return;
  bound_list_ = compile_expression(list_, input_->schema(), &store);
  const Schema& body = body_->schema();
  for (const query::Pattern& pattern : creates_) {
    for (const query::PathPattern& path : pattern.paths) {
      auto& exprs = create_exprs_.emplace_back();
      if (!path.start.property_exprs) continue;
      for (const auto& [key, expr] : *path.start.property_exprs) {
        exprs.emplace_back(key, compile_expression(expr, body, &store));
      }
    }
  }
}

ExecResult<void> ForeachOperator::create_nodes(GraphStore& store, std::string_view tenant, const RowRef& row) const {
  std::size_t index = 0;
  for (const query::Pattern& pattern : creates_) {
    for (const query::PathPattern& path : pattern.paths) {
      const auto& exprs = create_exprs_[index++];
      if (!path.segments.empty()) {
        return std::unexpected(ExecutionError::runtime("CREATE of a relationship pattern inside FOREACH is not supported"));
      }
      const NodeId id = store.create_node_with_labels(path.start.labels);
      if (path.start.properties) {
        for (const auto& [key, value] : *path.start.properties) {
          if (auto written = store.set_node_property(tenant, id, key, value); !written) {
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

ExecResult<bool> ForeachOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  compile(ctx.store);
  GraphStore& store = mutable_store(ctx);
  const std::string_view tenant = tenant_of(ctx);
  // The input's rows are this operator's rows: pulled straight into `out`.
  auto more = input_->pull(ctx, *st.input_state, out);
  if (!more) return more;
  if (!*more) {
    // The body's own end: a plain DELETE settles what it set aside.
    if (!st.settled) {
      st.settled = true;
      feed_->point_at(nullptr);
      auto ended = body_->pull(ctx, *st.body_state, st.body_out);
      if (!ended) return std::unexpected(std::move(ended.error()));
    }
    return false;
  }
  const Schema& names = input_->schema();
  const Schema& body_names = body_->schema();
  const std::size_t n = out.selection().count(out.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t r = out.selection().row(i);
    auto list = eval_bound(*bound_list_, RowRef(out, r, names), store);
    if (!list) return std::unexpected(std::move(list.error()));
    st.elements.clear();
    if (Value::List* items = list->as_list()) {
      st.elements = std::move(*items);
    } else if (const PropertyValue* p = list->as_property()) {
      if (std::optional<PropertyValue::Array> items = p->as_list_items()) {
        st.elements.reserve(items->size());
        for (PropertyValue& item : *items) st.elements.emplace_back(std::move(item));
      }
    }
    for (const Value& element : st.elements) {
      const ForeachFeedOperator::Item item{&out, r, &element};
      feed_->point_at(&item);
      auto ran = body_->pull(ctx, *st.body_state, st.body_out);
      feed_->point_at(nullptr);
      if (!ran) return std::unexpected(std::move(ran.error()));
      if (!*ran) return std::unexpected(ExecutionError::runtime("FOREACH lost the row of an element"));
      if (creates_.empty()) continue;
      const RowRef row(st.body_out, st.body_out.selection().row(0), body_names);
      if (auto created = create_nodes(store, tenant, row); !created) return std::unexpected(std::move(created.error()));
    }
  }
  return true;
}

}  // namespace tavrisk::executor
