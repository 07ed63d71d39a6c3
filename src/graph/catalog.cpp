/*
 * Keeps label counts, numbered label sets and per-triple edge statistics in step with single graph
 * changes. An edge write turns two set numbers and a type into a list of triple entries through
 * group_for, then updates the node counts, histogram and stats of each entry. Raw pointers link
 * these tables: last_group_ points into groups_, whose lists point into triples_, so dropping a
 * triple or giving a set number back must also forget the groups that depend on it. Set numbers
 * come from label_set_id, gain and lose carriers through move_label_set_carriers, and become
 * reusable after release_unused_label_sets.
 */
#include "graph/catalog.h"

#include <absl/hash/hash.h>

#include <algorithm>
#include <limits>

#include "base/hash_growth.h"

namespace tavrisk::graph {

// The names are hashed as three separate strings with their lengths, so ("ab", "c") and ("a",
// "bc") do not run together. Stored patterns hash through this same overload, which lookups by
// view depend on.
std::size_t TripleHash::operator()(const TripleKey& k) const noexcept {
  using SV = absl::string_view;
  return absl::HashOf(SV(k.source_label.data(), k.source_label.size()), SV(k.edge_type.data(), k.edge_type.size()),
                      SV(k.target_label.data(), k.target_label.size()));
}

// ---------------------------------------------------------------------------
// Per-node counts

namespace {

// What a triple costs besides its names: its entry, the map's node and slot,
// and its place in a remembered group.
constexpr std::uint64_t kTripleBytes = sizeof(GraphCatalog::TripleMap::value_type) + 48;

// A map entry costs about four times a dense slot (key, count, control byte
// and slack), so the array is the smaller once a quarter of the ids below the
// largest take part; it must also hold enough nodes to be worth its cost.
constexpr std::uint64_t kDenseMinimum = 4096;

// With 4096 nodes the largest id may be at most 16383 (4096 * 4 = 16384); at 16384 the map stays.
bool worth_dense(std::uint64_t size, std::uint64_t largest_id) {
  return size >= kDenseMinimum && size * 4 >= largest_id + 1;
}

}  // namespace

std::uint64_t NodeEdgeCounts::add(NodeId node) {
  const std::uint64_t id = node.value;
  if (dense_mode_) {
    // Growing by at least half keeps rising ids from resizing on each call: a 16384-slot array
    // asked for id 16384 goes to 24576 slots.
    if (id >= dense_.size()) dense_.resize(std::max<std::size_t>(id + 1, dense_.size() + dense_.size() / 2), 0);
    std::uint32_t& slot = dense_[id];
    // One more would wrap the slot to 0. The counts move to the map, and the refusal flag, set
    // before the retry, keeps that retry from converting straight back.
    if (slot == std::numeric_limits<std::uint32_t>::max()) {
      to_sparse();
      dense_refused_ = true;
      return add(node);
    }
    if (slot == 0) ++size_;
    largest_id_ = std::max(largest_id_, id);
    return ++slot;
  }
  std::uint64_t& count = sparse_[id];
  // operator[] inserts a zero for an unknown id, and remove erases entries that reach zero, so a
  // zero here means the node is new to this side.
  if (count == 0) ++size_;
  ++count;
  largest_id_ = std::max(largest_id_, id);
  // Copied out because to_dense replaces sparse_, which would leave the reference dangling.
  const std::uint64_t now = count;
  if (!dense_refused_ && worth_dense(size_, largest_id_)) to_dense();
  return now;
}

std::uint64_t NodeEdgeCounts::remove(NodeId node) {
  const std::uint64_t id = node.value;
  if (dense_mode_) {
    if (id >= dense_.size() || dense_[id] == 0) return 0;
    const std::uint64_t before = dense_[id]--;
    // The slot stays in the array at zero, so size_ has to be tracked apart from the array's
    // length. Neither removal path lowers largest_id_.
    if (before == 1) --size_;
    return before;
  }
  auto it = sparse_.find(id);
  if (it == sparse_.end()) return 0;
  const std::uint64_t before = it->second;
  if (before <= 1) {
    sparse_.erase(it);
    --size_;
  } else {
    --it->second;
  }
  return before;
}

std::uint64_t NodeEdgeCounts::count(NodeId node) const {
  if (dense_mode_) return node.value < dense_.size() ? dense_[node.value] : 0;
  auto it = sparse_.find(node.value);
  return it == sparse_.end() ? 0 : it->second;
}

// All counts are checked before anything changes, so a refusal leaves the map in use as it was.
// The array is also allocated before the map is let go.
void NodeEdgeCounts::to_dense() {
  for (const auto& [id, count] : sparse_) {
    if (count >= std::numeric_limits<std::uint32_t>::max()) {
      dense_refused_ = true;
      return;
    }
  }
  dense_.assign(largest_id_ + 1, 0);
  for (const auto& [id, count] : sparse_) dense_[id] = static_cast<std::uint32_t>(count);
  sparse_ = {};
  dense_mode_ = true;
}

void NodeEdgeCounts::to_sparse() {
  sparse_.reserve(size_);
  for (std::size_t id = 0; id < dense_.size(); ++id) {
    // Zero slots are skipped, since in the map an entry stands for a node with at least one edge.
    if (dense_[id] != 0) sparse_.emplace(id, dense_[id]);
  }
  dense_ = {};
  dense_mode_ = false;
}

// ---------------------------------------------------------------------------
// The catalog

void GraphCatalog::make_room(std::size_t labels, std::size_t label_sets) {
  if (labels > 0) base::grow_beside(label_counts_, labels);
  if (label_sets == 0) return;
  base::grow_beside(label_set_ids_, label_sets);
  if (label_sets_.capacity() - label_sets_.size() < label_sets) {
    // Doubling keeps a series of small requests from reallocating each time: 100 full slots asked
    // for one more become 200.
    label_sets_.reserve(std::max(label_sets_.size() + label_sets, label_sets_.size() * 2));
  }
}

bool GraphCatalog::on_label_added(std::string_view label, std::uint64_t count) {
  auto it = label_counts_.find(label);
  const bool created = it == label_counts_.end();
  if (created) {
    // The key is copied and the room made before the insert, so a failure in either leaves no
    // half-made entry. The returned flag tells the caller whether forget_label would undo the
    // call.
    std::string key(label);
    base::grow_beside(label_counts_);
    it = label_counts_.emplace(std::move(key), 0).first;
  }
  it->second += count;
  return created;
}

void GraphCatalog::forget_label(std::string_view label) {
  if (auto it = label_counts_.find(label); it != label_counts_.end()) label_counts_.erase(it);
}

void GraphCatalog::on_label_removed(std::string_view label) {
  auto it = label_counts_.find(label);
  if (it != label_counts_.end() && it->second > 0) --it->second;
}

std::uint64_t GraphCatalog::label_count(std::string_view label) const {
  auto it = label_counts_.find(label);
  return it == label_counts_.end() ? 0 : it->second;
}

// Must give the same value as the overload for views, or a lookup by views would miss the stored
// key. The result depends on the order of the names, hence the sorting in label_set_id.
std::size_t GraphCatalog::LabelSetKeyHash::operator()(const std::vector<Label>& names) const {
  std::size_t h = absl::HashOf(names.size());
  for (const Label& n : names) h = absl::HashOf(h, absl::string_view(n.data(), n.size()));
  return h;
}

std::size_t GraphCatalog::LabelSetKeyHash::operator()(const std::vector<std::string_view>& names) const {
  std::size_t h = absl::HashOf(names.size());
  for (std::string_view n : names) h = absl::HashOf(h, absl::string_view(n.data(), n.size()));
  return h;
}

std::size_t GraphCatalog::GroupHash::operator()(const GroupKeyView& k) const {
  return absl::HashOf(k.source, k.target, absl::string_view(k.edge_type.data(), k.edge_type.size()));
}

GraphCatalog::LabelSetId GraphCatalog::label_set_id(const LabelSet& labels) {
  if (labels.empty()) return 0;
  std::vector<std::string_view> names(labels.begin(), labels.end());
  return label_set_id(names);
}

GraphCatalog::LabelSetId GraphCatalog::label_set_id(std::vector<std::string_view>& names) {
  if (names.empty()) return 0;
  // Keys are compared position by position, so {B, A} must become {A, B} to find the same number.
  std::sort(names.begin(), names.end());
  if (auto it = label_set_ids_.find(names); it != label_set_ids_.end()) return it->second;
  const bool reuse = !free_label_set_ids_.empty();
  // The numbers are 32 bits wide, and each set needs a node to carry it.
  if (!reuse && label_sets_.size() > std::numeric_limits<LabelSetId>::max()) throw std::bad_alloc();
  // Everything that can fail comes first: the copies of the names (one for
  // the table by number, one for the key), and room in every table. A copy
  // or a growth failing inside the key table would leave it unusable.
  std::vector<Label> set(names.begin(), names.end());
  std::vector<Label> key = set;
  base::grow_beside(label_set_ids_);
  if (!reuse) {
    label_sets_.reserve(label_sets_.size() + 1);
    // label_set_uses_ runs parallel to label_sets_, and the two lists below may come to hold each
    // number once, the new one included.
    label_set_uses_.reserve(label_sets_.size() + 1);
    unused_label_sets_.reserve(label_sets_.size() + 1);
    free_label_set_ids_.reserve(label_sets_.size() + 1);
  }
  LabelSetId id;
  if (reuse) {
    id = free_label_set_ids_.back();
    free_label_set_ids_.pop_back();
    label_sets_[id] = std::move(set);
    // Resetting the record clears its released flag; otherwise the next release would throw out
    // groups that use the renewed number.
    label_set_uses_[id] = LabelSetUse{};
  } else {
    id = static_cast<LabelSetId>(label_sets_.size());
    label_sets_.push_back(std::move(set));
    label_set_uses_.emplace_back();
  }
  label_set_ids_.emplace(std::move(key), id);
  // Carried by no node yet: forgotten at the next release unless one takes it.
  label_set_uses_[id].noted = true;
  unused_label_sets_.push_back(id);
  return id;
}

void GraphCatalog::move_label_set_carriers(LabelSetId from, LabelSetId to, std::uint64_t nodes) {
  if (from == to || nodes == 0) return;
  if (to != 0) label_set_uses_[to].carriers += nodes;
  if (from == 0) return;
  LabelSetUse& use = label_set_uses_[from];
  use.carriers = use.carriers > nodes ? use.carriers - nodes : 0;
  // The noted flag keeps a number from entering the list twice, which is what bounds the list by
  // the room reserved. A set that drops to 0, is taken up again and drops once more is still
  // listed once.
  if (use.carriers == 0 && !use.noted) {
    use.noted = true;
    unused_label_sets_.push_back(from);  // within the room made with the number
  }
}

void GraphCatalog::release_unused_label_sets() {
  if (unused_label_sets_.empty()) return;
  bool released = false;
  for (LabelSetId id : unused_label_sets_) {
    LabelSetUse& use = label_set_uses_[id];
    use.noted = false;
    if (use.carriers != 0) continue;  // carried again since
    // The key is found by the set's names, so it must go before the next line empties them.
    if (auto it = label_set_ids_.find(label_sets_[id]); it != label_set_ids_.end()) label_set_ids_.erase(it);
    std::vector<Label>().swap(label_sets_[id]);
    use.released = true;
    free_label_set_ids_.push_back(id);
    released = true;
  }
  unused_label_sets_.clear();
  if (!released) return;
  // A remembered group may name a number given back, which a new set may take.
  absl::erase_if(groups_, [&](const auto& group) {
    return label_set_uses_[group.first.source].released || label_set_uses_[group.first.target].released;
  });
  last_group_.entry = nullptr;
}

namespace {

// Averages cover only nodes that take part in the triple: 6 edges from 2 sources to 3 targets give
// a fan-out of 3.0 and a fan-in of 2.0.
void refresh_stats(GraphCatalog::TripleEntry& e) {
  TripleStats& st = e.stats;
  st.distinct_sources = e.sources.size();
  st.distinct_targets = e.targets.size();
  st.avg_fan_out =
      st.distinct_sources == 0 ? 0.0 : static_cast<double>(st.edge_count) / static_cast<double>(st.distinct_sources);
  st.avg_fan_in =
      st.distinct_targets == 0 ? 0.0 : static_cast<double>(st.edge_count) / static_cast<double>(st.distinct_targets);
  st.max_fan_out = e.fan_out_histogram.empty() ? 0 : e.fan_out_histogram.size() - 1;
}

}  // namespace

// Tries the last group, then the map, then builds the list with one entry per label pair: {A, B}
// to {C} gives two triples. The reference lasts only until groups_ next changes.
const std::vector<GraphCatalog::TripleEntry*>& GraphCatalog::group_for(LabelSetId source_labels,
                                                                         std::string_view edge_type,
                                                                         LabelSetId target_labels) {
  const auto* last = last_group_.entry;
  if (last != nullptr && last->first.source == source_labels && last->first.target == target_labels &&
      last->first.edge_type == edge_type) {
    return last->second;
  }
  if (auto it = groups_.find(GroupKeyView{source_labels, target_labels, edge_type}); it != groups_.end()) {
    last_group_.entry = &*it;
    return it->second;
  }
  const std::vector<Label>& sources = label_sets_[source_labels];
  const std::vector<Label>& targets = label_sets_[target_labels];
  std::vector<TripleEntry*> group;
  try {
    group.reserve(sources.size() * targets.size());
    for (const Label& s : sources) {
      for (const Label& t : targets) {
        auto it = triples_.find(TripleKey{s, edge_type, t});
        if (it == triples_.end()) {
          // An edge between nodes of many labels makes many triples (a
          // self-loop on a node of n labels n x n): they count toward the
          // statement's memory, as the tables of its own data do.
          if (!base::charge_memory(kTripleBytes)) throw std::bad_alloc();
          TriplePattern key{s, std::string(edge_type), t};
          base::grow_beside(triples_);
          it = triples_.emplace(std::move(key), TripleEntry{}).first;
        }
        // Cannot reallocate after the reserve above, and the pointer holds because a node map does
        // not move its entries when it grows.
        group.push_back(&it->second);
      }
    }
    GroupKey key{source_labels, target_labels, std::string(edge_type)};
    base::grow_beside(groups_);
    last_group_.entry = &*groups_.emplace(std::move(key), std::move(group)).first;
  } catch (...) {
    // Triples made here count no edge yet (one whose last edge goes is
    // dropped); they go again, and the catalog is as it was.
    for (const Label& s : sources) {
      for (const Label& t : targets) {
        auto it = triples_.find(TripleKey{s, edge_type, t});
        if (it != triples_.end() && it->second.stats.edge_count == 0) triples_.erase(it);
      }
    }
    throw;
  }
  return last_group_.entry->second;
}

void GraphCatalog::on_edge_created(NodeId source, LabelSetId source_labels, std::string_view edge_type, NodeId target,
                                   LabelSetId target_labels) {
  // An end without labels forms no triple, so the edge is not counted at all.
  if (source_labels == 0 || target_labels == 0) return;
  for (TripleEntry* e : group_for(source_labels, edge_type, target_labels)) add_edge(*e, source, target);
}

// Looks the triples up directly instead of through group_for, which would create missing ones. The
// empty set needs no check, as its list of names gives the loops nothing to do.
void GraphCatalog::on_edge_deleted(NodeId source, LabelSetId source_labels, std::string_view edge_type, NodeId target,
                                   LabelSetId target_labels) {
  bool dropped = false;
  for (const Label& s : label_sets_[source_labels]) {
    for (const Label& t : label_sets_[target_labels]) {
      auto it = triples_.find(TripleKey{s, edge_type, t});
      // remove_edge does its work inside this condition; only a triple that has just lost its last
      // edge gets past it.
      if (it == triples_.end() || !remove_edge(it->second, source, target)) continue;
      triples_.erase(it);
      dropped = true;
    }
  }
  // A remembered group may point at a dropped triple.
  if (dropped) {
    groups_.clear();
    last_group_.entry = nullptr;
  }
}

void GraphCatalog::add_edge(TripleEntry& e, NodeId source, NodeId target) {
  const std::uint64_t c = e.sources.add(source);
  auto& hist = e.fan_out_histogram;
  // The source moves up one bucket: going from 2 edges to 3 takes it out of hist[2] and puts it in
  // hist[3], growing the histogram to 4 slots if needed. A first edge has no bucket to leave.
  if (c > 1) --hist[c - 1];
  if (hist.size() <= c) hist.resize(c + 1, 0);
  ++hist[c];
  e.targets.add(target);
  ++e.stats.edge_count;
  refresh_stats(e);
}

// The source moves down one bucket and empty buckets at the end are cut off: {0, 2, 1} becomes {0,
// 3} when the node with 2 edges loses one, so the maximum falls to 1. On true the stats are left
// stale, because the caller erases the entry.
bool GraphCatalog::remove_edge(TripleEntry& e, NodeId source, NodeId target) {
  if (const std::uint64_t c = e.sources.remove(source); c > 0) {
    auto& hist = e.fan_out_histogram;
    --hist[c];
    if (c > 1) ++hist[c - 1];
    while (!hist.empty() && hist.back() == 0) hist.pop_back();
  }
  e.targets.remove(target);
  if (e.stats.edge_count > 0) --e.stats.edge_count;
  if (e.stats.edge_count == 0) return true;
  refresh_stats(e);
  return false;
}

// Walks all the triples, as the map cannot be searched without a target label. Fan-outs of 2.0 and
// 1.5 towards two target labels give 3.5; a neighbour carrying both labels counts in both.
double GraphCatalog::estimate_expand_out(std::string_view label, std::string_view edge_type) const {
  double sum = 0.0;
  bool matched = false;
  for (const auto& [pattern, entry] : triples_) {
    if (pattern.source_label == label && pattern.edge_type == edge_type) {
      sum += entry.stats.avg_fan_out;
      matched = true;
    }
  }
  return matched ? sum : 1.0;
}

double GraphCatalog::estimate_expand_in(std::string_view label, std::string_view edge_type) const {
  double sum = 0.0;
  bool matched = false;
  for (const auto& [pattern, entry] : triples_) {
    if (pattern.target_label == label && pattern.edge_type == edge_type) {
      sum += entry.stats.avg_fan_in;
      matched = true;
    }
  }
  return matched ? sum : 1.0;
}

// The pointer leads into the live entry, so later edge writes change what it shows, and it dangles
// once the triple is dropped.
const TripleStats* GraphCatalog::triple_stats(std::string_view source_label, std::string_view edge_type,
                                              std::string_view target_label) const {
  auto it = triples_.find(TripleKey{source_label, edge_type, target_label});
  return it == triples_.end() ? nullptr : &it->second.stats;
}

void GraphCatalog::clear() {
  label_counts_.clear();
  groups_.clear();
  last_group_.entry = nullptr;
  triples_.clear();
  label_set_ids_.clear();
  // Slot 0 must remain for the empty set in both parallel tables. Numbers handed out earlier no
  // longer mean anything after this.
  label_sets_.assign(1, std::vector<Label>{});
  label_set_uses_.assign(1, LabelSetUse{});
  unused_label_sets_.clear();
  free_label_set_ids_.clear();
}

}  // namespace tavrisk::graph
