#include "query/executor/path/node_path.h"

#include <utility>

namespace tavrisk::executor {

NodePathOperator::NodePathOperator(OperatorPtr input, const std::string& node_var, const std::string& path_var)
    : input_(std::move(input)), node_var_(node_var), path_var_(path_var) {}

struct NodePathOperator::State : UnaryState {
  explicit State(const PhysicalOperator& input) : UnaryState(input) {}
  // The node read (in the input) and the path written, fixed for the run.
  Slot node = kNoSlot;
  Slot path = kNoSlot;
  std::size_t in_width = 0;
  // A row error met after rows of the chunk were written: handed up at the
  // next pull, after those rows.
  std::optional<ExecutionError> error;
};

StatePtr NodePathOperator::make_state() const {
  auto st = std::make_unique<State>(*input_);
  st->node = input_->schema().find(node_var_.view());
  st->path = schema().find(path_var_.view());
  st->in_width = input_->schema().size();
  return st;
}

std::vector<ColumnType> NodePathOperator::output_column_types() const {
  std::vector<ColumnType> types = input_->column_types();
  types.resize(schema().size(), ColumnType::Value);
  types[schema().slot_of(path_var_.view())] = ColumnType::Value;
  return types;
}

ExecResult<bool> NodePathOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  if (auto held = take_held(st.error)) return std::unexpected(std::move(*held));
  auto more = input_->pull(ctx, *st.input_state, st.in);
  if (!more || !*more) return more;
  const std::size_t n = st.in.selection().count(st.in.size());
  out.reserve(n);
  ValueColumn& paths = out.column<ValueColumn>(st.path);
  Value cell;
  std::size_t at = 0;
  for (; at < n; ++at) {
    const std::size_t r = st.in.selection().row(at);
    const Value* node = RowRef(st.in, r, input_->schema()).get(st.node, node_var_, cell);
    std::optional<ExecutionError> error;
    if (node == nullptr) {
      error = ExecutionError::variable_not_found(node_var_.str());
    } else if (!node->is_null() && !node->node_id()) {
      error = ExecutionError::type(node_var_.str() + " is not a node");
    }
    if (error) {
      // The rows before the failing one go up first.
      if (at == 0) return std::unexpected(std::move(*error));
      st.error = std::move(error);
      break;
    }
    repeat_row(st.in, r, st.in_width, out, at, 1);
    const std::optional<NodeId> id = node->node_id();
    paths[at] = id ? Value::path({*id}, {}) : Value::null();
  }
  out.set_size(at);
  return true;
}

OperatorDescription NodePathOperator::describe() const {
  std::string details(path_var_.view());
  details += " = (";
  details += node_var_.view();
  details += ')';
  OperatorDescription d{"NodePath", std::move(details), {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor
