/*
 * Answers order queries on a poset and rolls measures up over everything at or below a node. The
 * shape of the poset picks the encoding: pre-order intervals for a forest, intervals plus a list
 * of extra parent edges when those are few, or chains with per-node reach lists; one that is too
 * wide is declined. Building fixes the numbering, and stored rollups are laid out by it. A measure
 * must be set before updates take effect or rollups other than Count answer; an update writes the
 * node's value first, then patches each stored rollup.
 */
#include "index/hierarchy/oeh.h"

#include <absl/container/flat_hash_set.h>
#include <absl/container/inlined_vector.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace tavrisk::index::hierarchy {

std::string_view encoding_name(EncodingKind kind) {
  switch (kind) {
    case EncodingKind::NestedSet:
      return "nested-set";
    case EncodingKind::Chain:
      return "chain";
    case EncodingKind::NearTree:
      return "near-tree";
  }
  return "nested-set";
}

// ---------------------------------------------------------------------------
// Choosing and building

Probe OehIndex::probe(const Poset& poset) {
  const std::size_t n = poset.node_count();
  std::size_t extra = 0;
  for (Pos x = 0; x < n; ++x) {
    const std::size_t parents = poset.parents(x).size();
    // A node with three parents adds 2; a total of zero means the poset is a forest.
    if (parents > 1) extra += parents - 1;
  }
  if (extra == 0) return Probe{Probe::Choice::NestedSet, 0, 0, 0};
  // Integer division sets the limit: 1000 nodes allow 50 extra edges, while fewer than 20 nodes
  // allow none and go on to the chain test.
  if (extra <= std::min<std::size_t>(n / 20, 100000)) return Probe{Probe::Choice::NearTree, extra, 0, 0};
  const std::size_t width = decompose_chains(poset).count();
  // The cap grows with the square root of the size: 10000 nodes allow 800 chains, and 49 nodes
  // would give 56, raised to 64.
  const auto cap = std::max<std::size_t>(static_cast<std::size_t>(8.0 * std::sqrt(static_cast<double>(n))), 64);
  // Posets of up to 100 nodes are accepted at any width.
  if (width > cap && n > 100) return Probe{Probe::Choice::Declined, extra, width, cap};
  return Probe{Probe::Choice::Chain, extra, width, cap};
}

std::expected<OehIndex, HierarchyError> OehIndex::build(Poset poset) {
  // Probing comes before the move, since a builder takes the poset over; the declined path leaves
  // it in place and still reads its node count.
  const Probe shape = probe(poset);
  switch (shape.choice) {
    case Probe::Choice::NestedSet:
      return build_nested_set(std::move(poset));
    case Probe::Choice::NearTree:
      return build_near_tree(std::move(poset));
    case Probe::Choice::Chain:
      return build_chain(std::move(poset));
    case Probe::Choice::Declined:
      break;
  }
  return std::unexpected(HierarchyError::declined(shape.width, shape.cap, poset.node_count()));
}

// Numbers nodes in pre-order by a depth-first walk over `kids`, so a subtree fills one unbroken
// run of order_, from its root's pre to its end, both inclusive. If 0 has children 1 and 2, and 1
// has child 3, order_ is 0, 1, 3, 2 and node 1 spans [1, 2]. The explicit stack keeps deep
// hierarchies off the call stack.
void OehIndex::number_forest(const PositionLists& kids) {
  const std::size_t n = node_count();
  span_.assign(n, Interval{});
  order_.assign(n, 0);
  std::uint32_t counter = 0;
  // (node, next child to enter)
  std::vector<std::pair<Pos, std::uint32_t>> stack;
  for (Pos root = 0; root < n; ++root) {
    if (!poset_.parents(root).empty()) continue;
    span_[root].pre = counter;
    order_[counter++] = root;
    stack.emplace_back(root, 0);
    while (!stack.empty()) {
      auto& [x, next] = stack.back();
      const std::span<const Pos> ks = kids[x];
      if (next < ks.size()) {
        // `x` and `next` refer into the stack, and the emplace below may reallocate it, so `next`
        // is advanced first and neither is used afterwards.
        const Pos c = ks[next++];
        span_[c].pre = counter;
        order_[counter++] = c;
        stack.emplace_back(c, 0);
      } else {
        // All of x's subtree is numbered by now, so the last number handed out closes it; a leaf
        // ends at its own pre.
        span_[x].end = counter - 1;
        stack.pop_back();
      }
    }
  }
}

OehIndex OehIndex::build_nested_set(Poset poset) {
  OehIndex ix(std::move(poset), EncodingKind::NestedSet);
  // The child lists come from the index's own poset because the parameter has been moved from.
  ix.number_forest(ix.poset_.child_lists());
  return ix;
}

OehIndex OehIndex::build_near_tree(Poset poset) {
  OehIndex ix(std::move(poset), EncodingKind::NearTree);
  const std::size_t n = ix.node_count();
  // Each node's first parent is its tree parent; further parents are exceptions.
  std::vector<std::pair<Pos, Pos>> tree_pairs;
  tree_pairs.reserve(n);
  for (Pos i = 0; i < n; ++i) {
    const std::span<const Pos> ps = ix.poset_.parents(i);
    if (ps.empty()) continue;
    tree_pairs.emplace_back(ps[0], i);
    // Stored as (child, extra parent).
    for (std::size_t j = 1; j < ps.size(); ++j) ix.exceptions_.emplace_back(i, ps[j]);
  }
  ix.number_forest(PositionLists::group(n, tree_pairs));
  // Sorting by the child's number puts one child's entries side by side, which the grouping below
  // relies on; stability keeps its parents in their given order.
  std::stable_sort(ix.exceptions_.begin(), ix.exceptions_.end(),
                   [&](const auto& x, const auto& y) { return ix.span_[x.first].pre < ix.span_[y.first].pre; });

  // One group per child with exceptions, in the same pre-order as the list.
  for (std::uint32_t e = 0; e < ix.exceptions_.size();) {
    std::uint32_t last = e;
    while (last < ix.exceptions_.size() && ix.exceptions_[last].first == ix.exceptions_[e].first) ++last;
    // The group covers the half-open range [e, last); its link is filled in by the pre-order pass
    // below.
    ix.groups_.push_back(ExceptionGroup{e, last, kNone});
    e = last;
  }
  // Parents come before children in pre-order, so each node finds the group
  // above its tree parent already set.
  ix.group_above_.assign(n, kNone);
  std::size_t next_group = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const Pos v = ix.order_[i];
    const std::span<const Pos> ps = ix.poset_.parents(v);
    const std::uint32_t above = ps.empty() ? kNone : ix.group_above_[ps[0]];
    // Groups and nodes are both in pre-order, so a single cursor finds each node's own group.
    if (next_group < ix.groups_.size() && ix.exceptions_[ix.groups_[next_group].first].first == v) {
      // A node's own group links to the nearest one above it, so following `next` climbs through
      // the tree ancestors that have extra parents. A node without a group inherits the one above
      // its tree parent.
      ix.groups_[next_group].next = above;
      ix.group_above_[v] = static_cast<std::uint32_t>(next_group++);
    } else {
      ix.group_above_[v] = above;
    }
  }
  // The same edges keyed by the parent's number let near_tree_ranges find, by binary search, the
  // children attached to any node of a subtree.
  ix.by_parent_pre_.reserve(ix.exceptions_.size());
  for (const auto& [child, parent] : ix.exceptions_) ix.by_parent_pre_.emplace_back(ix.span_[parent].pre, child);
  std::sort(ix.by_parent_pre_.begin(), ix.by_parent_pre_.end());
  return ix;
}

// Splits the poset greedily into downward paths: each starts at the highest node not yet taken and
// follows the first untaken child until there is none. Every node lands in exactly one chain, and
// a node is above all those after it in its chain. For 0 over 1 and 2, both over 3, with children
// in that order, the chains are 0, 1, 3 and 2. The number of chains need not be the smallest
// possible.
Chains OehIndex::decompose_chains(const Poset& poset) {
  Chains chains;
  const std::size_t n = poset.node_count();
  chains.nodes.reserve(n);
  std::vector<std::uint8_t> taken(n, 0);
  const std::span<const Pos> topo = poset.topo_order();
  // Walks the order backwards, parents first, where build_chain walks it forwards, children first.
  for (auto it = topo.rbegin(); it != topo.rend(); ++it) {
    Pos x = *it;
    if (taken[x]) continue;
    while (true) {
      chains.nodes.push_back(x);
      taken[x] = 1;
      const std::span<const Pos> kids = poset.children(x);
      auto next = std::find_if(kids.begin(), kids.end(), [&](Pos c) { return !taken[c]; });
      if (next == kids.end()) break;
      x = *next;
    }
    // The end of this chain is also the start of the next.
    chains.offsets.push_back(chains.nodes.size());
  }
  return chains;
}

// Gives each node a reach list with one (chain, place) pair per chain it reaches, place being the
// highest it reaches there. Since a chain runs downward, everything from that place on is reached
// too. With chains 0, 1, 3 and 2, where 0 is over 1 and 2 and both are over 3, node 2 has the list
// (0, 2), (1, 0) and node 0 has (0, 0), (1, 0).
OehIndex OehIndex::build_chain(Poset poset) {
  OehIndex ix(std::move(poset), EncodingKind::Chain);
  const std::size_t n = ix.node_count();
  ix.chains_ = decompose_chains(ix.poset_);
  ix.chain_of_.assign(n, {0, 0});
  for (std::uint32_t c = 0; c < ix.chains_.count(); ++c) {
    const std::span<const Pos> chain = ix.chains_[c];
    for (std::uint32_t k = 0; k < chain.size(); ++k) ix.chain_of_[chain[k]] = {c, k};
  }
  // Bottom-up, so each child's list is done before its parents merge it;
  // `best` holds the smallest place per chain seen for the current node.
  ix.reach_ref_.assign(n, ReachRef{});
  std::vector<std::uint32_t> best(ix.chains_.count(), kNone);
  std::vector<std::uint32_t> touched;
  for (Pos x : ix.poset_.topo_order()) {
    touched.clear();
    auto note = [&](std::uint32_t c, std::uint32_t k) {
      // kNone marks a chain not yet seen for this node, so `touched` gets each chain once.
      if (best[c] == kNone) {
        best[c] = k;
        touched.push_back(c);
      } else if (k < best[c]) {
        best[c] = k;
      }
    };
    note(ix.chain_of_[x].first, ix.chain_of_[x].second);
    for (Pos y : ix.poset_.children(x)) {
      for (const auto& [c, k] : ix.reach(y)) note(c, k);
    }
    // Ascending chain numbers are what the search in subsumes depends on.
    std::sort(touched.begin(), touched.end());
    // Recorded before the entries are appended, so the current size is where this list starts.
    ix.reach_ref_[x] = ReachRef{ix.reach_.size(), static_cast<std::uint32_t>(touched.size())};
    for (std::uint32_t c : touched) {
      ix.reach_.emplace_back(c, best[c]);
      // Resetting only the touched chains ties the cost per node to its list length, not to the
      // total number of chains.
      best[c] = kNone;
    }
  }
  return ix;
}

// ---------------------------------------------------------------------------
// Order queries

bool OehIndex::subsumes(Pos a, Pos b) const {
  // True when `a` is at or below `b`; a node subsumes itself in this sense.
  switch (kind_) {
    case EncodingKind::NestedSet:
      return in_tree(a, b);
    case EncodingKind::NearTree:
      return in_tree(a, b) || via_exception(a, b);
    case EncodingKind::Chain: {
      const auto [c, k] = chain_of_[a];
      const ReachRef ref = reach_ref_[b];
      if (ref.len == 0) return false;
      // Chain numbers in a list are distinct and ascending, so chain c can
      // only sit between places c - (width - len) and c: a node that reaches
      // every chain finds c at place c without a search.
      const std::uint32_t missing = static_cast<std::uint32_t>(chains_.count()) - ref.len;
      const auto* first = reach_.data() + ref.start;
      // With 10 chains and a list of 8, two are missing, so chain 5 can only be at places 3 to 5.
      const auto* lo = first + (c > missing ? c - missing : 0);
      const auto* hi = first + std::min(c + 1, ref.len);
      auto it = std::lower_bound(lo, hi, c, [](const auto& e, std::uint32_t v) { return e.first < v; });
      // b reaches chain c from the stored place downward, so it covers `a` exactly when that place
      // is not below a's.
      return it != hi && it->first == c && it->second <= k;
    }
  }
  return false;
}

// Is `a` at or below `b` through extra parent edges? Every upward path from
// `a` climbs tree edges to some node, takes one of its extra parents, and goes
// on from there. The groups of a node's tree ancestors are linked, so a node's
// exceptions are found without scanning the list; a group already scanned is
// not scanned again (the rest of its links were scanned with it), which
// bounds the search by the number of exceptions. The work list replaces
// recursion: chains of extra parents can be as long as the list itself.
bool OehIndex::via_exception(Pos a, Pos b) const {
  // Neither `a` nor any tree ancestor has an extra parent, so tree edges are the only way up.
  if (group_above_[a] == kNone) return false;
  // Most searches scan a handful of groups: those stay in inline storage,
  // and only a long search moves its scanned set into a hash set.
  absl::InlinedVector<std::uint32_t, 16> scanned_few;
  absl::flat_hash_set<std::uint32_t> scanned_many;
  auto first_scan = [&](std::uint32_t g) {
    // The hash set stays empty until the inline list is full; from then on, being non-empty is
    // what directs every lookup to it.
    if (scanned_many.empty()) {
      if (std::find(scanned_few.begin(), scanned_few.end(), g) != scanned_few.end()) return false;
      if (scanned_few.size() < scanned_few.capacity()) {
        scanned_few.push_back(g);
        return true;
      }
      scanned_many.insert(scanned_few.begin(), scanned_few.end());
    }
    return scanned_many.insert(g).second;
  };
  absl::InlinedVector<Pos, 16> pending{a};
  while (!pending.empty()) {
    const Pos s = pending.back();
    pending.pop_back();
    for (std::uint32_t g = group_above_[s]; g != kNone; g = groups_[g].next) {
      if (!first_scan(g)) break;
      for (std::uint32_t e = groups_[g].first; e < groups_[g].last; ++e) {
        const Pos p = exceptions_[e].second;
        // p lies above `a`, so b is found once p is in b's subtree. If D has the extra parent C
        // and E is D's tree child, asking whether E is below C starts at D's group, reads p = C
        // and succeeds at once.
        if (in_tree(p, b)) return true;
        // A parent with no group on or above it has no further extra edges to follow.
        if (group_above_[p] != kNone) pending.push_back(p);
      }
    }
  }
  return false;
}

// An unknown id gives no answer rather than false, so callers can tell it from a node that is
// simply not below.
std::optional<bool> OehIndex::subsumes_ids(graph::NodeId a, graph::NodeId b) const {
  const auto pa = poset_.idx(a);
  if (!pa) return std::nullopt;
  const auto pb = poset_.idx(b);
  if (!pb) return std::nullopt;
  return subsumes(*pa, *pb);
}

// Collects everything at or below p as disjoint inclusive ranges in ascending order. It starts
// from p's subtree and adds the subtree of any child attached by an extra edge to a node already
// inside, repeating for what was added. If p spans [0, 2] and a node spanning [7, 9] has an extra
// parent numbered 1, the result is [0, 2] and [7, 9].
std::vector<OehIndex::Interval> OehIndex::near_tree_ranges(Pos p) const {
  auto parents_inside = [&](std::uint32_t s, std::uint32_t e) {
    // Position 0 is the smallest second member, so the search stops at the first entry whose
    // parent number is at least s.
    auto lo = std::lower_bound(by_parent_pre_.begin(), by_parent_pre_.end(), std::pair<std::uint32_t, Pos>{s, 0});
    auto hi = lo;
    while (hi != by_parent_pre_.end() && hi->first <= e) ++hi;
    return std::pair{lo, hi};
  };
  {
    auto [lo, hi] = parents_inside(span_[p].pre, span_[p].end);
    // With no extra edge leading out of the subtree, its span is already the whole answer.
    if (lo == hi) return {span_[p]};
  }
  // Subtrees are nested or disjoint, so the union is a set of disjoint
  // ranges, keyed by their first pre-order number.
  std::map<std::uint32_t, std::uint32_t> ranges;
  auto covered = [&](std::uint32_t q) {
    // Only the last range starting at or before q can contain it, because the ranges do not
    // overlap.
    auto it = ranges.upper_bound(q);
    if (it == ranges.begin()) return false;
    return std::prev(it)->second >= q;
  };
  std::vector<Pos> pending{p};
  while (!pending.empty()) {
    const Pos x = pending.back();
    pending.pop_back();
    const std::uint32_t s = span_[x].pre, e = span_[x].end;
    // Checking the first number is enough, since a subtree that starts inside another lies wholly
    // inside it. The test is repeated here because a larger range may have been added while x was
    // waiting.
    if (covered(s)) continue;
    // Ranges that start within [s, e] are subtrees of x, so the new range replaces them and no
    // node is listed twice.
    ranges.erase(ranges.lower_bound(s), ranges.upper_bound(e));
    ranges.emplace(s, e);
    auto [lo, hi] = parents_inside(s, e);
    for (auto it = lo; it != hi; ++it) {
      if (!covered(span_[it->second].pre)) pending.push_back(it->second);
    }
  }
  std::vector<Interval> out;
  out.reserve(ranges.size());
  for (const auto& [s, e] : ranges) out.push_back(Interval{s, e});
  return out;
}

// The result includes p, and its order depends on the encoding: pre-order for a nested set, chain
// after chain for chains, ascending position for a near-tree.
std::vector<Pos> OehIndex::descendants(Pos p) const {
  std::vector<Pos> out;
  switch (kind_) {
    case EncodingKind::NestedSet:
      out.assign(order_.begin() + span_[p].pre, order_.begin() + span_[p].end + 1);
      break;
    case EncodingKind::Chain:
      out.reserve(descendant_count(p));
      for (const auto& [c, k] : reach(p)) {
        const std::span<const Pos> chain = chains_[c];
        // The tails of different chains share no node, so no duplicates need removing.
        out.insert(out.end(), chain.begin() + k, chain.end());
      }
      break;
    case EncodingKind::NearTree:
      for (const Interval& r : near_tree_ranges(p)) {
        out.insert(out.end(), order_.begin() + r.pre, order_.begin() + r.end + 1);
      }
      std::sort(out.begin(), out.end());
      break;
  }
  return out;
}

// Counts p itself and works from the encoding without listing nodes: a span of [3, 7] gives 5, and
// reaching place 2 of a five-node chain adds 3.
std::uint64_t OehIndex::descendant_count(Pos p) const {
  switch (kind_) {
    case EncodingKind::NestedSet:
      return std::uint64_t{span_[p].end} - span_[p].pre + 1;
    case EncodingKind::Chain: {
      std::uint64_t total = 0;
      for (const auto& [c, k] : reach(p)) total += chains_[c].size() - k;
      return total;
    }
    case EncodingKind::NearTree: {
      std::uint64_t total = 0;
      for (const Interval& r : near_tree_ranges(p)) total += std::uint64_t{r.end} - r.pre + 1;
      return total;
    }
  }
  return 0;
}

std::vector<Pos> OehIndex::lowest_common_ancestors(Pos a, Pos b) const {
  // With at most one parent per node, the first node on the way up from `a` that also covers b is
  // the only lowest one. If `a` already covers b it is returned itself; nodes in different trees
  // give an empty list.
  if (kind_ == EncodingKind::NestedSet) {
    Pos x = a;
    while (!subsumes(b, x)) {
      const std::span<const Pos> ps = poset_.parents(x);
      if (ps.empty()) return {};
      x = ps[0];
    }
    return {x};
  }
  // The common ancestors are the ancestors of b that are ancestors of a. A
  // common ancestor has another one below it exactly when it is the parent
  // of a common ancestor (the step just below it on the way up from the
  // other), so the lowest are those that are nobody's parent among them.
  auto climb = [&](Pos from, auto&& visit) {
    // Nodes are marked when queued, so one reachable by several paths is visited once. The start
    // counts as its own ancestor.
    absl::flat_hash_set<Pos> seen{from};
    std::vector<Pos> pending{from};
    while (!pending.empty()) {
      const Pos x = pending.back();
      pending.pop_back();
      visit(x);
      for (Pos p : poset_.parents(x)) {
        if (seen.insert(p).second) pending.push_back(p);
      }
    }
  };
  absl::flat_hash_set<Pos> above_a;
  climb(a, [&](Pos x) { above_a.insert(x); });
  std::vector<Pos> common;
  climb(b, [&](Pos x) {
    if (above_a.contains(x)) common.push_back(x);
  });
  absl::flat_hash_set<Pos> higher;
  // If 1 and 2 are both above 3 and 4, and 0 is above 1 and 2, the common ancestors of 3 and 4 are
  // 0, 1 and 2; 0 is a parent of another, leaving 1 and 2.
  for (Pos c : common) {
    for (Pos p : poset_.parents(c)) higher.insert(p);
  }
  std::vector<Pos> out;
  for (Pos c : common) {
    if (!higher.contains(c)) out.push_back(c);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// An unknown id gives none, while two known nodes without a shared ancestor give an empty list.
// Ids come out in order of position.
std::optional<std::vector<graph::NodeId>> OehIndex::lowest_common_ancestors_ids(graph::NodeId a,
                                                                                 graph::NodeId b) const {
  const auto pa = poset_.idx(a);
  if (!pa) return std::nullopt;
  const auto pb = poset_.idx(b);
  if (!pb) return std::nullopt;
  std::vector<graph::NodeId> out;
  for (Pos p : lowest_common_ancestors(*pa, *pb)) out.push_back(poset_.ids()[p]);
  return out;
}

// Returns the total first, then the part that belongs to the encoding alone.
std::pair<std::uint64_t, std::uint64_t> OehIndex::size_bytes() const {
  std::uint64_t structural = 0;
  switch (kind_) {
    case EncodingKind::NestedSet:
      // Three 4-byte numbers per node, two for the span and one for order_: 1000 nodes count as
      // 12000 bytes.
      structural = 4 * (3 * std::uint64_t{span_.size()});
      break;
    case EncodingKind::NearTree:
      structural = 4 * (3 * std::uint64_t{span_.size()}) + 8 * std::uint64_t{exceptions_.size()};
      break;
    case EncodingKind::Chain:
      structural = 4 * std::uint64_t{chains_.nodes.size()} + 8 * std::uint64_t{chain_of_.size()} +
                   8 * std::uint64_t{reach_.size()};
      break;
  }
  std::uint64_t rollup = 0;
  for (const auto& data : rollups_) {
    if (!data) continue;
    rollup += std::visit(
        [](const auto& d) -> std::uint64_t {
          using T = std::decay_t<decltype(d)>;
          if constexpr (std::is_same_v<T, Fenwick> || std::is_same_v<T, SegmentTree>) {
            return d.size_bytes();
          } else if constexpr (std::is_same_v<T, ChainSuffix>) {
            return 32 * std::uint64_t{d.entries.size()};
          } else {
            return 0;
          }
        },
        *data);
  }
  return {structural + rollup, structural};
}

// ---------------------------------------------------------------------------
// Measures and rollups

std::vector<MeasureValue> OehIndex::values_in_pre_order(RollupOp op) const {
  const MeasureValue identity = rollup_identity(op);
  std::vector<MeasureValue> laid(order_.size());
  // Indexing by pre-order number makes every subtree a contiguous slice, which is what the range
  // structures query.
  for (std::size_t i = 0; i < order_.size(); ++i) laid[i] = value_or(order_[i], identity);
  return laid;
}

// Recomputes one chain's suffix totals from place k up to its top; those below k do not include k
// and stay valid. For Sum, values 5, 2, 4 give the list 11, 6, 4, 0.
void OehIndex::refresh_chain_suffix(ChainSuffix& data, RollupOp op, std::size_t c, std::size_t k) const {
  const MeasureValue identity = rollup_identity(op);
  const std::span<const Pos> chain = chains_[c];
  // Each chain's list has one extra cell at its end, so chain c starts c cells later than its
  // nodes do: a second chain at node offset 3 has its list at entry 4.
  MeasureValue* list = data.entries.data() + chains_.offsets[c] + c;
  // Goes upward because each cell builds on the one after it; the final cell holds the identity,
  // so the last node needs no special case.
  for (std::size_t j = k + 1; j-- > 0;) list[j] = combine(op, value_or(chain[j], identity), list[j + 1]);
}

OehIndex::RollupData OehIndex::build_rollup(RollupOp op) const {
  switch (kind_) {
    case EncodingKind::NestedSet: {
      const std::vector<MeasureValue> laid = values_in_pre_order(op);
      // A sum can be had by subtracting prefixes; a minimum or maximum cannot, so those use the
      // segment tree.
      if (op == RollupOp::Sum) return Fenwick::build(laid);
      return SegmentTree::build(laid, op);
    }
    case EncodingKind::Chain: {
      ChainSuffix data;
      // One cell per node plus one closing identity per chain.
      data.entries.assign(chains_.nodes.size() + chains_.count(), rollup_identity(op));
      for (std::size_t c = 0; c < chains_.count(); ++c) {
        if (!chains_[c].empty()) refresh_chain_suffix(data, op, c, chains_[c].size() - 1);
      }
      return data;
    }
    case EncodingKind::NearTree:
      break;
  }
  // Holds no totals but still marks the aggregate as available; rollup then folds the descendants
  // on each query.
  return OnDemand{};
}

std::expected<void, HierarchyError> OehIndex::set_measure(std::vector<std::optional<MeasureValue>> values,
                                                          std::span<const RollupOp> aggregates) {
  const std::size_t n = node_count();
  // Checked before anything changes, so a failed call leaves the previous measure and rollups
  // intact.
  if (values.size() != n) return std::unexpected(HierarchyError::internal("measure must cover the poset"));
  // Every stored rollup is dropped, including those not named in `aggregates`.
  for (auto& data : rollups_) data.reset();
  values_.resize(n);
  float_count_ = 0;
  for (std::size_t i = 0; i < n; ++i) {
    values_[i] = MeasureSlot(values[i]);
    if (values[i] && values[i]->is_float()) ++float_count_;
  }
  has_measure_ = true;
  for (RollupOp op : aggregates) {
    // Count is derived from the encoding and needs no stored data.
    if (op == RollupOp::Count) continue;
    rollups_[static_cast<std::size_t>(op)] = build_rollup(op);
  }
  return {};
}

namespace {

// What a Fenwick tree must add when a value goes from `old` to `now`.
MeasureValue fenwick_delta(const std::optional<MeasureValue>& old, const std::optional<MeasureValue>& now) {
  if (!now) {
    // Wrapping negation cancels the old value exactly, even in a total that has wrapped.
    if (old && old->is_int()) return MeasureValue::integer(wrapping_neg(old->as_int()));
    if (old && old->is_float()) return MeasureValue::floating(-old->as_float());
    // A zero delta suits both tree kinds: an integer tree truncates it to 0.
    return MeasureValue::floating(0.0);
  }
  if (!old) {
    if (now->is_empty()) return MeasureValue::floating(0.0);
    return *now;
  }
  // Subtracting as integers keeps the change exact where a double could round: going from 5 to 8
  // adds 3.
  if (old->is_int() && now->is_int()) return MeasureValue::integer(wrapping_sub(now->as_int(), old->as_int()));
  return MeasureValue::floating(now->to_double() - old->to_double());
}

}  // namespace

// Replaces one node's value, or removes it when `value` is none. Returns false and changes nothing
// for an unknown node or before a measure is set.
bool OehIndex::update_measure(graph::NodeId node, std::optional<MeasureValue> value) {
  const std::optional<Pos> at = poset_.idx(node);
  if (!at || !has_measure_) return false;
  const Pos p = *at;
  // Copied before the slot is overwritten, because the Fenwick delta needs the old value.
  const std::optional<MeasureValue> old = measure_at(p);
  if (old && old->is_float()) --float_count_;
  if (value && value->is_float()) ++float_count_;
  // Written before the rollups are patched, since a Fenwick rebuild and a chain refresh both read
  // the new value from here.
  values_[p] = MeasureSlot(value);
  if (kind_ == EncodingKind::NestedSet) {
    // Loads for all the structures are started before the first is updated, so that their cache
    // misses overlap.
    for (const auto& data : rollups_) {
      if (data) std::visit([&](const auto& d) {
        if constexpr (requires { d.prefetch(std::size_t{}); }) d.prefetch(span_[p].pre);
      }, *data);
    }
  }
  for (std::size_t i = 0; i < kRollupOps; ++i) {
    if (!rollups_[i]) continue;
    const auto op = static_cast<RollupOp>(i);
    std::visit(
        [&](auto& d) {
          using T = std::decay_t<decltype(d)>;
          if constexpr (std::is_same_v<T, Fenwick>) {
            // The tree holds floats exactly when some value is a float, as a
            // fresh build would: when that changes it is laid out again
            // rather than carrying a truncated or mis-kinded total.
            if (d.is_float() != (float_count_ > 0)) {
              d = Fenwick::build(values_in_pre_order(op));
            } else {
              d.add(span_[p].pre, fenwick_delta(old, value));
            }
          } else if constexpr (std::is_same_v<T, SegmentTree>) {
            // A removed value leaves the identity in its leaf, which does not affect the result.
            d.set(span_[p].pre, value.value_or(rollup_identity(op)));
          } else if constexpr (std::is_same_v<T, ChainSuffix>) {
            // Only suffixes at or above this place in its own chain include the node, so other
            // chains are left alone.
            refresh_chain_suffix(d, op, chain_of_[p].first, chain_of_[p].second);
          }
        },
        *rollups_[i]);
  }
  return true;
}

std::optional<MeasureValue> OehIndex::measure_at(Pos p) const {
  if (!has_measure_) return std::nullopt;
  return values_[p].get();
}

bool OehIndex::has_rollup(RollupOp op) const {
  return op == RollupOp::Count || rollups_[static_cast<std::size_t>(op)].has_value();
}

std::optional<MeasureValue> OehIndex::rollup(Pos p, RollupOp op) const {
  // Counts nodes whether or not they carry a value, so it works without a measure.
  if (op == RollupOp::Count) return MeasureValue::integer(static_cast<Int128>(descendant_count(p)));
  const auto& data = rollups_[static_cast<std::size_t>(op)];
  if (!data) return std::nullopt;
  const MeasureValue identity = rollup_identity(op);
  if (const auto* f = std::get_if<Fenwick>(&*data)) {
    if (kind_ != EncodingKind::NestedSet) return std::nullopt;
    // The inclusive span is exactly the node's subtree in the tree's pre-order layout.
    return f->range(span_[p].pre, span_[p].end);
  }
  if (const auto* t = std::get_if<SegmentTree>(&*data)) {
    if (kind_ != EncodingKind::NestedSet) return std::nullopt;
    return t->range(span_[p].pre, span_[p].end);
  }
  if (const auto* s = std::get_if<ChainSuffix>(&*data)) {
    if (kind_ != EncodingKind::Chain) return std::nullopt;
    MeasureValue result = identity;
    // One suffix per reached chain covers each descendant once, so a node reachable by several
    // paths is not added twice.
    for (const auto& [c, k] : reach(p)) result = combine(op, result, s->entries[chains_.offsets[c] + c + k]);
    return result;
  }
  if (kind_ != EncodingKind::NearTree) return std::nullopt;
  MeasureValue result = identity;
  // The list holds each descendant once, p included, so the cost grows with their number; absent
  // values are skipped.
  for (Pos d : descendants(p)) {
    if (values_[d].present()) result = combine(op, result, values_[d].value());
  }
  return result;
}

// None stands both for an unknown node and for an aggregate that is not held.
std::optional<MeasureValue> OehIndex::rollup_id(graph::NodeId node, RollupOp op) const {
  const std::optional<Pos> p = poset_.idx(node);
  if (!p) return std::nullopt;
  return rollup(*p, op);
}

}  // namespace tavrisk::index::hierarchy
