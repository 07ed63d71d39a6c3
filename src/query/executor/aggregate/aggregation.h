// Aggregation: the grouping and folding shared by the Aggregate operator and
// the aggregating WITH barrier. The plan part (Aggregation) holds the group
// keys and aggregates and their compiled forms; a run (AggregationRun) reads
// the input chunk by chunk into a grouping table and gives one row of key
// values and aggregate results per group.
//
// Grouping, chosen from the keys: none (global, one group); every key a
// property of one variable, or the variable itself beside such properties
// (entity grouping: rows are grouped by the node or relationship itself, one
// 64-bit lookup per row, and the key properties are read once per entity
// when the input ends, merging entities whose keys are equal; when nearly
// every row brings a new entity the run switches to grouping by the key
// values, which costs less then); otherwise by the key values (a node
// variable in an id column by its id). Keys compare as DISTINCT compares them
// (same_key: a list or map is one key however it was made, every NaN is one
// key); nulls of either form are one key.
//
// A group's states sit in one flat array beside every other group's; a new
// group appends its key and its states, and rows allocate nothing. Groups
// come out in the order their first row arrived (entity grouping: the order
// the first row of their first entity arrived).
//
// The plan part is compiled once (its expressions must stay where they are);
// a run belongs to one execution on one thread. No locks.
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "graph/model/property_column.h"
#include "query/executor/aggregate/aggregate_function.h"
#include "query/executor/aggregate/aggregator_state.h"
#include "query/executor/eval/bound.h"
#include "query/executor/eval/chunk_eval.h"
#include "query/executor/record/chunk.h"
#include "query/executor/record/execution_error.h"
#include "query/parser/ast.h"

namespace tavrisk::graph {
class GraphStore;
}

namespace tavrisk::executor {

using GroupKeys = std::vector<std::pair<query::Expression, std::string>>;

// When `e` is a property of a node variable the chunk holds as ids: the
// property for the chunk's `n` selected rows, read with one store call into
// `out` (row i for the i-th selected row; a null cell reads as null), and
// true. `ids` is scratch room.
bool read_column(const BoundExpr& e, const Chunk& in, std::size_t n, const graph::GraphStore& store,
                 std::vector<graph::NodeId>& ids, graph::PropertyColumn& out);
// Row i of such a column as a Value (Null for a null row).
Value column_value(const graph::PropertyColumn& c, std::size_t i);

class Aggregation {
 public:
  enum class Strategy : std::uint8_t { Global, Entity, Single, Multi };

  Aggregation(GroupKeys keys, std::vector<AggregateFunction> aggregates);
  Aggregation(const Aggregation&) = delete;
  Aggregation& operator=(const Aggregation&) = delete;

  const GroupKeys& keys() const { return keys_; }
  const std::vector<AggregateFunction>& aggregates() const { return aggregates_; }
  Strategy strategy() const { return strategy_; }

  // Compiles the keys and arguments against the input's schema, once.
  void compile(const Schema& input, const graph::GraphStore& store) const;

  // "group_by=[k AS a, ...], aggs=[count(x) AS c, ...]" (no group_by part
  // without keys).
  std::string describe_details() const;

 private:
  friend class AggregationRun;

  GroupKeys keys_;
  std::vector<AggregateFunction> aggregates_;
  Strategy strategy_;
  std::string entity_variable_;
  // Entity grouping with the variable itself among the keys.
  bool whole_key_ = false;
  // Set by compile(); they point into keys_ and aggregates_.
  mutable bool compiled_ = false;
  mutable std::vector<BoundExpr> key_exprs_;     // against the input
  mutable std::vector<BoundExpr> entity_keys_;   // against a row binding only the entity variable
  mutable std::vector<BoundExpr> arguments_;
  mutable std::vector<std::optional<BoundExpr>> fractions_;
  mutable std::vector<bool> counts_rows_;  // count over a non-null literal: no argument to read
  mutable std::vector<bool> reads_view_;   // a property argument read as a view
  mutable bool only_row_counts_ = false;
  mutable Slot entity_slot_ = kNoSlot;
};

class AggregationRun {
 public:
  // `input_writes`: the input's subtree writes to the store (so what the
  // store holds now may not hold for the rows).
  explicit AggregationRun(const Aggregation& plan, bool input_writes = true);

  // Folds the chunk's selected rows in (`names`: the chunk's schema).
  ExecResult<void> consume(const Chunk& in, const Schema& names, const graph::GraphStore& store);
  // Ends the input: entity groups become groups by key value.
  ExecResult<void> finish(const graph::GraphStore& store);

  std::size_t groups() const { return final_.size(); }
  const Value& key(std::size_t group, std::size_t k) const { return final_.key(static_cast<std::uint32_t>(group))[k]; }
  Value result(std::size_t group, std::size_t a) const {
    return final_.states(static_cast<std::uint32_t>(group))[a].result();
  }
  // The result, read once per group: what it holds is handed over.
  Value take_result(std::size_t group, std::size_t a) {
    return final_.states(static_cast<std::uint32_t>(group))[a].take_result();
  }

 private:
  // Keys to group ids, and the groups' keys and states.
  class GroupTable {
   public:
    GroupTable(std::size_t width, const std::vector<AggregateFunction>& aggregates);
    GroupTable(const GroupTable&) = delete;
    GroupTable& operator=(const GroupTable&) = delete;

    std::size_t size() const { return count_; }
    std::uint32_t of_node(std::uint64_t id);
    // The same, a new group keyed by `key` (the node value that brought it).
    std::uint32_t of_node(std::uint64_t id, const Value& key);
    std::uint32_t of_edge(std::uint64_t id, const Value& key);
    // The group of a one-key tuple holding the Integer v (a table of width
    // 1): one lookup of the number, the same group of_tuple gives its Value.
    // The same for a Boolean, a String, and two Integers (width 2).
    std::uint32_t of_integer(std::int64_t v);
    std::uint32_t of_boolean(bool v);
    std::uint32_t of_text(std::string_view v);
    std::uint32_t of_integer_pair(std::int64_t a, std::int64_t b);
    // The group of the key tuple `key` (width values, hashed to `hash`);
    // a new group takes copies of the values.
    std::uint32_t of_tuple(const Value* key, std::uint64_t hash);
    // A group with no key (the global one).
    std::uint32_t add(const Value* key);
    const Value* key(std::uint32_t g) const { return keys_.data() + g * width_; }
    AggregatorState* states(std::uint32_t g) { return states_.data() + g * aggregates_->size(); }
    const AggregatorState* states(std::uint32_t g) const { return states_.data() + g * aggregates_->size(); }

   private:
    struct Probe {
      const Value* key;
      std::uint64_t hash;
    };
    struct Hasher {
      using is_transparent = void;
      const GroupTable* table;
      std::size_t operator()(std::uint32_t g) const { return table->hashes_[g]; }
      std::size_t operator()(const Probe& p) const { return p.hash; }
    };
    struct Equal {
      using is_transparent = void;
      const GroupTable* table;
      bool operator()(std::uint32_t a, std::uint32_t b) const { return a == b; }
      bool operator()(const Probe& p, std::uint32_t g) const { return table->same(p, g); }
      bool operator()(std::uint32_t g, const Probe& p) const { return table->same(p, g); }
    };
    bool same(const Probe& p, std::uint32_t g) const;

    std::size_t width_;
    const std::vector<AggregateFunction>* aggregates_;
    std::size_t count_ = 0;
    std::vector<Value> keys_;
    std::vector<std::uint64_t> hashes_;
    std::vector<AggregatorState> states_;
    absl::flat_hash_set<std::uint32_t, Hasher, Equal> index_;
    absl::flat_hash_map<std::uint64_t, std::uint32_t> by_node_;
    absl::flat_hash_map<std::uint64_t, std::uint32_t> by_edge_;
    static constexpr std::uint32_t kNoGroup = ~std::uint32_t{0};
    absl::flat_hash_map<std::int64_t, std::uint32_t> by_integer_;
    std::uint32_t by_boolean_[2] = {kNoGroup, kNoGroup};
    absl::flat_hash_map<std::string, std::uint32_t> by_text_;
    absl::flat_hash_map<std::pair<std::int64_t, std::int64_t>, std::uint32_t> by_integer_pair_;
  };

  // Moves the entity groups into the groups by key value.
  ExecResult<void> flush_entities(const graph::GraphStore& store);
  std::uint32_t null_group(GroupTable& table);
  // Whether the chunk's selected rows bind the entity variable to node
  // references or null only: what keys the variable itself by the node's
  // id, giving back the reference it held.
  bool whole_keys_as_nodes(const Chunk& in) const;
  // Groups the chunk's selected rows by keys evaluated a chunk at a time;
  // false, nothing grouped, when a key is left to the rows.
  bool group_by_chunk(const Chunk& in, std::size_t n, const graph::GraphStore& store, GroupTable& table);

  const Aggregation& plan_;
  const bool input_writes_;
  // Per aggregate: count(n.k) of a node variable where every node holds k,
  // counted as count(n); decided at the first chunk.
  std::vector<bool> counts_nodes_;
  GroupTable final_;
  std::unique_ptr<GroupTable> entities_;
  bool by_entity_;
  std::uint64_t rows_ = 0;
  std::vector<std::uint32_t> group_of_;  // per selected row of the chunk
  std::vector<Value> key_buffer_;
  // Properties of nodes in id columns, read for a whole chunk at once.
  std::vector<graph::NodeId> ids_;
  std::vector<graph::PropertyColumn> key_columns_;
  std::vector<bool> key_from_column_;
  graph::PropertyColumn argument_column_;
  // Keys and arguments evaluated a chunk at a time, compiled at the first
  // chunk of kChunkEvalMinRows rows or more (an argument read otherwise has
  // no entry).
  ChunkExpressions chunk_keys_;
  ChunkExpressions chunk_arguments_;
  std::vector<ChunkValues*> key_values_;
  std::vector<std::uint8_t> nulls_;
};

}  // namespace tavrisk::executor
