// OuterExtremes: for an EXISTS that compares a property of its match with a
// value of the row (`NOT EXISTS { (f)-[:C]->(q) WHERE q.date > p.date }`,
// the test of a group's best row), the least and greatest value that
// property takes over the matches of each node the row gives the pattern.
//
// Rows that share that node (the rows of one group) then answer with one
// comparison instead of a search each: some match's value is greater than
// the row's exactly when the greatest is. A node's range is made the second
// time a row asks for it, so rows that each have a node of their own search
// as they always did; a range of values that are not all integers is kept
// as such, and its rows search too.
//
// The ranges answer only at the store's write version they were made at; a
// statement that writes between two rows keeps none. At most kMaxNodes are
// kept, and only while there is memory for them (the table grows as the
// statement's other tables do, within its budget).
//
// Ownership: one per PatternPlan, owned by it. Locking: `mutex_` guards the
// table; a range is made outside it (two threads may make the same one,
// and keep the same answer).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include <absl/container/flat_hash_map.h>

#include "graph/model/types.h"

namespace tavrisk::graph {
class GraphStore;
}

namespace tavrisk::executor {

class OuterExtremes {
 public:
  // The values one node's matches take.
  struct Range {
    std::int64_t low = 0;
    std::int64_t high = 0;
    bool any = false;    // some match holds an integer
    bool mixed = false;  // some match holds a value other than an integer or null
    // A lexicographic comparison's second value: its best (least or
    // greatest, as its operator asks) among the matches whose first value
    // is the best one.
    std::int64_t tie = 0;
  };

  // What is known of `node`: its range; or nothing, with `make` telling
  // whether the caller should make the range now (the node was asked for
  // before) and hand it to keep().
  std::optional<Range> find(graph::NodeId node, const graph::GraphStore& store, bool& make);
  void keep(graph::NodeId node, const Range& range);

 private:
  struct Entry {
    Range range;
    bool made = false;
  };
  static constexpr std::size_t kMaxNodes = std::size_t{1} << 20;
  static constexpr std::uint64_t kUnset = ~std::uint64_t{0};

  std::mutex mutex_;
  absl::flat_hash_map<std::uint64_t, Entry> entries_;
  std::uint64_t version_ = kUnset;
  bool off_ = false;
};

}  // namespace tavrisk::executor
