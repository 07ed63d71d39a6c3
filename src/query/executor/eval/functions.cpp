#include "query/executor/eval/functions.h"

#include <string>

namespace tavrisk::executor {

namespace {

std::string ascii_lower(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

ExecResult<Value> eval_function(std::string_view name, std::span<const Value> args, const graph::GraphStore*) {
  const std::string lower = ascii_lower(name);
  if (lower != "coalesce" && lower != "exists") {
    for (const Value& arg : args) {
      if (arg.is_null()) return Value::null();
    }
  }
  // The catalogue of functions is dispatched here by lower-cased name.
  return std::unexpected(ExecutionError::runtime("Unknown function: " + std::string(name)));
}

ExecResult<std::int64_t> extract_int(const Value& value) {
  const PropertyValue* p = value.as_property();
  if (p && p->is(graph::PropertyKind::Integer)) return p->as_integer();
  return std::unexpected(ExecutionError::type("Expected integer argument"));
}

ExecResult<double> extract_float(const Value& value) {
  const PropertyValue* p = value.as_property();
  if (p && p->is(graph::PropertyKind::Integer)) return static_cast<double>(p->as_integer());
  if (p && p->is(graph::PropertyKind::Float)) return p->as_float();
  return std::unexpected(ExecutionError::type("Expected numeric argument"));
}

ExecResult<std::string> extract_string(const Value& value) {
  const PropertyValue* p = value.as_property();
  if (p && p->is(graph::PropertyKind::String)) return std::string(p->as_string());
  return std::unexpected(ExecutionError::type("Expected string argument"));
}

}  // namespace tavrisk::executor
