#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/store.h"
#include "fixtures.h"
#include "index/hierarchy/poset.h"

namespace tavrisk::index::hierarchy {
namespace {

using graph::NodeId;
using testing::Edges;

// A store with nodes 1..n and the given (source, target, type) edges.
struct Graph {
  explicit Graph(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) store.create_node_with_labels({});
  }
  Graph& edge(std::uint64_t s, std::uint64_t t, std::string type = "R") {
    EXPECT_TRUE(store.create_edge(NodeId(s), NodeId(t), type).has_value());
    return *this;
  }
  std::expected<Poset, HierarchyError> read(std::vector<std::string> types = {"R"}, bool down = false) const {
    return Poset::from_store(store, types, down);
  }
  graph::GraphStore store;
};

std::vector<std::uint64_t> topo_ids(const Poset& p) {
  std::vector<std::uint64_t> out;
  for (Pos x : p.topo_order()) out.push_back(p.ids()[x].value);
  return out;
}

TEST(PosetTest, ReadsPairsOncePerDirectionWithoutReduction) {
  // No edge of a chosen type: an empty poset.
  Graph none(3);
  none.edge(1, 2, "OTHER");
  auto empty = none.read({"R", "MISSING"});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->node_count(), 0u);
  EXPECT_EQ(empty->edge_count(), 0u);
  EXPECT_TRUE(empty->topo_order().empty());

  // The same pair twice, by one type and by a second chosen type, counts once.
  Graph dup(2);
  dup.edge(1, 2).edge(1, 2).edge(1, 2, "S");
  auto d = dup.read({"R", "S"});
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->node_count(), 2u);
  EXPECT_EQ(d->edge_count(), 1u);
  EXPECT_EQ(d->parents(*d->idx(NodeId(1))).size(), 1u);

  // A transitive shortcut stays a pair of its own.
  Graph shortcut(3);
  shortcut.edge(1, 2).edge(2, 3).edge(1, 3);
  auto s = shortcut.read();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->edge_count(), 3u);
  std::vector<std::uint64_t> parents;
  for (Pos p : s->parents(*s->idx(NodeId(1)))) parents.push_back(s->ids()[p].value);
  EXPECT_EQ(parents, (std::vector<std::uint64_t>{2, 3}));
  EXPECT_FALSE(s->idx(NodeId(4)).has_value());
}

TEST(PosetTest, OrientationDecidesTheBottomUpOrder) {
  Graph g(3);
  g.edge(1, 2).edge(2, 3);
  auto up = g.read({"R"}, false);
  auto down = g.read({"R"}, true);
  ASSERT_TRUE(up.has_value() && down.has_value());
  EXPECT_EQ(topo_ids(*up), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(topo_ids(*down), (std::vector<std::uint64_t>{3, 2, 1}));
  // Every node comes after all of its children.
  for (const Poset* p : {&*up, &*down}) {
    std::vector<std::size_t> place(p->node_count());
    for (std::size_t i = 0; i < p->topo_order().size(); ++i) place[p->topo_order()[i]] = i;
    for (Pos x = 0; x < p->node_count(); ++x) {
      for (Pos parent : p->parents(x)) EXPECT_LT(place[x], place[parent]);
    }
  }
}

TEST(PosetTest, CyclesAreReportedInFixedWords) {
  struct Case {
    const char* name;
    std::size_t nodes;
    Edges edges;  // (source, target), pointing up
    std::string text;
  };
  const std::vector<Case> cases = {
      {"self-loop", 5, {{5, 5}}, "covering relation has 1 cycle(s): 1 of 1 nodes could not be ordered; 5 -> 5"},
      {"two opposite edges", 2, {{1, 2}, {2, 1}},
       "covering relation has 1 cycle(s): 2 of 2 nodes could not be ordered; 1 -> 2 -> 1"},
      // Node 1 lies below nodes 2 and 3, which form a cycle, under node 4 (2
      // -> 4): 4 is above the cycle, unordered but never part of it. The walk
      // starts at node 1's position and goes down; 1 itself is ordered.
      {"node above a cycle", 4, {{1, 2}, {2, 3}, {3, 2}, {2, 4}},
       "covering relation has 1 cycle(s): 3 of 4 nodes could not be ordered; 2 -> 3 -> 2"},
  };
  for (const Case& c : cases) {
    Graph g(c.nodes);
    for (auto [s, t] : c.edges) g.edge(s, t);
    auto p = g.read();
    ASSERT_FALSE(p.has_value()) << c.name;
    EXPECT_EQ(p.error().kind(), HierarchyError::Kind::Cycles) << c.name;
    EXPECT_EQ(p.error().to_string(), c.text) << c.name;
  }
}

TEST(PosetTest, ACycleIsReportedOnceWhicheverNodeIsWalkedFirst) {
  // Node 9 lies above the cycle 7 <-> 8 and has the first unordered
  // position (node 1 below it is ordered), so the first walk starts at 9 and
  // goes down into the cycle; the cycle still leaves it out.
  Edges edges = {{1, 9}, {7, 9}, {7, 8}, {8, 7}};
  auto p = Poset::from_pairs([&] {
    std::vector<std::pair<NodeId, NodeId>> v;
    for (auto [c, q] : edges) v.emplace_back(NodeId(c), NodeId(q));
    return v;
  }());
  ASSERT_FALSE(p.has_value());
  ASSERT_EQ(p.error().cycle_list().size(), 1u);
  EXPECT_EQ(p.error().to_string(), "covering relation has 1 cycle(s): 3 of 4 nodes could not be ordered; 7 -> 8 -> 7");
}

TEST(PosetTest, ManyCyclesAreCappedAndSummarised) {
  auto cycles_of = [](std::size_t count) {
    std::vector<std::pair<NodeId, NodeId>> pairs;
    for (std::uint64_t i = 0; i < count; ++i) {
      pairs.emplace_back(NodeId(2 * i + 1), NodeId(2 * i + 2));
      pairs.emplace_back(NodeId(2 * i + 2), NodeId(2 * i + 1));
    }
    return Poset::from_pairs(pairs);
  };
  auto seven = cycles_of(7);
  ASSERT_FALSE(seven.has_value());
  EXPECT_EQ(seven.error().to_string(),
            "covering relation has 7 cycle(s): 14 of 14 nodes could not be ordered; 1 -> 2 -> 1; 3 -> 4 -> 3; "
            "5 -> 6 -> 5; 7 -> 8 -> 7; 9 -> 10 -> 9; ... and 2 more");
  auto many = cycles_of(95);
  ASSERT_FALSE(many.has_value());
  EXPECT_EQ(many.error().cycle_list().size(), 50u);
  const std::string text = many.error().to_string();
  EXPECT_EQ(text.rfind("covering relation has 50 cycle(s): 190 of 190 nodes could not be ordered; ", 0), 0u);
  EXPECT_TRUE(text.ends_with("; ... and 45 more")) << text;
}

TEST(PosetTest, ALongCycleShowsItsFirstTwentyNodesAndItsSize) {
  // Node i below node i + 1, and the last below node 1: the walk starts at
  // node 1 and goes down, 1 -> n -> n-1 -> ... -> 2 -> 1.
  auto ring = [](std::uint64_t n) {
    std::vector<std::pair<NodeId, NodeId>> pairs;
    for (std::uint64_t i = 1; i <= n; ++i) pairs.emplace_back(NodeId(i), NodeId(i == n ? 1 : i + 1));
    return Poset::from_pairs(pairs);
  };
  auto walk = [](std::uint64_t n, std::size_t shown) {
    std::string text = "1";
    for (std::uint64_t i = n; text.size() < 1000 && i >= 2 && shown > 1; --i, --shown) text += " -> " + std::to_string(i);
    return text;
  };
  auto twenty = ring(20);
  ASSERT_FALSE(twenty.has_value());
  EXPECT_EQ(twenty.error().to_string(),
            "covering relation has 1 cycle(s): 20 of 20 nodes could not be ordered; " + walk(20, 20) + " -> 1");
  auto longer = ring(21);
  ASSERT_FALSE(longer.has_value());
  EXPECT_EQ(longer.error().to_string(), "covering relation has 1 cycle(s): 21 of 21 nodes could not be ordered; " +
                                            walk(21, 20) + " -> ... (a cycle of 21 nodes)");
  auto huge = ring(300000);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().to_string(), "covering relation has 1 cycle(s): 300000 of 300000 nodes could not be ordered; " +
                                          walk(300000, 20) + " -> ... (a cycle of 300000 nodes)");
}

TEST(PosetTest, ALongChainAboveACycleIsReportedWithoutRewalkingIt) {
  // 100,000 nodes in a chain above a two-node cycle: walking down from each
  // of them again would take billions of steps.
  std::vector<std::pair<NodeId, NodeId>> pairs = {{NodeId(1), NodeId(2)}, {NodeId(2), NodeId(1)}};
  const std::uint64_t n = 100000;
  for (std::uint64_t i = 2; i < n; ++i) pairs.emplace_back(NodeId(i), NodeId(i + 1));
  auto p = Poset::from_pairs(pairs);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().to_string(),
            "covering relation has 1 cycle(s): 100000 of 100000 nodes could not be ordered; 1 -> 2 -> 1");
}

}  // namespace
}  // namespace tavrisk::index::hierarchy
