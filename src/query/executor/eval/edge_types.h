// Relationship type resolution shared by the expansion and path operators:
// type names turned into the store's 16-bit codes once per operator, and the
// interned TypeName of a code, so binding a relationship reference copies no
// string and takes no lock.
//
// Owned by one operator (or one thread's search scratch); not shared between
// threads. The store is borrowed read-only. A code keeps its meaning for the
// whole of a statement, so the codes of a TypeCodeCache hold for the
// operator's life; the names of a TypeNameCache, which may outlive the
// statement, are kept for one store's codes as they stand (the store's
// edge_type_stamp()) and dropped when it changes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "graph/adjacency.h"
#include "graph/store.h"
#include "query/executor/record/value.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

// Hands `visit(list, outgoing, skip_self)` the adjacency lists of `from` that
// one step in `direction` walks: the outgoing list (outgoing true), the
// incoming one, or both; walking both, `skip_self` asks the incoming walk to
// pass over self-loops, which the outgoing one already listed.
template <class Visit>
void walk_adjacency(const graph::GraphStore& store, graph::NodeId from, query::Direction direction, Visit&& visit) {
  switch (direction) {
    case query::Direction::Outgoing:
      visit(store.outgoing(from), true, false);
      break;
    case query::Direction::Incoming:
      visit(store.incoming(from), false, false);
      break;
    case query::Direction::Both:
      visit(store.outgoing(from), true, false);
      visit(store.incoming(from), false, true);
      break;
  }
}

// The codes of a pattern's relationship types, resolved at first use.
class TypeCodeCache {
 public:
  // No filter when `names` is empty (every typed relationship passes);
  // otherwise the codes of the names the store knows, in order, so a list of
  // unknown names admits nothing.
  graph::TypeCodeFilter resolve(const std::vector<std::string>& names, const graph::GraphStore& store) {
    if (names.empty()) return std::nullopt;
    if (!codes_) {
      codes_.emplace();
      codes_->reserve(names.size());
      for (const std::string& name : names) {
        if (auto code = store.edge_type_code(name)) codes_->push_back(*code);
      }
    }
    return std::span<const std::uint16_t>(*codes_);
  }

 private:
  std::optional<std::vector<std::uint16_t>> codes_;
};

// The interned type name of each code, looked up once per code.
class TypeNameCache {
 public:
  // The type name of the relationship's code; the empty name for a code the
  // store has no name for.
  TypeName name_of(std::uint16_t code, const graph::GraphStore& store) {
    if (code == graph::kNoEdgeType) return TypeName();
    if (store.edge_type_stamp() != stamp_) [[unlikely]] {
      names_.clear();
      stamp_ = store.edge_type_stamp();
    }
    if (code >= names_.size()) names_.resize(static_cast<std::size_t>(code) + 1);
    std::optional<TypeName>& slot = names_[code];
    if (!slot) {
      const auto& table = store.edge_type_names();
      slot = code < table.size() ? TypeName(table[code]) : TypeName();
    }
    return *slot;
  }

  // EdgeRef of a live relationship with its own endpoints and type; nothing
  // when the id holds no relationship.
  std::optional<Value> edge_ref(graph::EdgeId edge, const graph::GraphStore& store) {
    const std::uint16_t code = store.edge_code(edge);
    if (code == graph::kNoEdgeType) return std::nullopt;
    const auto ends = store.edge_endpoints(edge);
    if (!ends) return std::nullopt;
    return Value::edge_ref(edge, ends->source, ends->target, name_of(code, store));
  }

  // A list of the relationships as references, null for an id that holds
  // no relationship (a path's relationship list).
  Value edge_list(std::span<const graph::EdgeId> edges, const graph::GraphStore& store) {
    Value::List refs;
    refs.reserve(edges.size());
    for (graph::EdgeId e : edges) {
      std::optional<Value> ref = edge_ref(e, store);
      refs.push_back(ref ? std::move(*ref) : Value::null());
    }
    return Value(std::move(refs));
  }

 private:
  std::vector<std::optional<TypeName>> names_;
  std::uint64_t stamp_ = 0;  // stamps start at 1
};

}  // namespace tavrisk::executor
