#include "query/executor/write/write_common.h"

#include <absl/container/flat_hash_map.h>

#include "query/executor/eval/evaluator.h"

namespace tavrisk::executor {

ExecResult<PropertyValue> create_only_property(std::string_view key, const query::Expression& expr,
                                               const Record& row, const graph::GraphStore& store) {
  auto value = eval_expression(expr, row, store);
  PropertyValue* p = value ? value->as_property() : nullptr;
  if (p == nullptr || p->is_null()) {
    std::string text = "CREATE property `";
    text += key;
    text += "` refers to a variable that is not bound here; bind it first with MATCH, WITH or UNWIND";
    return std::unexpected(ExecutionError::runtime(std::move(text)));
  }
  return std::move(*p);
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

ExecutionError not_a_scalar_error(std::string_view key, const Value& value) {
  std::string text = "property `";
  text += key;
  text += "` must be a scalar, got ";
  value.append_debug(text);
  return ExecutionError::type(std::move(text));
}

ExecResult<PropertyValue> storable_property(std::string_view key, Value value) {
  if (PropertyValue* p = value.as_property()) return std::move(*p);
  if (value.is(Value::Kind::Null)) return PropertyValue::null();
  return std::unexpected(not_a_scalar_error(key, value));
}

}  // namespace tavrisk::executor
