// AggregatorState: the running state of one aggregate in one group, and
// CountDistinctSet, the set behind count(DISTINCT ...).
//
// A state is created for its AggregateFunction, fed one argument value per
// row of its group (update), merged with another state of the same
// aggregate (merge: the states of two groups that turn out to be one) and
// read at the end (result). The scalar kinds (counts, sums, averages,
// minimum, maximum) hold their value inline; lists, sets and samples live
// in one side block made on the state's first value, so a group costs one
// allocation at most for those kinds and none per row.
//
// A state belongs to one run of one operator on one thread; no lock.
#pragma once

#include <absl/container/flat_hash_set.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "graph/model/property.h"
#include "query/executor/aggregate/aggregate_function.h"
#include "query/executor/eval/prop_view.h"
#include "query/executor/record/execution_error.h"
#include "query/executor/record/value.h"

namespace tavrisk::executor {

// The distinct members of a count(DISTINCT ...): nodes by id,
// relationships by id, property values, and paths, lists and maps by
// content, each kind apart, so node 7, relationship 7 and the Integer 7 are
// three members (and the Integer 1 and the Float 1.0 two). Members are told
// apart as DISTINCT tells them (same_key): a list is one member however it
// was made, 0.0 and -0.0 are one member, and so is every NaN.
class CountDistinctSet {
 public:
  void insert_node(std::uint64_t id) { nodes_.insert(id); }
  void insert_edge(std::uint64_t id) { edges_.insert(id); }
  void insert_prop(const graph::PropertyValue& value);
  // Any value; null adds nothing.
  void insert(const Value& value);
  void merge(const CountDistinctSet& other);
  std::size_t size() const { return nodes_.size() + edges_.size() + props_.size() + others_.size(); }

 private:
  struct PropEq {
    bool operator()(const graph::PropertyValue& a, const graph::PropertyValue& b) const;
  };
  struct PropHash {
    std::size_t operator()(const graph::PropertyValue& v) const { return v.hash(); }
  };
  struct ValueHash {
    std::size_t operator()(const Value& v) const { return v.hash(); }
  };
  struct ValueEq {
    bool operator()(const Value& a, const Value& b) const { return same_key(a, b); }
  };
  absl::flat_hash_set<std::uint64_t> nodes_;
  absl::flat_hash_set<std::uint64_t> edges_;
  absl::flat_hash_set<graph::PropertyValue, PropHash, PropEq> props_;
  absl::flat_hash_set<Value, ValueHash, ValueEq> others_;  // paths, and lists and maps of either form
};

class AggregatorState {
 public:
  // The starting state of `fn`.
  explicit AggregatorState(const AggregateFunction& fn);
  AggregatorState(AggregatorState&&) noexcept = default;
  AggregatorState& operator=(AggregatorState&&) noexcept = default;
  ~AggregatorState();

  // Folds one argument value in. Values the aggregate does not take are
  // skipped; only an Integer sum past the 64-bit range, a collected value
  // nested too deeply and a kept value passing the statement's memory
  // budget fail. What a kept value holds is counted unless other values
  // share it, so pass the row's own cell, not a copy of it.
  ExecResult<void> update(const Value& value);
  // The same for a property value seen through a view (no Value built).
  ExecResult<void> update(const PropView& value);
  // The Integers values[0, n) in turn, skipping row i where null[i] is not
  // zero: the same as update() of each. For states that take views.
  ExecResult<void> update_integers(const std::int64_t* values, const std::uint8_t* null, std::size_t n);
  // Counts `n` more rows (a count over a non-null literal).
  void add_rows(std::uint64_t n) { count_ += n; }
  // Sets the percentile's fraction; it must lie between 0.0 and 1.0.
  ExecResult<void> set_fraction(const Value& fraction);
  // Folds `other`, a state of the same aggregate, into this one.
  ExecResult<void> merge(AggregatorState&& other);
  // The aggregate's value.
  Value result() const;
  // The same, read once: a collected list of nodes, relationships or paths
  // is handed over rather than copied, and the state keeps no items.
  Value take_result();

  // Whether update(PropView) serves this state (the numeric kinds and
  // non-distinct counts, which never need the value itself).
  bool takes_views() const noexcept;

 private:
  enum class Kind : std::uint8_t { Count, CountDistinct, Sum, Avg, Min, Max, Collect, Percentile, StDev };
  // What the list-like kinds keep. Under DISTINCT, `items` holds each
  // distinct value once, as first seen (for collect it is the result), and
  // `seen` finds them by key: the index of an item, hashed by `hashes`.
  struct Side {
    Side() : seen(0, SeenHash{this}, SeenEq{this}) {}
    Side(const Side&) = delete;
    Side& operator=(const Side&) = delete;

    struct SeenHash {
      using is_transparent = void;
      const Side* side;
      std::size_t operator()(std::uint32_t i) const { return side->hashes[i]; }
      std::size_t operator()(const std::pair<const Value*, std::size_t>& probe) const { return probe.second; }
    };
    struct SeenEq {
      using is_transparent = void;
      const Side* side;
      bool operator()(std::uint32_t a, std::uint32_t b) const { return a == b; }
      bool operator()(const std::pair<const Value*, std::size_t>& probe, std::uint32_t i) const {
        return same_key(*probe.first, side->items[i]);
      }
      bool operator()(std::uint32_t i, const std::pair<const Value*, std::size_t>& probe) const {
        return (*this)(probe, i);
      }
    };

    CountDistinctSet distinct_count;
    std::vector<Value> items;  // collect, and the distinct values of DISTINCT
    std::vector<std::size_t> hashes;  // DISTINCT: the hash of each item
    // DISTINCT: the items by value, once there are kListedItems of them
    // (fewer are compared in turn).
    static constexpr std::size_t kListedItems = 8;
    absl::flat_hash_set<std::uint32_t, SeenHash, SeenEq> seen;
    std::vector<double> samples;  // percentiles, deviations
  };
  Side& side();
  ExecResult<void> fold(const Value& value);
  // update() of Min and Max.
  ExecResult<void> fold_extreme(const Value& value);
  // Appends to `items`, charging the statement's memory as the list grows
  // and with `held_bytes`, what the item holds (measured before the copy
  // made here shares its blocks).
  ExecResult<void> hold(Value value, std::uint64_t held_bytes);
  // DISTINCT: whether `value` is new; a new value is held, charged with
  // what it holds unless that is `counted` already (an item of another
  // state merged in). Under collect, a value nested too deeply to be an
  // item is an error.
  ExecResult<bool> first_sight(const Value& value, bool counted);
  // Holds `value`, seen for the first time (as first_sight does).
  ExecResult<bool> take_first(const Value& value, bool counted);
  // update() under DISTINCT.
  ExecResult<void> update_distinct(const Value& value, bool counted);
  ExecResult<void> fold_number(graph::PropertyKind kind, std::int64_t i, double f);
  static bool all_properties(const Value::List& items);

  Kind kind_;
  bool flag_ = false;      // Sum: integer mode; Percentile: continuous; StDev: population
  bool distinct_ = false;  // DISTINCT on any kind but the counts and the extremes
  // Count, Avg: the values counted. Min, Max: the bytes charged to the
  // statement's memory for the largest list or map the state kept.
  std::uint64_t count_ = 0;
  std::int64_t int_sum_ = 0;
  double float_sum_ = 0.0;
  double fraction_ = 0.5;
  std::optional<graph::PropertyValue> current_;  // Min, Max
  std::unique_ptr<Side> side_;
  // collect: the items, in a list the result shares (one block for a
  // group, not a side block beside a list of its own); under DISTINCT only
  // while they are few enough to be compared in turn (then the side's).
  SharedList collected_;
};

}  // namespace tavrisk::executor
