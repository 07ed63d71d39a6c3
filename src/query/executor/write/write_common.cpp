#include "query/executor/write/write_common.h"

#include <absl/container/flat_hash_map.h>

#include <string>

#include "query/executor/eval/binary.h"
#include "query/executor/eval/evaluator.h"

namespace tavrisk::executor {

ExecResult<PropertyValue> create_only_property(std::string_view key, const query::Expression& expr,
                                               const Record& row, const graph::GraphStore& store) {
  auto value = eval_expression(expr, row, store);
  if (!value) {
    if (value.error().kind() != ExecutionError::Kind::VariableNotFound) return std::unexpected(std::move(value.error()));
    std::string text = "CREATE property `";
    text += key;
    text += "` refers to variable `";
    text += value.error().message();
    text += "`, which is not bound here; bind it first with MATCH, WITH or UNWIND";
    return std::unexpected(ExecutionError::runtime(std::move(text)));
  }
  return storable_property(key, std::move(*value));
}

Value created_path(const PathToCreate& spec, const Record& row, const std::vector<EdgeId>& edges) {
  std::vector<NodeId> nodes;
  nodes.reserve(spec.nodes.size());
  for (const std::string& name : spec.nodes) {
    if (std::optional<NodeId> id = node_of(row.get(name))) nodes.push_back(*id);
  }
  std::vector<EdgeId> path_edges;
  path_edges.reserve(spec.edges.size());
  for (std::size_t i : spec.edges) {
    if (i < edges.size()) path_edges.push_back(edges[i]);
  }
  return Value::path(std::move(nodes), std::move(path_edges));
}

void bind_all(Record& row, const Bindings& bindings) {
  row.bindings.reserve(row.bindings.size() + bindings.size());
  if (row.bindings.size() + bindings.size() <= 16) {
    for (const Binding& b : bindings) row.bind(b.name, b.value);
    return;
  }
  absl::flat_hash_map<std::string_view, std::size_t> position;
  position.reserve(row.bindings.size() + bindings.size());
  for (std::size_t i = 0; i < row.bindings.size(); ++i) position.try_emplace(row.bindings[i].name.view(), i);
  for (const Binding& b : bindings) {
    auto [it, fresh] = position.try_emplace(b.name.view(), row.bindings.size());
    if (fresh) {
      row.bindings.push_back(b);
    } else {
      row.bindings[it->second].value = b.value;
    }
  }
}

ExecutionError unstorable_property_error(std::string_view key, const Value& value) {
  std::string text = "property `";
  text += key;
  text += "` must be a scalar or a list or map of scalars, got ";
  value.append_debug(text);
  return ExecutionError::type(std::move(text));
}

ExecResult<PropertyValue> storable_property(std::string_view key, Value value) {
  if (PropertyValue* p = value.as_property()) return std::move(*p);
  if (std::optional<PropertyValue> stored = to_property_value(value)) return std::move(*stored);
  return std::unexpected(unstorable_property_error(key, value));
}

}  // namespace tavrisk::executor
