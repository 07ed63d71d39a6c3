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
  // Input chunks whose rows all go are passed over.
  while (true) {
    auto more = input_->pull(ctx, *st.input_state, st.in);
    if (!more || !*more) return more;
    const std::size_t n = st.in.selection().count(st.in.size());
    out.reserve(n);
    ValueColumn& paths = out.column<ValueColumn>(st.path);
    Value cell;
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t r = st.in.selection().row(i);
      const Value* node = RowRef(st.in, r, input_->schema()).get(st.node, node_var_, cell);
      if (node == nullptr) {
        // The rows before the failing one go up first.
        if (at == 0) return std::unexpected(ExecutionError::variable_not_found(node_var_.str()));
        st.error = ExecutionError::variable_not_found(node_var_.str());
        break;
      }
      // A name bound to null (an optional match found nothing) or to a value
      // that is not a node matches no node: the row goes.
      const std::optional<NodeId> id = node->node_id();
      if (!id) continue;
      repeat_row(st.in, r, st.in_width, out, at, 1);
      paths[at] = Value::path({*id}, {});
      ++at;
    }
    out.set_size(at);
    if (at > 0 || st.error) return true;
  }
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
