// Identifiers and names of the data model. Plain values, no locks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tavrisk::graph {

struct NodeId {
  std::uint64_t value = 0;
  constexpr NodeId() = default;
  constexpr explicit NodeId(std::uint64_t v) : value(v) {}
  friend constexpr auto operator<=>(NodeId, NodeId) = default;
  template <typename H>
  friend H AbslHashValue(H h, NodeId id) { return H::combine(std::move(h), id.value); }
  // "NodeId(5)": display and debug forms are the same.
  std::string to_string() const { return "NodeId(" + std::to_string(value) + ")"; }
};

struct EdgeId {
  std::uint64_t value = 0;
  constexpr EdgeId() = default;
  constexpr explicit EdgeId(std::uint64_t v) : value(v) {}
  friend constexpr auto operator<=>(EdgeId, EdgeId) = default;
  template <typename H>
  friend H AbslHashValue(H h, EdgeId id) { return H::combine(std::move(h), id.value); }
  std::string to_string() const { return "EdgeId(" + std::to_string(value) + ")"; }
};

using Label = std::string;
using EdgeType = std::string;

// Debug forms: Label("Person"), EdgeType("R").
std::string label_debug(std::string_view label);
std::string edge_type_debug(std::string_view type);

// Milliseconds since the Unix epoch from the system clock; a clock set before
// the epoch reads as a negative number.
std::int64_t now_millis();

}  // namespace tavrisk::graph

template <>
struct std::hash<tavrisk::graph::NodeId> {
  std::size_t operator()(tavrisk::graph::NodeId id) const noexcept { return std::hash<std::uint64_t>{}(id.value); }
};
template <>
struct std::hash<tavrisk::graph::EdgeId> {
  std::size_t operator()(tavrisk::graph::EdgeId id) const noexcept { return std::hash<std::uint64_t>{}(id.value); }
};
