#include "tavrisk-graph-algorithms/src/mst/prim.h"

#include <utility>

namespace tavrisk::algorithms {
namespace {

struct Candidate {
  double weight;
  std::size_t from;  // in the tree
  std::size_t to;    // not yet, when pushed
};

// A binary min-heap ordered by weight alone. Which of several equal-weight
// candidates leaves first is part of the result (it picks the tree among
// equally light ones), so the pop is fixed exactly: the hole walks down to a
// leaf along the lighter child, the right one on a tie or a NaN, and the last
// element rises from there.
class CandidateHeap {
 public:
  bool empty() const { return items_.empty(); }

  void push(Candidate c) {
    items_.push_back(c);
    rise(items_.size() - 1);
  }

  Candidate pop() {
    Candidate top = items_.front();
    Candidate last = items_.back();
    items_.pop_back();
    if (items_.empty()) return top;
    const std::size_t size = items_.size();
    std::size_t hole = 0;
    for (;;) {
      const std::size_t left = 2 * hole + 1;
      if (left >= size) break;
      const std::size_t right = left + 1;
      std::size_t child = left;
      if (right < size && !(items_[left].weight < items_[right].weight)) child = right;
      items_[hole] = items_[child];
      hole = child;
    }
    items_[hole] = last;
    rise(hole);
    return top;
  }

 private:
  void rise(std::size_t k) {
    while (k > 0) {
      const std::size_t parent = (k - 1) / 2;
      if (!(items_[k].weight < items_[parent].weight)) break;
      std::swap(items_[k], items_[parent]);
      k = parent;
    }
  }

  std::vector<Candidate> items_;
};

double weight_at(const GraphView& view, std::size_t position) {
  return view.weights ? (*view.weights)[position] : 1.0;
}

// Pushes the candidates that u, just joined, offers: every outgoing entry to a
// node outside the tree, and every edge into u from such a node. A source s
// with several parallel edges into u gives one candidate per edge, each with
// its own weight (taking only the first could leave a lighter one out of the
// tree); `handled_for[s] == u` marks s as done for this u.
void add_edges(const GraphView& view, std::size_t u, CandidateHeap& heap, const std::vector<bool>& in_tree,
               std::vector<std::size_t>& handled_for) {
  for (std::size_t p = view.out_offsets[u]; p < view.out_offsets[u + 1]; ++p) {
    const std::size_t t = view.out_targets[p];
    if (!in_tree[t]) heap.push({weight_at(view, p), u, t});
  }
  for (std::size_t s : view.in_neighbors(u)) {
    if (in_tree[s] || handled_for[s] == u) continue;
    handled_for[s] = u;
    for (std::size_t p = view.out_offsets[s]; p < view.out_offsets[s + 1]; ++p) {
      if (view.out_targets[p] == u) heap.push({weight_at(view, p), u, s});
    }
  }
}

}  // namespace

MstResult prim_mst(const GraphView& view) {
  MstResult result;
  if (view.node_count == 0) return result;
  std::vector<bool> in_tree(view.node_count, false);
  std::vector<std::size_t> handled_for(view.node_count, view.node_count);
  CandidateHeap heap;
  in_tree[0] = true;
  add_edges(view, 0, heap, in_tree, handled_for);
  while (!heap.empty()) {
    const Candidate c = heap.pop();
    if (in_tree[c.to]) continue;
    in_tree[c.to] = true;
    result.edges.push_back({view.index_to_node[c.from], view.index_to_node[c.to], c.weight});
    result.total_weight += c.weight;
    add_edges(view, c.to, heap, in_tree, handled_for);
  }
  return result;
}

}  // namespace tavrisk::algorithms
