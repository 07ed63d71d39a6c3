// How the algorithm procedures read their CALL arguments: inspected as
// written, never evaluated. An argument counts only when it is a literal of
// the kind asked for; a variable, a parameter, a property access or a map
// holding anything but literals never does. Plain functions; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/model/property.h"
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

// The entry `key` of a configuration map when its value is of `kind`; a value
// of another kind counts as absent (the caller keeps its default).
inline const graph::PropertyValue* config_entry(const graph::PropertyValue::Map& map, std::string_view key,
                                                graph::PropertyKind kind) {
  auto it = map.find(key);
  if (it == map.end() || !it->second.is(kind)) return nullptr;
  return &it->second;
}

// Calls `read(map)` for every argument that is a literal map with at least
// one entry, first to last, so a later map's keys win.
template <class Read>
void for_each_config_map(const std::vector<query::Expression>& args, Read&& read) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const graph::PropertyValue::Map* map = literal_map(args, i);
    if (map && !map->empty()) read(*map);
  }
}

}  // namespace tavrisk::executor::algorithm_args
