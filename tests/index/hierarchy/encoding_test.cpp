/*
 * Checks the hierarchy index by asking it order questions and comparing the answers with a
 * brute-force closure of the same poset. Edges are written as child, then parent, and poset_of
 * turns them into a Poset that a builder makes into an index. Small named shapes and random graphs
 * go through each builder that accepts them. Further tests pin down which encoding the probe
 * picks, when it declines, how many bytes each encoding reports, and how a very long run of extra
 * parents is followed. Queries come in two forms, by position inside the poset and by node id.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "index/hierarchy/oeh.h"

namespace tavrisk::index::hierarchy {
namespace {

using graph::NodeId;
using testing::Edges;
using testing::poset_of;

using testing::kBuilders;
using testing::NamedBuilder;

// At most one parent per node; an empty poset counts as a forest.
bool is_forest(const Poset& p) {
  for (Pos x = 0; x < p.node_count(); ++x) {
    if (p.parents(x).size() > 1) return false;
  }
  return true;
}

// Puts every order question to the index and checks it against the closure.
void check_against_closure(const OehIndex& ix, const std::string& what) {
  // A failed ASSERT leaves only this helper, so the caller still goes on to its next builder.
  const Poset& p = ix.poset();
  // below[a][b] means a is b or lies under it. The relation is reflexive, so each node is among
  // its own descendants.
  const auto below = testing::closure(p);
  const std::size_t n = p.node_count();
  for (Pos a = 0; a < n; ++a) {
    for (Pos b = 0; b < n; ++b) {
      ASSERT_EQ(ix.subsumes(a, b), below[a][b]) << what << " subsumes(" << a << ", " << b << ")";
      ASSERT_EQ(ix.subsumes_ids(p.ids()[a], p.ids()[b]), std::optional<bool>(below[a][b])) << what;
    }
  }
  for (Pos x = 0; x < n; ++x) {
    const std::vector<Pos> got = ix.descendants(x);
    std::vector<Pos> want;
    for (Pos d = 0; d < n; ++d) {
      if (below[d][x]) want.push_back(d);
    }
    // Contents are compared on a sorted copy; got keeps the order the index returned for the
    // checks on each encoding below.
    std::vector<Pos> sorted = got;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted, want) << what << " descendants(" << x << ")";
    ASSERT_EQ(ix.descendant_count(x), want.size()) << what;
    // Each encoding's own order.
    switch (ix.kind()) {
      case EncodingKind::NestedSet:
        ASSERT_EQ(got.front(), x) << what;  // pre-order starts at the node
        break;
      case EncodingKind::NearTree:
        ASSERT_EQ(got, want) << what;  // ascending by position
        break;
      case EncodingKind::Chain:
        break;
    }
  }
  for (Pos a = 0; a < n; ++a) {
    for (Pos b = 0; b < n; ++b) {
      // Compared as vectors, so the order of the ancestors counts as well as the set.
      ASSERT_EQ(ix.lowest_common_ancestors(a, b), testing::brute_lca(below, a, b)) << what << " lca(" << a << ", " << b << ")";
    }
  }
}

// Every builder that can take the poset, each on its own copy.
void check_all_builders(const Edges& edges, const std::string& what) {
  const bool forest = is_forest(poset_of(edges));
  for (const NamedBuilder& b : kBuilders) {
    // A builder that needs a forest cannot represent a second parent, so it sits out the other
    // shapes.
    if (b.needs_forest && !forest) continue;
    const OehIndex ix = b.build(poset_of(edges));
    check_against_closure(ix, what + " / " + b.name);
  }
}

TEST(EncodingTest, SmallPosetsAnswerAsTheClosureInEveryEncoding) {
  const std::vector<std::pair<const char*, Edges>> cases = {
      {"single pair", {{1, 2}}},
      {"path", {{1, 2}, {2, 3}, {3, 4}, {4, 5}}},
      {"star", {{2, 1}, {3, 1}, {4, 1}, {5, 1}}},
      {"two trees", {{2, 1}, {3, 1}, {5, 4}, {6, 5}}},
      {"diamond", {{2, 1}, {3, 1}, {4, 2}, {4, 3}}},
      {"crossing", {{3, 1}, {3, 2}, {4, 1}, {4, 2}}},
      {"shortcut", {{1, 2}, {2, 3}, {1, 3}}},
      {"chain of extra parents", {{1, 10}, {1, 2}, {2, 20}, {2, 3}, {3, 30}, {3, 4}, {10, 100}, {20, 100}}},
      {"two lowest ancestors with a common top", {{5, 3}, {5, 4}, {6, 3}, {6, 4}, {3, 1}, {4, 1}, {7, 5}}},
  };
  // In the last case 5 and 6 both lie under 3 and 4, so their lowest common ancestors are 3 and 4;
  // node 1 is above both and must not appear.
  for (const auto& [name, edges] : cases) check_all_builders(edges, name);
}

TEST(EncodingTest, RandomDagsAnswerAsTheClosureInEveryEncoding) {
  // The fixed seed repeats the same sequence, so the round number in a failure message leads back
  // to its graph.
  std::mt19937_64 rng(20240611);
  for (int round = 0; round < 60; ++round) {
    // Between 2 and 41 nodes.
    const std::size_t n = 2 + rng() % 40;
    // Every third round is a forest, which keeps the builders that need one in play.
    const Edges edges = round % 3 == 0 ? testing::random_forest(rng, n) : testing::random_dag(rng, n, 3, 0.6);
    if (edges.empty()) continue;
    check_all_builders(edges, "random round " + std::to_string(round));
  }
}

TEST(EncodingTest, ProbeChoosesByShape) {
  // Nodes 2 to leaves + 1 hang directly under node 1.
  auto star = [](std::uint64_t leaves) {
    Edges e;
    for (std::uint64_t i = 2; i <= leaves + 1; ++i) e.emplace_back(i, 1);
    return e;
  };
  // One extra parent is already more than 19 / 20, so this shape misses the near-tree limit.
  Edges nineteen = star(18);  // 19 nodes
  nineteen.emplace_back(2, 3);
  Edges forty = star(39);  // 40 nodes, two extra parents
  forty.emplace_back(2, 3);
  forty.emplace_back(4, 5);
  Edges forty_three = forty;  // three extra parents: over 40 / 20
  forty_three.emplace_back(6, 7);
  // Each leaf has both 1 and 2 as parents, so there are as many extra parents as leaves, far over
  // the near-tree limit.
  auto two_roots = [](std::uint64_t leaves) {
    Edges e;
    for (std::uint64_t i = 3; i < leaves + 3; ++i) {
      e.emplace_back(i, 1);
      e.emplace_back(i, 2);
    }
    return e;
  };
  struct Case {
    const char* name;
    Edges edges;
    Probe::Choice choice;
    std::size_t width;
  };
  // The width is that of the chains actually built and can exceed the largest set of unrelated
  // nodes: with nineteen nodes, 2 lies under 3, so at most 17 are mutually unrelated, yet 18 is
  // expected. The last two rows bracket the point where the cap applies: 100 nodes at width 98 are
  // accepted, 101 nodes at width 99 are declined.
  const std::vector<Case> cases = {
      {"forest", star(5), Probe::Choice::NestedSet, 0},
      {"nineteen nodes, one extra parent", nineteen, Probe::Choice::Chain, 18},
      {"forty nodes, two extra parents", forty, Probe::Choice::NearTree, 0},
      {"forty nodes, three extra parents", forty_three, Probe::Choice::Chain, 37},
      {"diamond", {{2, 1}, {3, 1}, {4, 2}, {4, 3}}, Probe::Choice::Chain, 2},
      {"two roots over 98 leaves", two_roots(98), Probe::Choice::Chain, 98},
      {"two roots over 99 leaves", two_roots(99), Probe::Choice::Declined, 99},
  };
  for (const Case& c : cases) {
    const Probe probe = OehIndex::probe(poset_of(c.edges));
    EXPECT_EQ(probe.choice, c.choice) << c.name;
    // The zero widths in the other rows are fillers and are not compared.
    if (c.choice == Probe::Choice::Chain || c.choice == Probe::Choice::Declined) {
      EXPECT_EQ(probe.width, c.width) << c.name;
    }
    auto built = OehIndex::build(poset_of(c.edges));
    EXPECT_EQ(built.has_value(), c.choice != Probe::Choice::Declined) << c.name;
  }
  auto declined = OehIndex::build(poset_of(two_roots(99)));
  ASSERT_FALSE(declined.has_value());
  EXPECT_EQ(declined.error().kind(), HierarchyError::Kind::Declined);
  // 99 leaves and two roots make 101 nodes, and 8 * sqrt(101) is about 80.4, reported as 80.
  EXPECT_EQ(declined.error().to_string(),
            "hierarchy declined: chain width 99 exceeds cap 80 (~8\u00b7sqrt(101)); chain space is O(n\u00b7width) "
            "\u2014 use a 2-hop index for this poset");
}

TEST(EncodingTest, SizesFollowTheFixedAccounting) {
  auto empty = OehIndex::build(Poset());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->kind(), EncodingKind::NestedSet);
  EXPECT_EQ(empty->size_bytes(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));

  auto pair = OehIndex::build(poset_of({{1, 2}}));
  ASSERT_TRUE(pair.has_value());
  // 24 bytes for two nodes.
  EXPECT_EQ(pair->size_bytes().second, 4u * (2 + 2 + 2));
  // Positions are assigned by the poset and need not follow the ids, so they are looked up.
  const Pos child = *pair->poset().idx(NodeId(1)), parent = *pair->poset().idx(NodeId(2));
  EXPECT_EQ(pair->descendants(parent), (std::vector<Pos>{parent, child}));
  EXPECT_EQ(pair->descendant_count(parent), 2u);
  EXPECT_TRUE(pair->subsumes(child, parent));
  EXPECT_FALSE(pair->subsumes(parent, child));
  // Only the chain encoding has a width.
  EXPECT_EQ(pair->width(), std::nullopt);

  Edges forty;
  for (std::uint64_t i = 2; i <= 40; ++i) forty.emplace_back(i, 1);
  forty.emplace_back(2, 3);
  forty.emplace_back(4, 5);
  auto near = OehIndex::build(poset_of(forty));
  ASSERT_TRUE(near.has_value());
  EXPECT_EQ(near->kind(), EncodingKind::NearTree);
  // Three 4-byte entries for each of 40 nodes and 8 bytes for each of the two extra parents: 480 +
  // 16 = 496.
  EXPECT_EQ(near->size_bytes().second, 4u * 3 * 40 + 8u * 2);

  // Chains [top, left, bottom] and [right]; reach lists of 1, 1, 2 and 2 pairs.
  auto diamond = OehIndex::build(poset_of({{2, 1}, {3, 1}, {4, 2}, {4, 3}}));
  ASSERT_TRUE(diamond.has_value());
  EXPECT_EQ(diamond->kind(), EncodingKind::Chain);
  EXPECT_EQ(diamond->width(), std::optional<std::size_t>(2));
  // The 6 is the total of the reach pairs, 1 + 1 + 2 + 2, giving 16 + 32 + 48 = 96 bytes.
  EXPECT_EQ(diamond->size_bytes().second, 4u * 4 + 8u * 4 + 8u * 6);
  EXPECT_EQ(diamond->size_bytes().first, diamond->size_bytes().second);
}

TEST(EncodingTest, LowestCommonAncestorsInTheNamedShapes) {
  // Diamond: 4 below 2 and 3, both below 1.
  auto diamond = OehIndex::build(poset_of({{2, 1}, {3, 1}, {4, 2}, {4, 3}}));
  ASSERT_TRUE(diamond.has_value());
  EXPECT_EQ(diamond->lowest_common_ancestors_ids(NodeId(2), NodeId(3)), (std::vector<NodeId>{NodeId(1)}));
  EXPECT_EQ(diamond->lowest_common_ancestors_ids(NodeId(4), NodeId(4)), (std::vector<NodeId>{NodeId(4)}));
  // A crossing: 3 and 4 directly below both 1 and 2; ascending by position.
  auto crossing = OehIndex::build(poset_of({{3, 1}, {3, 2}, {4, 1}, {4, 2}}));
  ASSERT_TRUE(crossing.has_value());
  auto lca = crossing->lowest_common_ancestors_ids(NodeId(3), NodeId(4));
  ASSERT_TRUE(lca.has_value());
  // Compared as sets because the result is ordered by position, which says nothing about the order
  // of the ids.
  EXPECT_EQ(std::set<NodeId>(lca->begin(), lca->end()), (std::set<NodeId>{NodeId(1), NodeId(2)}));
  // Separate trees have none, in every encoding.
  for (const NamedBuilder& b : kBuilders) {
    // Two separate trees form a forest, so no builder has to be skipped.
    const OehIndex ix = b.build(poset_of({{2, 1}, {4, 3}}));
    EXPECT_EQ(ix.lowest_common_ancestors_ids(NodeId(2), NodeId(4)), std::vector<NodeId>{}) << b.name;
    // Nodes outside the index give none, not false or empty.
    EXPECT_EQ(ix.subsumes_ids(NodeId(2), NodeId(99)), std::nullopt) << b.name;
    EXPECT_EQ(ix.subsumes_ids(NodeId(99), NodeId(2)), std::nullopt) << b.name;
    EXPECT_EQ(ix.lowest_common_ancestors_ids(NodeId(99), NodeId(2)), std::nullopt) << b.name;
  }
}

TEST(EncodingTest, NearTreeFollowsVeryLongChainsOfExtraParents) {
  // Node x_i (id i) has a root of its own as tree parent and x_{i+1} as its
  // extra parent, so x_0 reaches x_k only through k exceptions in a row.
  const std::uint64_t k = 100000;
  Edges edges;
  for (std::uint64_t i = 0; i <= k; ++i) {
    // In ids, x_i is i + 1, its own root is 1000000 + i and its extra parent is i + 2. The offset
    // keeps the roots clear of the chain, whose ids end at 100001.
    edges.emplace_back(i + 1, 1000000 + i);
    if (i < k) edges.emplace_back(i + 1, i + 2);
  }
  // Built directly because 100000 extra parents among 200002 nodes is far beyond the one in twenty
  // that the probe accepts for this encoding.
  const OehIndex ix = OehIndex::build_near_tree(poset_of(edges));
  // A walk that recursed once per exception would nest 100000 calls deep here.
  EXPECT_EQ(ix.subsumes_ids(NodeId(1), NodeId(k + 1)), std::optional<bool>(true));
  EXPECT_EQ(ix.subsumes_ids(NodeId(k + 1), NodeId(1)), std::optional<bool>(false));
  EXPECT_EQ(ix.subsumes_ids(NodeId(1), NodeId(1000000 + k)), std::optional<bool>(true));
  // The last root has all k + 1 chain nodes under it and counts itself, hence k + 2. The last
  // chain node has the other k below it plus itself.
  EXPECT_EQ(ix.descendant_count(*ix.poset().idx(NodeId(1000000 + k))), k + 2);
  EXPECT_EQ(ix.descendants(*ix.poset().idx(NodeId(k + 1))).size(), k + 1);
}

}  // namespace
}  // namespace tavrisk::index::hierarchy
