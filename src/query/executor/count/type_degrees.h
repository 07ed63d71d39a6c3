// TypeDegrees: for one set of relationship types, how many relationships of
// the set leave and enter each node, which nodes have self-loops of the set,
// and how many of the set's relationships leave and enter nodes of each
// label set. A chain count whose far ends need no test of their own (no
// label, or labels every such end carries) reads a node's two counts instead
// of walking its lists.
//
// Made from the store's edge tables in one sweep and kept among the readers'
// kept data (graph/kept_derived.h) under the store's write version: the next
// write, a rolled-back statement included, drops it.
//
// Memory: 8 bytes per node slot, 16 per node with a self-loop of the set and
// 16 per label set; at most KeptDerived::kCapacity entries are kept at once
// (shared with the algorithms' views), so 1,000,000 node slots cost 8 MB per
// set of types. While they are made, each thread of the pool may count into
// 8 bytes per node slot of its own, at most 64 MB together.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "graph/store.h"
#include "query/executor/record/execution_error.h"

namespace tavrisk::executor {

struct TypeDegrees {
  // By node id: the set's relationships leaving (entering) the node; a
  // self-loop counts in both.
  std::vector<std::uint32_t> out;
  std::vector<std::uint32_t> in;
  // (node id, self-loops of the set at it), ascending by node id.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> loops;
  // By label set number: the set's relationships leaving (entering) nodes
  // that carry that label set.
  std::vector<std::uint64_t> leaving;
  std::vector<std::uint64_t> entering;

  // Whether every relationship of the set has its source (`sources`) or its
  // target carrying at least one of `labels`.
  bool ends_carry(const graph::GraphCatalog& catalog, bool sources, std::span<const std::string> labels) const;
};

// A set of type codes, ascending and without repeats; nullopt: every type.
using TypeCodeSet = std::optional<std::vector<std::uint16_t>>;
TypeCodeSet type_code_set(const graph::TypeCodeFilter& filter);

// The degrees of the set at the store's current version: the kept ones, or
// made now (on the pool) and kept. Null when a count could pass 32 bits.
// Fails only when the query's deadline passes while they are made.
ExecResult<std::shared_ptr<const TypeDegrees>> kept_type_degrees(const graph::GraphStore& store,
                                                                 const TypeCodeSet& types);
// The kept ones alone, or null.
std::shared_ptr<const TypeDegrees> find_type_degrees(const graph::GraphStore& store, const TypeCodeSet& types);

}  // namespace tavrisk::executor
