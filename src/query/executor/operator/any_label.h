// The labels written on a node pattern, as every operator that matches one
// reads them: a node matches when it carries any one of them, and a pattern
// without labels matches every node. (A label test written in an expression,
// `n:A:B`, asks for all of them; that is the function library's.)
//
// `AnyLabel` resolves the labels to the store's member sets once per row or
// run and then tests ids against them without reading nodes. It borrows the
// sets from the store, so it lives no longer than the store's read lock.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "graph/model/label_members.h"
#include "graph/model/node.h"
#include "graph/model/types.h"

namespace tavrisk::graph {
class GraphStore;
}

namespace tavrisk::executor {

class AnyLabel {
 public:
  // Looks the labels' member sets up; a label that no node carries adds
  // nothing. The buffers are kept for the next call.
  void resolve(std::span<const graph::Label> labels, const graph::GraphStore& store);

  // Whether the pattern names labels at all.
  bool restricts() const { return restricts_; }
  // Whether some node can match (no labels, or one that nodes carry).
  bool possible() const { return !restricts_ || !sets_.empty(); }
  bool matches(graph::NodeId id) const {
    if (!restricts_) return true;
    for (const graph::LabelMembers* set : sets_) {
      if (set->contains(id)) return true;
    }
    return false;
  }
  // The resolved sets, in the order of the labels.
  std::span<const graph::LabelMembers* const> sets() const { return sets_; }
  // Ids no matching node lies outside of, when the pattern names labels
  // that some node carries: a list sorted by id is read only between them.
  graph::NodeId low() const { return graph::NodeId(low_); }
  graph::NodeId high() const { return graph::NodeId(high_); }

 private:
  std::vector<const graph::LabelMembers*> sets_;
  bool restricts_ = false;
  std::uint64_t low_ = 0;
  std::uint64_t high_ = ~std::uint64_t{0};
};

// Whether a node with these labels matches a pattern that writes `wanted`.
bool carries_any_label(const graph::LabelSet& labels, std::span<const graph::Label> wanted);

// Calls f(id) once for every node carrying any of the resolved labels: the
// first label's members in ascending order, then each further label's that
// no earlier label holds. Stops when f returns false; returns whether it ran
// to the end.
template <class F>
bool for_each_any_label_member(const AnyLabel& labels, F&& f) {
  const auto sets = labels.sets();
  for (std::size_t i = 0; i < sets.size(); ++i) {
    for (graph::NodeId id : *sets[i]) {
      bool earlier = false;
      for (std::size_t j = 0; j < i && !earlier; ++j) earlier = sets[j]->contains(id);
      if (earlier) continue;
      if (!f(id)) return false;
    }
  }
  return true;
}

}  // namespace tavrisk::executor
