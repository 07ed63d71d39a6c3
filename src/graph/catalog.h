// GraphCatalog: the store's incrementally kept summary of the graph's shape for
// planning: how many nodes carry each label and, per (source label, edge type,
// target label) triple, how many edges there are and how they fan out and in.
//
// Ownership: a plain value owned by the GraphStore. Locking: none of its own;
// updates run inside store writes (owner's write lock), the estimates and the
// reads under the owner's read lock.
//
// The store reports only real changes: a label counts once per node that
// carries it, and an edge counts in the triples its ends' current labels form,
// so counts match the graph as it is.
//
// Edge writes are the hot path. The catalog numbers the label sets that nodes
// carry (the store keeps each node's number), and remembers, per pair of
// label sets and edge type, the triples such an edge counts in; an edge write
// then costs no look at the ends' labels and no hashing of names. Triples
// live at stable addresses, and the remembered groups are forgotten whenever
// a triple is dropped.
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/container/node_hash_map.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "graph/model/hash.h"
#include "graph/model/node.h"
#include "graph/model/types.h"

namespace tavrisk::graph {

struct TriplePattern {
  Label source_label;
  EdgeType edge_type;
  Label target_label;
  friend bool operator==(const TriplePattern&, const TriplePattern&) = default;
};

struct TripleStats {
  std::uint64_t edge_count = 0;
  double avg_fan_out = 0.0;  // edge_count / distinct_sources
  double avg_fan_in = 0.0;   // edge_count / distinct_targets
  std::uint64_t distinct_sources = 0;
  std::uint64_t distinct_targets = 0;
  std::uint64_t max_fan_out = 0;  // the most edges of the triple leaving one node
  friend bool operator==(const TripleStats&, const TripleStats&) = default;
};

// Lookup key without copying the three names.
struct TripleKey {
  std::string_view source_label;
  std::string_view edge_type;
  std::string_view target_label;
};

struct TripleHash {
  using is_transparent = void;
  std::size_t operator()(const TripleKey& k) const noexcept;
  std::size_t operator()(const TriplePattern& p) const noexcept {
    return (*this)(TripleKey{p.source_label, p.edge_type, p.target_label});
  }
};

struct TripleEq {
  using is_transparent = void;
  static TripleKey key(const TriplePattern& p) { return {p.source_label, p.edge_type, p.target_label}; }
  static TripleKey key(const TripleKey& k) { return k; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    const TripleKey x = key(a), y = key(b);
    return x.source_label == y.source_label && x.edge_type == y.edge_type && x.target_label == y.target_label;
  }
};

// The per-node edge counts of one side of a triple (node -> edges of the
// triple leaving, or entering, it). A hash map while few nodes take part; once
// they are many (a quarter of the ids up to the largest), a dense array by
// node id, which costs one memory access per update instead of a probe, never
// rehashes, and is then also the smaller of the two. A count that would not
// fit the array's 32 bits sends the side back to the map.
class NodeEdgeCounts {
 public:
  // One more edge at the node; its new count.
  std::uint64_t add(NodeId node);
  // One edge fewer at the node (nothing when it has none); its count before.
  std::uint64_t remove(NodeId node);
  // Nodes with at least one edge.
  std::uint64_t size() const { return size_; }
  // The node's count (0 when it has none).
  std::uint64_t count(NodeId node) const;

 private:
  void to_dense();
  void to_sparse();

  absl::flat_hash_map<std::uint64_t, std::uint64_t> sparse_;
  std::vector<std::uint32_t> dense_;  // by node id; used when dense_mode_
  bool dense_mode_ = false;
  // Set once a count too large for the array was met: the map stays.
  bool dense_refused_ = false;
  std::uint64_t size_ = 0;
  std::uint64_t largest_id_ = 0;
};

class GraphCatalog {
 public:
  // A label set's number; 0 is the empty set.
  using LabelSetId = std::uint32_t;

  // Per triple: its stats and the per-node edge counts behind them.
  struct TripleEntry {
    TripleStats stats;
    NodeEdgeCounts sources;  // edges of the triple leaving each node
    NodeEdgeCounts targets;  // edges of the triple entering each node
    // fan_out_histogram[c]: how many sources have exactly c edges of the triple;
    // its last index is max_fan_out, so a deletion lowers the maximum in O(1).
    std::vector<std::uint64_t> fan_out_histogram;
  };
  // Entries keep their address while they exist.
  using TripleMap = absl::node_hash_map<TriplePattern, TripleEntry, TripleHash, TripleEq>;

  // The number of a label set, numbering it when it is new.
  LabelSetId label_set_id(const LabelSet& labels);
  // The same for the set of the names given (each once, in any order;
  // `names` is sorted in place).
  LabelSetId label_set_id(std::vector<std::string_view>& names);
  // The labels of a numbered set, in name order; empty for a number no set
  // has (one given back, see below).
  const std::vector<Label>& label_set(LabelSetId id) const { return label_sets_[id]; }
  // Every number handed out is below it.
  std::size_t label_set_count() const { return label_sets_.size(); }

  // How many nodes carry each numbered set, kept by the store: `nodes` nodes
  // left set `from` for set `to`. A set that no node carries any more (or
  // that was numbered and never carried) is forgotten by
  // release_unused_label_sets, which the store calls between statements,
  // when no record of a statement can hold its number; the number is then
  // handed out again. So the sets a node passes through on its way to many
  // labels, and those a failed statement made, take no room for good.
  void move_label_set_carriers(LabelSetId from, LabelSetId to, std::uint64_t nodes = 1);
  void release_unused_label_sets();

  // Room for `labels` labels and `label_sets` label sets new to the catalog,
  // made before a change that may bring them in: numbering them and
  // counting under them then needs no growth of the catalog's tables.
  void make_room(std::size_t labels, std::size_t label_sets);

  // `count` nodes gained the label (counted once per node). True when the
  // label was new to the catalog.
  bool on_label_added(std::string_view label, std::uint64_t count = 1);
  // Drops the label's count entry (a rolled-back statement brought the label in).
  void forget_label(std::string_view label);
  // A node lost the label; the count never falls below 0 and the entry stays.
  void on_label_removed(std::string_view label);
  // Whether the label has a count (on_label_added would not create it).
  bool counts_label(std::string_view label) const { return label_counts_.contains(label); }

  // Counts one edge in every (source label, type, target label) triple.
  void on_edge_created(NodeId source, LabelSetId source_labels, std::string_view edge_type, NodeId target,
                       LabelSetId target_labels);
  void on_edge_created(NodeId source, const LabelSet& source_labels, std::string_view edge_type, NodeId target,
                       const LabelSet& target_labels) {
    on_edge_created(source, label_set_id(source_labels), edge_type, target, label_set_id(target_labels));
  }
  // The reverse of on_edge_created, given the labels the ends carry now.
  void on_edge_deleted(NodeId source, LabelSetId source_labels, std::string_view edge_type, NodeId target,
                       LabelSetId target_labels);
  void on_edge_deleted(NodeId source, const LabelSet& source_labels, std::string_view edge_type, NodeId target,
                       const LabelSet& target_labels) {
    on_edge_deleted(source, label_set_id(source_labels), edge_type, target, label_set_id(target_labels));
  }

  // Expected neighbours reached from a node of `label` over `edge_type`: the sum
  // of avg_fan_out over the matching triples, 1.0 when none matches.
  double estimate_expand_out(std::string_view label, std::string_view edge_type) const;
  // The same into a node of `label`, summing avg_fan_in.
  double estimate_expand_in(std::string_view label, std::string_view edge_type) const;

  const StringMap<std::uint64_t>& label_counts() const { return label_counts_; }
  // 0 for a label never seen.
  std::uint64_t label_count(std::string_view label) const;
  // The triple's stats, or nullptr when no edge counts in it.
  const TripleStats* triple_stats(std::string_view source_label, std::string_view edge_type,
                                  std::string_view target_label) const;
  const TripleMap& triples() const { return triples_; }

  void clear();

 private:
  // The triples an edge of `edge_type` between ends carrying these label sets
  // counts in (made as needed), remembered for the next such edge.
  const std::vector<TripleEntry*>& group_for(LabelSetId source_labels, std::string_view edge_type,
                                             LabelSetId target_labels);
  static void add_edge(TripleEntry& e, NodeId source, NodeId target);
  // Whether the triple's last edge went.
  static bool remove_edge(TripleEntry& e, NodeId source, NodeId target);

  // A label set by its names in order, looked up without copying them.
  struct LabelSetKeyHash {
    using is_transparent = void;
    std::size_t operator()(const std::vector<Label>& names) const;
    std::size_t operator()(const std::vector<std::string_view>& names) const;
  };
  struct LabelSetKeyEq {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::string_view(a[i]) != std::string_view(b[i])) return false;
      }
      return true;
    }
  };
  struct GroupKey {
    LabelSetId source = 0;
    LabelSetId target = 0;
    EdgeType edge_type;
  };
  struct GroupKeyView {
    LabelSetId source = 0;
    LabelSetId target = 0;
    std::string_view edge_type;
  };
  struct GroupHash {
    using is_transparent = void;
    std::size_t operator()(const GroupKey& k) const { return (*this)(GroupKeyView{k.source, k.target, k.edge_type}); }
    std::size_t operator()(const GroupKeyView& k) const;
  };
  struct GroupEq {
    using is_transparent = void;
    static GroupKeyView view(const GroupKey& k) { return {k.source, k.target, k.edge_type}; }
    static GroupKeyView view(const GroupKeyView& k) { return k; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      const GroupKeyView x = view(a), y = view(b);
      return x.source == y.source && x.target == y.target && x.edge_type == y.edge_type;
    }
  };

  StringMap<std::uint64_t> label_counts_;
  TripleMap triples_;
  std::vector<std::vector<Label>> label_sets_{std::vector<Label>{}};
  absl::flat_hash_map<std::vector<Label>, LabelSetId, LabelSetKeyHash, LabelSetKeyEq> label_set_ids_;
  // By set number: the nodes carrying the set; whether the number is noted
  // in unused_label_sets_ (made, or its count fell to 0, since the last
  // release), and whether it was given back. Room for a note of every number
  // is made with the number, so noting never allocates.
  struct LabelSetUse {
    std::uint64_t carriers = 0;
    bool noted = false;
    bool released = false;
  };
  std::vector<LabelSetUse> label_set_uses_{LabelSetUse{}};
  std::vector<LabelSetId> unused_label_sets_;
  std::vector<LabelSetId> free_label_set_ids_;  // given back, for reuse
  absl::flat_hash_map<GroupKey, std::vector<TripleEntry*>, GroupHash, GroupEq> groups_;
  // The group group_for returned last, with its key: relationships are
  // mostly created in runs between nodes of the same label sets. It points
  // into groups_, so it is forgotten where groups_ clears and moved to each
  // new group (the only time groups_ can move its values).
  // A copied or moved catalog starts without it: it would point into the
  // other catalog's map.
  struct LastGroup {
    std::pair<const GroupKey, std::vector<TripleEntry*>>* entry = nullptr;
    LastGroup() = default;
    LastGroup(const LastGroup&) noexcept {}
    LastGroup(LastGroup&& other) noexcept { other.entry = nullptr; }
    LastGroup& operator=(const LastGroup&) noexcept {
      entry = nullptr;
      return *this;
    }
    LastGroup& operator=(LastGroup&& other) noexcept {
      entry = nullptr;
      other.entry = nullptr;
      return *this;
    }
  };
  LastGroup last_group_;
};

}  // namespace tavrisk::graph
