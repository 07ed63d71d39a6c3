#include "query/executor/path/node_path.h"

#include <utility>

namespace tavrisk::executor {

NodePathOperator::NodePathOperator(OperatorPtr input, const std::string& node_var, const std::string& path_var)
    : input_(std::move(input)), node_var_(node_var), path_var_(path_var) {}

RecordResult NodePathOperator::next(const GraphStore& store) {
  RecordResult in = input_->next(store);
  if (!in || !*in) return in;
  Record& row = **in;
  const Value* node = row.get(node_var_.view());
  if (node == nullptr) return std::unexpected(ExecutionError::variable_not_found(node_var_.str()));
  if (std::optional<NodeId> id = node->node_id()) {
    row.bind(path_var_, Value::path({*id}, {}));
  } else if (node->is_null()) {
    row.bind(path_var_, Value::null());
  } else {
    return std::unexpected(ExecutionError::type(node_var_.str() + " is not a node"));
  }
  return in;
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
