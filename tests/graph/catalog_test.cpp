#include <gtest/gtest.h>

#include <vector>

#include "graph/catalog.h"

namespace tavrisk::graph {
namespace {

LabelSet labels(std::initializer_list<const char*> names) {
  LabelSet out;
  for (const char* n : names) out.emplace(n);
  return out;
}

TEST(GraphCatalogTest, FanOutAndFanInFollowCreatesAndDeletes) {
  GraphCatalog c;
  const LabelSet a = labels({"A"}), b = labels({"B"});
  c.on_edge_created(NodeId(1), a, "T", NodeId(2), b);
  c.on_edge_created(NodeId(1), a, "T", NodeId(3), b);
  const TripleStats* s = c.triple_stats("A", "T", "B");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(*s, (TripleStats{2, 2.0, 1.0, 1, 2, 2}));
  EXPECT_EQ(c.estimate_expand_out("A", "T"), 2.0);
  EXPECT_EQ(c.estimate_expand_in("B", "T"), 1.0);

  c.on_edge_deleted(NodeId(1), a, "T", NodeId(3), b);
  s = c.triple_stats("A", "T", "B");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(*s, (TripleStats{1, 1.0, 1.0, 1, 1, 1}));

  c.on_edge_deleted(NodeId(1), a, "T", NodeId(2), b);
  EXPECT_EQ(c.triple_stats("A", "T", "B"), nullptr);
  EXPECT_TRUE(c.triples().empty());
  EXPECT_EQ(c.estimate_expand_out("A", "T"), 1.0);
  EXPECT_EQ(c.estimate_expand_in("B", "T"), 1.0);
}

TEST(GraphCatalogTest, MaxFanOutFallsOnlyWhenTheLastBusiestSourceShrinks) {
  GraphCatalog c;
  const LabelSet a = labels({"A"}), b = labels({"B"});
  // Node 1 has three edges, node 2 has three, node 3 one.
  for (int i = 0; i < 3; ++i) c.on_edge_created(NodeId(1), a, "T", NodeId(10 + i), b);
  for (int i = 0; i < 3; ++i) c.on_edge_created(NodeId(2), a, "T", NodeId(10 + i), b);
  c.on_edge_created(NodeId(3), a, "T", NodeId(10), b);
  EXPECT_EQ(c.triple_stats("A", "T", "B")->max_fan_out, 3u);
  c.on_edge_deleted(NodeId(1), a, "T", NodeId(10), b);
  EXPECT_EQ(c.triple_stats("A", "T", "B")->max_fan_out, 3u);  // node 2 still has 3
  c.on_edge_deleted(NodeId(2), a, "T", NodeId(10), b);
  EXPECT_EQ(c.triple_stats("A", "T", "B")->max_fan_out, 2u);
  c.on_edge_deleted(NodeId(1), a, "T", NodeId(11), b);
  c.on_edge_deleted(NodeId(1), a, "T", NodeId(12), b);
  c.on_edge_deleted(NodeId(2), a, "T", NodeId(11), b);
  const TripleStats* s = c.triple_stats("A", "T", "B");
  EXPECT_EQ(*s, (TripleStats{2, 1.0, 1.0, 2, 2, 1}));
}

TEST(GraphCatalogTest, EveryLabelCombinationOfTheEndsCounts) {
  GraphCatalog c;
  c.on_edge_created(NodeId(1), labels({"A", "B"}), "T", NodeId(2), labels({"C", "D"}));
  for (const char* s : {"A", "B"}) {
    for (const char* t : {"C", "D"}) {
      const TripleStats* st = c.triple_stats(s, "T", t);
      ASSERT_NE(st, nullptr) << s << t;
      EXPECT_EQ(st->edge_count, 1u);
    }
  }
  EXPECT_EQ(c.triples().size(), 4u);
  // An estimate adds one term per label of the other end.
  EXPECT_EQ(c.estimate_expand_out("A", "T"), 2.0);
  EXPECT_EQ(c.estimate_expand_in("D", "T"), 2.0);
  EXPECT_EQ(c.estimate_expand_out("A", "U"), 1.0);
  EXPECT_EQ(c.estimate_expand_out("Z", "T"), 1.0);
}

TEST(GraphCatalogTest, UnlabelledEndsCountInNoTriple) {
  GraphCatalog c;
  c.on_edge_created(NodeId(1), labels({}), "T", NodeId(2), labels({"B"}));
  c.on_edge_created(NodeId(1), labels({"A"}), "T", NodeId(2), labels({}));
  EXPECT_TRUE(c.triples().empty());
  c.on_edge_created(NodeId(1), labels({"A"}), "T", NodeId(2), labels({"B"}));
  c.on_edge_deleted(NodeId(1), labels({}), "T", NodeId(2), labels({"B"}));
  EXPECT_EQ(c.triple_stats("A", "T", "B")->edge_count, 1u);
  // Letter case matters in every part of a triple.
  EXPECT_EQ(c.triple_stats("a", "T", "B"), nullptr);
  EXPECT_EQ(c.triple_stats("A", "t", "B"), nullptr);
}

TEST(GraphCatalogTest, LabelCountsNeverGoBelowZeroAndKeepTheirEntry) {
  GraphCatalog c;
  c.on_label_added("A");
  c.on_label_added("A");
  c.on_label_removed("A");
  EXPECT_EQ(c.label_count("A"), 1u);
  c.on_label_removed("A");
  c.on_label_removed("A");
  EXPECT_EQ(c.label_count("A"), 0u);
  EXPECT_TRUE(c.label_counts().contains("A"));
  c.on_label_removed("B");
  EXPECT_FALSE(c.label_counts().contains("B"));
  c.clear();
  EXPECT_TRUE(c.label_counts().empty());
}

}  // namespace
}  // namespace tavrisk::graph

namespace tavrisk::graph {
namespace {

// Edge writes count by label set number; a triple dropped with its last edge
// and made again is counted afresh (no remembered group outlives it).
TEST(GraphCatalogTest, TriplesDroppedAndMadeAgainThroughNumberedLabelSets) {
  GraphCatalog c;
  const auto ab = c.label_set_id(labels({"B", "A"}));
  EXPECT_EQ(ab, c.label_set_id(labels({"A", "B"})));
  EXPECT_EQ(c.label_set(ab), (std::vector<Label>{"A", "B"}));
  EXPECT_EQ(c.label_set_id(LabelSet{}), 0u);
  const auto cset = c.label_set_id(labels({"C"}));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    c.on_edge_created(NodeId(1), ab, "T", NodeId(2), cset);
    c.on_edge_created(NodeId(1), ab, "T", NodeId(3), cset);
    ASSERT_NE(c.triple_stats("A", "T", "C"), nullptr);
    EXPECT_EQ(*c.triple_stats("B", "T", "C"), (TripleStats{2, 2.0, 1.0, 1, 2, 2}));
    // An unlabelled end counts nowhere.
    c.on_edge_created(NodeId(1), ab, "T", NodeId(4), 0);
    EXPECT_EQ(c.triples().size(), 2u);
    c.on_edge_deleted(NodeId(1), ab, "T", NodeId(2), cset);
    c.on_edge_deleted(NodeId(1), ab, "T", NodeId(3), cset);
    EXPECT_TRUE(c.triples().empty());
  }
  c.clear();
  EXPECT_EQ(c.label_set_id(labels({"C"})), 1u);
}

// A label set no node carries is forgotten at the next release and its number
// handed out again; a set carried again before the release stays; edges
// counted under a number given back and taken again count under the new set.
TEST(GraphCatalogTest, UncarriedLabelSetsAreReleasedAndTheirNumbersReused) {
  GraphCatalog c;
  const auto a = c.label_set_id(labels({"A"}));
  const auto ab = c.label_set_id(labels({"A", "B"}));
  const auto abc = c.label_set_id(labels({"A", "B", "C"}));
  const auto b = c.label_set_id(labels({"B"}));
  c.move_label_set_carriers(0, a, 2);
  c.move_label_set_carriers(0, ab);
  c.move_label_set_carriers(ab, abc);  // ab carried by none now
  c.move_label_set_carriers(abc, ab);  // and again
  c.move_label_set_carriers(0, b);
  c.on_edge_created(NodeId(1), ab, "T", NodeId(2), b);
  c.on_edge_created(NodeId(3), a, "T", NodeId(2), b);
  c.move_label_set_carriers(b, 0);  // b's node leaves: its set goes at the release
  c.release_unused_label_sets();
  EXPECT_EQ(c.label_set(a), (std::vector<Label>{"A"}));
  EXPECT_EQ(c.label_set(ab), (std::vector<Label>{"A", "B"}));
  EXPECT_TRUE(c.label_set(abc).empty());
  EXPECT_TRUE(c.label_set(b).empty());
  // The numbers given back come back, for other sets.
  const auto x = c.label_set_id(labels({"X"}));
  const auto xy = c.label_set_id(labels({"X", "Y"}));
  EXPECT_TRUE((x == b && xy == abc) || (x == abc && xy == b)) << x << " " << xy;
  const std::size_t numbered = c.label_set_count();
  EXPECT_EQ(c.label_set_id(labels({"A", "B", "C"})), numbered);
  EXPECT_EQ(c.label_set_id(labels({"B", "A"})), ab);
  // Edges counted under the new owners of those numbers count their labels.
  c.on_edge_created(NodeId(1), ab, "T", NodeId(4), x);
  c.on_edge_created(NodeId(5), xy, "T", NodeId(4), x);
  EXPECT_EQ(c.triple_stats("A", "T", "B")->edge_count, 2u);
  EXPECT_EQ(c.triple_stats("A", "T", "X")->edge_count, 1u);
  EXPECT_EQ(c.triple_stats("Y", "T", "X")->edge_count, 1u);
  EXPECT_EQ(c.triple_stats("A", "T", "C"), nullptr);
}

// Relationships come in runs of one label-set pair and type; switching
// between runs, dropping a triple and moving the catalog must each leave the
// counts where every relationship went.
TEST(GraphCatalogTest, RunsOfOneTripleSwitchDropAndMove) {
  GraphCatalog c;
  const auto a = c.label_set_id(labels({"A"})), b = c.label_set_id(labels({"B"}));
  for (int i = 0; i < 3; ++i) c.on_edge_created(NodeId(1), a, "T", NodeId(10 + i), b);
  c.on_edge_created(NodeId(2), b, "T", NodeId(1), a);
  c.on_edge_created(NodeId(1), a, "U", NodeId(10), b);
  c.on_edge_created(NodeId(1), a, "T", NodeId(13), b);
  EXPECT_EQ(c.triple_stats("A", "T", "B")->edge_count, 4u);
  EXPECT_EQ(c.triple_stats("B", "T", "A")->edge_count, 1u);
  EXPECT_EQ(c.triple_stats("A", "U", "B")->edge_count, 1u);
  // The last run's triple dropped, then made again.
  c.on_edge_deleted(NodeId(1), a, "U", NodeId(10), b);
  EXPECT_EQ(c.triple_stats("A", "U", "B"), nullptr);
  c.on_edge_created(NodeId(1), a, "U", NodeId(11), b);
  c.on_edge_created(NodeId(1), a, "U", NodeId(12), b);
  EXPECT_EQ(c.triple_stats("A", "U", "B")->edge_count, 2u);
  GraphCatalog moved = std::move(c);
  moved.on_edge_created(NodeId(1), a, "U", NodeId(13), b);
  EXPECT_EQ(moved.triple_stats("A", "U", "B")->edge_count, 3u);
}

// Per-node counts stay exact across the switch from a map to a dense array
// (many nodes taking part) and back down through deletions.
TEST(NodeEdgeCountsTest, ExactAcrossTheDenseSwitch) {
  NodeEdgeCounts counts;
  std::vector<std::uint64_t> expected(20001, 0);
  std::uint64_t distinct = 0;
  auto add = [&](std::uint64_t id) {
    if (expected[id]++ == 0) ++distinct;
    EXPECT_EQ(counts.add(NodeId(id)), expected[id]);
  };
  auto remove = [&](std::uint64_t id) {
    const std::uint64_t before = expected[id];
    if (before > 0 && --expected[id] == 0) --distinct;
    EXPECT_EQ(counts.remove(NodeId(id)), before);
  };
  // Sparse: a few nodes far apart.
  for (std::uint64_t id : {20000u, 7u, 7u, 13000u}) add(id);
  EXPECT_EQ(counts.size(), distinct);
  // Many nodes: the array takes over; then ids beyond it and repeats.
  for (std::uint64_t id = 1; id <= 12000; ++id) add(id);
  for (std::uint64_t id = 1; id <= 12000; id += 3) add(id);
  add(19999);
  EXPECT_EQ(counts.size(), distinct);
  // Removals, including of nodes that have none.
  for (std::uint64_t id = 1; id <= 12000; id += 2) remove(id);
  remove(15000);
  remove(20000);
  remove(20000);
  EXPECT_EQ(counts.size(), distinct);
  for (std::uint64_t id = 0; id <= 20000; ++id) ASSERT_EQ(counts.count(NodeId(id)), expected[id]) << id;
}

}  // namespace
}  // namespace tavrisk::graph
