// OehIndex: one encoded hierarchy (nested-set, near-tree or chain) with its
// order queries, its measure values and the rollups kept over them.
//
// Ownership: the index owns its poset and every table below; it never reads
// the store after it is built. No lock of its own: the registry entry's
// read-write lock guards it (queries under the read lock, measure changes
// under the write lock). Builds run on a poset nobody else sees yet.
//
// Positions (see poset.h) name the nodes inside; only the `_ids` forms take
// node ids, and they answer none for a node outside the index. A position at
// or beyond the node count is a caller error.
//
// Layout: the forest encodings keep each node's pre-order interval as one
// pair, so an order test reads two cache lines at most; the chain encoding
// keeps every list flat (chains by offset, reach lists by start and length
// side by side).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "graph/model/types.h"
#include "index/hierarchy/error.h"
#include "index/hierarchy/monoid.h"
#include "index/hierarchy/poset.h"

namespace tavrisk::index::hierarchy {

// Kind tags in the order of their numbers: 0 nested-set, 1 chain, 2 near-tree.
enum class EncodingKind : std::uint8_t { NestedSet = 0, Chain = 1, NearTree = 2 };

// "nested-set", "chain", "near-tree".
std::string_view encoding_name(EncodingKind kind);

// What the shape of a poset calls for.
struct Probe {
  enum class Choice : std::uint8_t { NestedSet, NearTree, Chain, Declined };
  Choice choice = Choice::NestedSet;
  std::size_t extra = 0;  // NearTree: parent edges beyond the first of each node
  std::size_t width = 0;  // Chain and Declined: number of chains
  std::size_t cap = 0;    // Declined: the width limit
};

// A poset split into chains, each running from its top down.
struct Chains {
  std::vector<std::size_t> offsets{0};  // chain c is nodes[offsets[c] .. offsets[c + 1])
  std::vector<Pos> nodes;
  std::size_t count() const { return offsets.size() - 1; }
  std::span<const Pos> operator[](std::size_t c) const {
    return {nodes.data() + offsets[c], nodes.data() + offsets[c + 1]};
  }
};

class OehIndex {
 public:
  // Chooses the encoding by `probe` and builds it; Declined when the chain
  // encoding would be too wide. The index starts with no measure.
  static std::expected<OehIndex, HierarchyError> build(Poset poset);
  static Probe probe(const Poset& poset);

  // The builders, callable directly: nested-set needs a forest (at most one
  // parent per node); near-tree and chain take any poset.
  static OehIndex build_nested_set(Poset poset);
  static OehIndex build_near_tree(Poset poset);
  static OehIndex build_chain(Poset poset);
  // Greedy split, top-down: each node not yet taken starts a chain that keeps
  // following the first child not yet taken.
  static Chains decompose_chains(const Poset& poset);

  // ---- Order queries ----

  // True when `a` lies at or below `b` (so subsumes(a, a)).
  bool subsumes(Pos a, Pos b) const;
  std::optional<bool> subsumes_ids(graph::NodeId a, graph::NodeId b) const;
  // `p` and every node below it, once each: nested-set in pre-order, chain
  // grouped by chain, near-tree ascending by position.
  std::vector<Pos> descendants(Pos p) const;
  std::uint64_t descendant_count(Pos p) const;
  // The common ancestors of `a` and `b` with no other common ancestor below
  // them, ascending; empty when they have none.
  std::vector<Pos> lowest_common_ancestors(Pos a, Pos b) const;
  std::optional<std::vector<graph::NodeId>> lowest_common_ancestors_ids(graph::NodeId a, graph::NodeId b) const;

  // (total, structural) bytes by the fixed accounting of each structure.
  std::pair<std::uint64_t, std::uint64_t> size_bytes() const;

  // ---- Measures and rollups ----

  // Installs one value per position (absent: the node has none) and builds a
  // rollup structure for every op listed (count needs none). A list of the
  // wrong length is refused with an Internal error and changes nothing.
  std::expected<void, HierarchyError> set_measure(std::vector<std::optional<MeasureValue>> values,
                                                  std::span<const RollupOp> aggregates);
  // Replaces the node's value and brings every rollup in step; false (and no
  // change) when the node is not in the index or no measure is installed.
  // Undoing it is calling it again with the value measure_at gave before.
  bool update_measure(graph::NodeId node, std::optional<MeasureValue> value);
  std::optional<MeasureValue> rollup(Pos p, RollupOp op) const;
  std::optional<MeasureValue> rollup_id(graph::NodeId node, RollupOp op) const;
  // Count always; any other op when a structure is kept for it.
  bool has_rollup(RollupOp op) const;
  bool has_measure() const { return has_measure_; }
  // The node's measure value; none without a measure or without a value.
  std::optional<MeasureValue> measure_at(Pos p) const;

  // ---- Shape ----

  EncodingKind kind() const { return kind_; }
  // The chain count; only for the chain encoding.
  std::optional<std::size_t> width() const {
    return kind_ == EncodingKind::Chain ? std::optional<std::size_t>(chains_.count()) : std::nullopt;
  }
  const Poset& poset() const { return poset_; }
  std::size_t node_count() const { return poset_.node_count(); }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  struct Interval {
    std::uint32_t pre = 0;
    std::uint32_t end = 0;
  };
  // The exceptions of one child: exceptions_[first .. last), and the group of
  // the nearest proper tree ancestor that has exceptions too.
  struct ExceptionGroup {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::uint32_t next = kNone;
  };
  struct ChainSuffix {
    std::vector<MeasureValue> entries;  // chain c's list starts at offsets[c] + c
  };
  struct OnDemand {};
  using RollupData = std::variant<Fenwick, SegmentTree, ChainSuffix, OnDemand>;

  explicit OehIndex(Poset poset, EncodingKind kind) : poset_(std::move(poset)), kind_(kind) {}

  // Pre-order numbering of the forest whose roots are the positions with no
  // parent and whose child lists are `kids`.
  void number_forest(const PositionLists& kids);
  bool in_tree(Pos a, Pos b) const {
    return span_[b].pre <= span_[a].pre && span_[a].end <= span_[b].end;
  }
  bool via_exception(Pos a, Pos b) const;
  // The near-tree descendants as disjoint pre-order ranges.
  std::vector<Interval> near_tree_ranges(Pos p) const;
  std::span<const std::pair<std::uint32_t, std::uint32_t>> reach(Pos p) const {
    return {reach_.data() + reach_ref_[p].start, reach_ref_[p].len};
  }

  RollupData build_rollup(RollupOp op) const;
  std::vector<MeasureValue> values_in_pre_order(RollupOp op) const;
  MeasureValue value_or(Pos p, const MeasureValue& fallback) const {
    return values_[p].present() ? values_[p].value() : fallback;
  }
  // Recomputes entries k, k - 1, ..., 0 of chain c's suffix list.
  void refresh_chain_suffix(ChainSuffix& data, RollupOp op, std::size_t c, std::size_t k) const;

  Poset poset_;
  EncodingKind kind_;

  // Nested-set and near-tree.
  std::vector<Interval> span_;  // by position
  std::vector<Pos> order_;      // pre-order number -> position
  // Near-tree: (child, extra parent), sorted by the child's pre-order number.
  std::vector<std::pair<Pos, Pos>> exceptions_;
  std::vector<ExceptionGroup> groups_;
  // Per position: the group of the nearest tree ancestor-or-self with exceptions.
  std::vector<std::uint32_t> group_above_;
  // (pre-order number of the extra parent, child), sorted: the exceptions
  // whose parent lies in a subtree form one contiguous run.
  std::vector<std::pair<std::uint32_t, Pos>> by_parent_pre_;

  // Chain.
  Chains chains_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> chain_of_;  // (chain, place) by position
  std::vector<std::pair<std::uint32_t, std::uint32_t>> reach_;     // (chain, smallest place) lists
  struct ReachRef {
    std::size_t start = 0;
    std::uint32_t len = 0;
  };
  std::vector<ReachRef> reach_ref_;  // by position: where its list lies in reach_

  // Measure.
  bool has_measure_ = false;
  std::vector<MeasureSlot> values_;  // by position
  std::size_t float_count_ = 0;  // present values that are Float
  std::array<std::optional<RollupData>, kRollupOps> rollups_;
};

}  // namespace tavrisk::index::hierarchy
