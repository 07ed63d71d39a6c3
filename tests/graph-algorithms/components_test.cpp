/*
 * Checks weak and strong component search on small graphs with ids worked out by hand, on random
 * graphs against a recursive Tarjan search, and on a very long chain. Component numbers and the
 * order of members are compared as well as the grouping, so a change of visit or union order fails
 * here even if the components stay right. Results are keyed by node id; ids_by_index puts them
 * back into index order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "random_views.h"
#include "tavrisk-graph-algorithms/src/community/components.h"
#include "test_views.h"

namespace tavrisk::algorithms {
namespace {

using testing::id_of;
using testing::make_view;
using testing::random_view;

// Component id of each dense index.
std::vector<std::size_t> ids_by_index(const GraphView& v, const ComponentsResult& r) {
  // at() throws for a node the result left out, so a gap cannot pass as component 0.
  std::vector<std::size_t> out;
  for (NodeId id : v.index_to_node) out.push_back(r.node_component.at(id));
  return out;
}

void expect_consistent(const GraphView& v, const ComponentsResult& r) {
  // A failed ASSERT leaves this helper only; the calling test goes on.
  ASSERT_EQ(r.node_component.size(), v.node_count);
  std::size_t members = 0;
  for (const auto& [c, list] : r.components) {
    members += list.size();
    for (NodeId id : list) EXPECT_EQ(r.node_component.at(id), c);
  }
  EXPECT_EQ(members, v.node_count);
}

TEST(ComponentsTest, EmptyView) {
  for (auto* fn : {&weakly_connected_components, &strongly_connected_components}) {
    const ComponentsResult r = fn(GraphView{});
    EXPECT_TRUE(r.components.empty());
    EXPECT_TRUE(r.node_component.empty());
  }
}

TEST(ComponentsTest, WeakComponentIdsAreRootIndices) {
  struct Case {
    const char* name;
    std::size_t n;
    std::vector<testing::TestEdge> edges;
    std::vector<std::size_t> ids;
  };
  // In the last case 1->2 joins equal ranks, so source 1 becomes the root and its rank grows. Then
  // 3->1 meets a root of larger rank, and 3 goes under 1 although it is the source: ids 0, 1, 1,
  // 1.
  const std::vector<Case> cases = {
      {"edge 0->1", 2, {{0, 1}}, {0, 0}},
      {"edge 1->0: target's root under source's", 2, {{1, 0}}, {1, 1}},
      {"direction ignored", 3, {{0, 2}, {1, 2}}, {0, 0, 0}},
      {"isolated node keeps its index", 3, {{0, 1}}, {0, 0, 2}},
      {"self-loops and parallel edges change nothing", 3, {{2, 2}, {1, 0}, {1, 0}}, {1, 1, 2}},
      {"larger rank wins over the source's root", 4, {{1, 2}, {3, 1}}, {0, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GraphView v = make_view(c.n, c.edges);
    const WccResult r = weakly_connected_components(v);
    expect_consistent(v, r);
    EXPECT_EQ(ids_by_index(v, r), c.ids);
  }
  // Members by ascending index.
  const GraphView v = make_view(4, {{3, 1}, {1, 0}});
  // Id 1 needs 1->0 joined before 3->1, though it is listed second; the other order would make 3
  // the root.
  EXPECT_EQ(weakly_connected_components(v).components.at(1),
            (std::vector<NodeId>{id_of(0), id_of(1), id_of(3)}));
}

TEST(ComponentsTest, StrongComponentsCompleteSinksFirst) {
  const GraphView chain = make_view(3, {{0, 1}, {1, 2}});
  const SccResult a = strongly_connected_components(chain);
  // Node 2 has no way out and completes first as component 0, then 1, then 0.
  EXPECT_EQ(ids_by_index(chain, a), (std::vector<std::size_t>{2, 1, 0}));

  const GraphView cycle = make_view(3, {{0, 1}, {1, 2}, {2, 0}, {1, 1}, {0, 1}});
  const SccResult b = strongly_connected_components(cycle);
  ASSERT_EQ(b.components.size(), 1u);
  // Members come off the stack in reverse order of visit: 0, 1, 2 went on, so 2 leaves first.
  EXPECT_EQ(b.components.at(0), (std::vector<NodeId>{id_of(2), id_of(1), id_of(0)}));
}

// Tarjan's search written recursively, as the order of visits, completions
// and pops is defined; fine on small graphs.
ComponentsResult recursive_tarjan(const GraphView& v) {
  const std::size_t n = v.node_count;
  std::vector<long> visit(n, -1);
  std::vector<std::size_t> low(n, 0);
  std::vector<bool> on(n, false);
  std::vector<std::size_t> stack;
  long next_visit = 0;
  std::size_t next_c = 0;
  ComponentsResult r;
  std::function<void(std::size_t)> go = [&](std::size_t x) {
    stack.push_back(x);
    on[x] = true;
    visit[x] = next_visit;
    low[x] = static_cast<std::size_t>(next_visit++);
    // A visited node that has left the stack belongs to a finished component and must not lower
    // low[x]. With 0->1, 0->2 and 2->1, node 1 is finished when 2 sees it; counting it would set
    // low[2] to 1, below its visit number 2, and 2 would wrongly end up in 0's component.
    for (std::size_t w : v.out_neighbors(x)) {
      if (visit[w] == -1) {
        go(w);
        low[x] = std::min(low[x], low[w]);
      } else if (on[w]) {
        low[x] = std::min(low[x], static_cast<std::size_t>(visit[w]));
      }
    }
    // Nothing below x on the stack was reached, so x and all above it form one component, numbered
    // in order of completion.
    if (low[x] == static_cast<std::size_t>(visit[x])) {
      const std::size_t c = next_c++;
      std::size_t w;
      do {
        w = stack.back();
        stack.pop_back();
        on[w] = false;
        r.node_component[v.index_to_node[w]] = c;
        r.components[c].push_back(v.index_to_node[w]);
      } while (w != x);
    }
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (visit[i] == -1) go(i);
  }
  return r;
}

TEST(ComponentsTest, IterativeSearchKeepsTheRecursiveOrder) {
  for (std::uint64_t seed = 1; seed <= 30; ++seed) {
    const GraphView v = random_view(40 + seed * 3, (40 + seed * 3) * (1 + seed % 3), seed);
    const SccResult r = strongly_connected_components(v);
    expect_consistent(v, r);
    const ComponentsResult want = recursive_tarjan(v);
    EXPECT_EQ(r.node_component, want.node_component);
    EXPECT_EQ(r.components, want.components);
  }
}

TEST(ComponentsTest, TenMillionNodeChainDoesNotExhaustTheStack) {
  constexpr std::size_t n = 10'000'000;
  // Built directly: a chain 0 -> 1 -> ... -> n-1.
  GraphView v;
  v.node_count = n;
  v.index_to_node.resize(n);
  v.out_offsets.resize(n + 1);
  v.in_offsets.resize(n + 1);
  v.out_targets.resize(n - 1);
  v.in_sources.resize(n - 1);
  for (std::size_t i = 0; i < n; ++i) {
    v.index_to_node[i] = i;
    // The cap gives the last node an empty outgoing list, as the shift below gives the first an
    // empty incoming one. For three nodes the offsets are 0, 1, 2, 2 and 0, 0, 1, 2.
    v.out_offsets[i + 1] = std::min(i + 1, n - 1);
    v.in_offsets[i + 1] = i;
    if (i + 1 < n) {
      v.out_targets[i] = i + 1;
      v.in_sources[i] = i;
    }
  }
  const SccResult r = strongly_connected_components(v);
  ASSERT_EQ(r.components.size(), n);
  EXPECT_EQ(r.node_component.at(n - 1), 0u);
  EXPECT_EQ(r.node_component.at(0), n - 1);
}

}  // namespace
}  // namespace tavrisk::algorithms
