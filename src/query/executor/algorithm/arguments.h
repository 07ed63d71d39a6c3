// How the algorithm procedures read their CALL arguments: inspected as
// written, never evaluated. An argument counts only when it is a literal of
// the kind asked for; a variable, a property access or a function call never
// does. A settings map is read by ConfigMap, which lets nothing pass unread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/model/property.h"
#include "query/executor/record/execution_error.h"
#include "query/parser/ast.h"

namespace tavrisk::executor::algorithm_args {

// The literal value of argument `i` (from 0), or nullptr.
inline const graph::PropertyValue* literal(const std::vector<query::Expression>& args, std::size_t i) {
  if (i >= args.size()) return nullptr;
  const auto* lit = args[i].as<query::Expression::Literal>();
  return lit ? &lit->value : nullptr;
}

inline std::optional<std::string_view> literal_string(const std::vector<query::Expression>& args, std::size_t i) {
  const graph::PropertyValue* v = literal(args, i);
  if (!v || !v->is(graph::PropertyKind::String)) return std::nullopt;
  return v->as_string();
}

inline std::optional<std::int64_t> literal_integer(const std::vector<query::Expression>& args, std::size_t i) {
  const graph::PropertyValue* v = literal(args, i);
  if (!v || !v->is(graph::PropertyKind::Integer)) return std::nullopt;
  return v->as_integer();
}

// Argument `i` when it is a literal map, else nullptr.
inline const graph::PropertyValue::Map* literal_map(const std::vector<query::Expression>& args, std::size_t i) {
  const graph::PropertyValue* v = literal(args, i);
  if (!v || !v->is(graph::PropertyKind::Map)) return nullptr;
  return &v->as_map();
}

// The entry `key` of a map when its value is of `kind`, else nullptr.
inline const graph::PropertyValue* config_entry(const graph::PropertyValue::Map& map, std::string_view key,
                                                graph::PropertyKind kind) {
  auto it = map.find(key);
  if (it == map.end() || !it->second.is(kind)) return nullptr;
  return &it->second;
}

// A procedure's configuration map, read setting by setting. Nothing in it is
// passed over without a word: a key the procedure does not list fails, naming
// the key and the keys it accepts; a value of the wrong kind fails, naming
// the key. Numbers are numbers whatever their kind: an Integer serves where a
// real number is read, a whole Float where a count is read (a fraction fails).
// A null value counts as absent. The first failure sticks and is what
// error() reports; each read leaves its target alone when the key is absent
// or a failure came before.
class ConfigMap {
 public:
  // `procedure` prefixes every text; `accepted` lists the keys, in the order
  // the texts name them.
  ConfigMap(std::string_view procedure, const graph::PropertyValue::Map& map,
            std::initializer_list<std::string_view> accepted);

  void read(std::string_view key, double& out);
  void read(std::string_view key, std::optional<double>& out);
  void read(std::string_view key, std::int64_t& out);
  void read(std::string_view key, std::string_view& out);
  void read(std::string_view key, std::string& out);
  // A list of texts.
  void read(std::string_view key, std::vector<std::string_view>& out);

  // Whether the key holds a value (neither absent nor null).
  bool has(std::string_view key) const;
  const std::optional<ExecutionError>& error() const { return error_; }

 private:
  // The key's value when it holds one and no failure came before.
  const graph::PropertyValue* value(std::string_view key) const;
  void fail_kind(std::string_view key, std::string_view wanted, const graph::PropertyValue& got);

  std::string_view procedure_;
  const graph::PropertyValue::Map& map_;
  std::optional<ExecutionError> error_;
};

// The first parameter an argument is, or holds in a list or map written
// around it, else nullptr. Binding turns every parameter with a value into a
// literal and folds the list or map around it, so one left here had none.
inline const query::Expression::Parameter* parameter_within(const query::Expression& arg) {
  if (const auto* param = arg.as<query::Expression::Parameter>()) return param;
  if (const auto* list = arg.as<query::Expression::ListExpr>()) {
    for (const query::Expression& item : list->items) {
      if (const auto* param = parameter_within(item)) return param;
    }
  } else if (const auto* map = arg.as<query::Expression::MapExpr>()) {
    for (const auto& entry : map->entries) {
      if (const auto* param = parameter_within(entry.second)) return param;
    }
  }
  return nullptr;
}

// The failure for argument `i` when it is or holds a parameter without a
// value: arguments are never evaluated, so it would otherwise go unread.
inline std::optional<ExecutionError> unresolved_parameter(const std::vector<query::Expression>& args,
                                                          std::size_t i) {
  if (i >= args.size()) return std::nullopt;
  const auto* param = parameter_within(args[i]);
  if (!param) return std::nullopt;
  return ExecutionError::runtime("Unresolved parameter: $" + param->name);
}

// The failure for a settings map written with a value that is not a literal
// (iterations: 10 + 10): arguments are never evaluated, so it cannot be read.
// A parameter without a value is named as such.
inline std::optional<ExecutionError> unreadable_map(const std::vector<query::Expression>& args, std::size_t i,
                                                    std::string_view procedure) {
  if (auto unresolved = unresolved_parameter(args, i)) return unresolved;
  if (i >= args.size() || !args[i].as<query::Expression::MapExpr>()) return std::nullopt;
  return ExecutionError::runtime(std::string(procedure) + ": a settings map may hold only literal values");
}

// Calls `read(config)` for every argument that is a literal map with at
// least one entry, first to last, so a later map's keys win. The first
// failure ends the walk and is returned.
template <class Read>
std::optional<ExecutionError> for_each_config_map(const std::vector<query::Expression>& args,
                                                  std::string_view procedure,
                                                  std::initializer_list<std::string_view> accepted, Read&& read) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (auto failed = unreadable_map(args, i, procedure)) return failed;
    const graph::PropertyValue::Map* map = literal_map(args, i);
    if (!map || map->empty()) continue;
    ConfigMap config(procedure, *map, accepted);
    read(config);
    if (config.error()) return config.error();
  }
  return std::nullopt;
}

}  // namespace tavrisk::executor::algorithm_args
