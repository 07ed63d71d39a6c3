// The statistics snapshot: counts, sampled property statistics, estimates,
// the EXPLAIN text, and the cache that every write empties.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "graph/statistics.h"
#include "graph/store.h"

namespace tavrisk::graph {
namespace {

using PV = PropertyValue;

// GoogleTest builds a new fixture for each TEST_F, so every test starts from its own empty store
// and no counts carry over between tests.
class StatisticsTest : public ::testing::Test {
 protected:
  // Without an argument the node carries no label: it raises the node total but no label count.
  NodeId node(std::vector<Label> labels = {}) { return store.create_node_with_labels(labels); }
  // Only for edges that must be created. value() has nothing to return when creation fails, so the
  // failing case further down calls create_edge directly.
  EdgeId edge(NodeId s, NodeId t, std::string_view type) { return store.create_edge(s, t, type).value(); }
  // ASSERT_TRUE returns only from this helper, so after a failed write the calling test still runs
  // on with the property unset.
  void set(NodeId id, std::string key, PV value) {
    ASSERT_TRUE(store.set_node_property("default", id, std::move(key), std::move(value)).has_value());
  }

  GraphStore store;
};

TEST_F(StatisticsTest, EmptyStoreText) {
  // The two list headings are printed even with nothing under them, and zero nodes give an average
  // of 0.00 instead of the NaN that 0/0 would produce.
  EXPECT_EQ(store.statistics()->format(),
            "Graph Statistics:\n"
            "  Total nodes: 0\n"
            "  Total edges: 0\n"
            "  Avg out-degree: 0.00\n"
            "  Labels:\n"
            "  Edge types:\n");
}

TEST_F(StatisticsTest, TextListsLabelsAndTypesLargestFirstAndKeepsEmptiedOnes) {
  std::vector<NodeId> cities = {node({"City"}), node({"City"})};
  std::vector<NodeId> people;
  for (int i = 0; i < 5; ++i) people.push_back(node({"Person"}));
  edge(people[0], people[1], "KNOWS");
  for (int i = 0; i < 3; ++i) edge(people[i], cities[0], "LIVES_IN");
  // The average is edges over nodes: 4 / 7 = 0.571, printed as 0.57. The people are created after
  // the cities and LIVES_IN after KNOWS, so creation order alone could not give this listing.
  EXPECT_EQ(store.statistics()->format(),
            "Graph Statistics:\n"
            "  Total nodes: 7\n"
            "  Total edges: 4\n"
            "  Avg out-degree: 0.57\n"
            "  Labels:\n"
            "    :Person = 5 nodes\n"
            "    :City = 2 nodes\n"
            "  Edge types:\n"
            "    :LIVES_IN = 3 edges\n"
            "    :KNOWS = 1 edges\n");

  // The last City goes with its edges; both stay listed with 0.
  ASSERT_TRUE(store.delete_node("default", cities[0]));
  ASSERT_TRUE(store.delete_node("default", cities[1]));
  // Deleting cities[0] took its three LIVES_IN edges with it, leaving one edge over five nodes,
  // 0.20. KNOWS keeps its count of 1 but now moves ahead of LIVES_IN, so the order follows the
  // current counts.
  EXPECT_EQ(store.statistics()->format(),
            "Graph Statistics:\n"
            "  Total nodes: 5\n"
            "  Total edges: 1\n"
            "  Avg out-degree: 0.20\n"
            "  Labels:\n"
            "    :Person = 5 nodes\n"
            "    :City = 0 nodes\n"
            "  Edge types:\n"
            "    :KNOWS = 1 edges\n"
            "    :LIVES_IN = 0 edges\n");
}

TEST(GraphStatisticsFormat, AverageDegreeRoundsToNearestTiesToEven) {
  struct Case {
    double degree;
    const char* text;
  };
  // 0.125, 0.375 and 0.625 are exact in binary, so they are true ties: 12.5 goes to 12, 37.5 to 38
  // and 62.5 to 62. Rounding halves up would print 0.13 and 0.63.
  const Case cases[] = {
      {0.0, "0.00"},   {2.0 / 3.0, "0.67"}, {0.125, "0.12"},     {0.375, "0.38"},
      {0.625, "0.62"}, {2.5, "2.50"},       {1e6 / 3.0, "333333.33"},
  };
  for (const Case& c : cases) {
    GraphStatistics stats;
    // Only the average is set and the totals stay at their defaults, so the text must come from
    // this field and not from dividing the totals again.
    stats.avg_out_degree = c.degree;
    // The trailing newline pins the end of the number; without it "0.12" would also match a line
    // that reads 0.125.
    EXPECT_NE(stats.format().find("  Avg out-degree: " + std::string(c.text) + "\n"), std::string::npos) << c.degree;
  }
}

TEST_F(StatisticsTest, LabelScanEstimate) {
  node({"A"});
  node({"A"});
  // The unlabelled node makes the total, 3, differ from the count for A, 2, so the fallback can be
  // told apart from a real count.
  node();
  auto stats = store.statistics();
  EXPECT_EQ(stats->estimate_label_scan("A"), 2u);
  EXPECT_EQ(stats->estimate_label_scan("a"), 3u);  // no count: every node
  // With no counts at all the fallback is the node total, which is 0 in a default-constructed
  // snapshot.
  EXPECT_EQ(GraphStatistics{}.estimate_label_scan("A"), 0u);
}

TEST_F(StatisticsTest, SampleIsCappedAtAThousandNodesPerLabel) {
  // Every node gets a different value, so the sample size shows directly in the result: 1000
  // distinct values, each with a share of 1/1000.
  for (int i = 0; i < 1500; ++i) set(node({"Person"}), "p", PV::integer(i));
  auto stats = store.statistics();
  const PropertyStats* p = stats->property_stats_for("Person", "p");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->distinct_count, 1000u);
  EXPECT_DOUBLE_EQ(p->null_fraction, 0.0);
  EXPECT_DOUBLE_EQ(p->default_selectivity, 0.001);
  ASSERT_EQ(p->most_common_values.size(), 16u);
  // Sixteen shares of 0.001 add up to 0.016. That leaves 0.984 for the 1000 - 16 = 984 unlisted
  // values, about 0.001 each. The sum is built from the reported shares so that the expected value
  // carries the same rounding.
  double listed = 0.0;
  for (const auto& [value, frequency] : p->most_common_values) {
    EXPECT_DOUBLE_EQ(frequency, 0.001);
    listed += frequency;
  }
  // A value outside the list shares what the list leaves.
  EXPECT_DOUBLE_EQ(stats->estimate_equality_selectivity_for_value("Person", "p", PV::integer(-1)),
                   (1.0 - listed) / 984.0);
  // All values tie at one occurrence, so the test takes whichever one was listed first and does
  // not assume which values make the list.
  EXPECT_DOUBLE_EQ(stats->estimate_equality_selectivity_for_value("Person", "p", p->most_common_values[0].first),
                   0.001);
  EXPECT_EQ(stats->property_stats.count(PropertyIndexKey{"Person", "p"}), 1u);
}

TEST_F(StatisticsTest, EqualitySelectivity) {
  // Label A: 8 nodes, p = 1 on six, 2 on two; B: 4 nodes, q on one;
  // C: Integer 1 and Float 1.0.
  for (int i = 0; i < 8; ++i) set(node({"A"}), "p", PV::integer(i < 6 ? 1 : 2));
  set(node({"B"}), "q", PV::string("x"));
  // These three nodes have label B but no q, so q is missing on 3 of 4 nodes and the null fraction
  // is 0.75.
  for (int i = 0; i < 3; ++i) node({"B"});
  set(node({"C"}), "p", PV::integer(1));
  set(node({"C"}), "p", PV::floating(1.0));
  auto stats = store.statistics();

  const PropertyStats* a = stats->property_stats_for("A", "p");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->most_common_values.size(), 2u);
  EXPECT_EQ(a->most_common_values[0].first, PV::integer(1));  // highest share first
  EXPECT_EQ(a->distinct_count, 2u);

  const PropertyStats* b = stats->property_stats_for("B", "q");
  ASSERT_NE(b, nullptr);
  EXPECT_DOUBLE_EQ(b->null_fraction, 0.75);
  // No B node holds p, so the lookup gives a null pointer, not an entry with zero counts; callers
  // have to check before reading it.
  EXPECT_EQ(stats->property_stats_for("B", "p"), nullptr);

  const PropertyStats* c = stats->property_stats_for("C", "p");
  ASSERT_NE(c, nullptr);
  // Integer 1 and Float 1.0 stay separate values here, which is why each gets half of the share in
  // the cases below.
  EXPECT_EQ(c->distinct_count, 2u);

  struct Case {
    const char* label;
    const char* property;
    PV value;
    double expected;
  };
  // For A.p the shares are 6/8 and 2/8. The value 3 gets the floor because both distinct values
  // are already listed and nothing is left to share. The last two rows have no statistics for
  // their label and property, so they get the fixed 0.1.
  const Case cases[] = {
      {"A", "p", PV::integer(1), 0.75},
      {"A", "p", PV::integer(2), 0.25},
      {"A", "p", PV::integer(3), GraphStatistics::kSelectivityFloor},  // the list covers every holder
      {"A", "p", PV::floating(1.0), GraphStatistics::kSelectivityFloor},
      {"B", "q", PV::string("x"), 1.0},  // a share of the holders, not of the sample
      {"C", "p", PV::integer(1), 0.5},
      {"C", "p", PV::floating(1.0), 0.5},
      {"A", "P", PV::integer(1), 0.1},  // names are case-sensitive
      {"Z", "p", PV::integer(1), 0.1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.label) + "." + k.property + " = " + k.value.debug());
    EXPECT_DOUBLE_EQ(stats->estimate_equality_selectivity_for_value(k.label, k.property, k.value), k.expected);
  }
}

TEST(GraphStatisticsSelectivity, FallsBackToDefaultAndNeverGoesNegative) {
  GraphStatistics stats;
  PropertyStats no_list;
  no_list.distinct_count = 4;
  no_list.default_selectivity = 0.25;
  // With no listed values there is nothing to subtract from, so the estimate is
  // default_selectivity unchanged.
  stats.property_stats.emplace(PropertyIndexKey{"L", "empty"}, no_list);
  PropertyStats over;  // shares summing past 1 through rounding
  over.most_common_values = {{PV::integer(1), 0.7}, {PV::integer(2), 0.4}};
  // Three distinct values against two listed ones leave one unlisted value, so this takes the
  // leftover path and not the floor. The leftover is 1 - 1.1 = -0.1, which has to be clamped to 0
  // before it is divided.
  over.distinct_count = 3;
  over.default_selectivity = 1.0 / 3.0;
  stats.property_stats.emplace(PropertyIndexKey{"L", "over"}, over);
  EXPECT_DOUBLE_EQ(stats.estimate_equality_selectivity_for_value("L", "empty", PV::integer(9)), 0.25);
  EXPECT_DOUBLE_EQ(stats.estimate_equality_selectivity_for_value("L", "over", PV::integer(9)), 0.0);
}

TEST(StableValueHash, SameValueSameHashDifferentKindsDiffer) {
  EXPECT_EQ(stable_value_hash(PV::string("abc")), stable_value_hash(PV::string("abc")));
  // The kind of value takes part in the hash, not just the number it stands for.
  EXPECT_NE(stable_value_hash(PV::integer(1)), stable_value_hash(PV::floating(1.0)));
  EXPECT_NE(stable_value_hash(PV::string("ab")), stable_value_hash(PV::string("ba")));
  // The two zeros compare equal as floating-point numbers but differ in the sign bit, so hashing
  // the raw bits would split them.
  EXPECT_EQ(stable_value_hash(PV::floating(0.0)), stable_value_hash(PV::floating(-0.0)));
  // Fixed keys: the hash is the same in every run and every build (the
  // values of SipHash-1-3 with zero keys over the canonical value bytes; the
  // string crosses several 8-byte blocks fed in pieces).
  EXPECT_EQ(stable_value_hash(PV::integer(42)), 8228054403068869494u);
  EXPECT_EQ(stable_value_hash(PV::string("a fairly long string value")), 12830111994423661521u);
}

TEST_F(StatisticsTest, EveryWriteEmptiesTheCache) {
  const NodeId a = node({"A"});
  const NodeId b = node({"B"});
  const EdgeId e = edge(a, b, "R");
  set(a, "p", PV::integer(1));
  // The cases run in order against one store and lean on each other: the label has to be added
  // before it can be removed, edge e has to be deleted before node b, which would take it along,
  // and clear comes last.
  struct Case {
    const char* name;
    std::function<void()> write;
  };
  const Case cases[] = {
      {"create node", [&] { node({"A"}); }},
      {"create edge", [&] { edge(a, b, "R"); }},
      {"failed create edge", [&] { EXPECT_FALSE(store.create_edge(a, NodeId(999), "R")); }},
      {"set node property", [&] { set(b, "p", PV::integer(2)); }},
      {"failed set node property", [&] { EXPECT_FALSE(store.set_node_property("g", NodeId(999), "p", PV())); }},
      {"remove node property", [&] { store.remove_node_property("g", b, "p"); }},
      {"set edge property", [&] { store.set_edge_property(e, "w", PV::integer(1)); }},
      {"set edge property sparse", [&] { store.set_edge_property_sparse(e, "w", PV::integer(2)); }},
      {"remove edge property", [&] { store.remove_edge_property(e, "w"); }},
      {"add label", [&] { ASSERT_TRUE(store.add_label_to_node("g", b, "C")); }},
      {"remove label", [&] { ASSERT_TRUE(store.remove_label_from_node(b, "C")); }},
      {"delete edge", [&] { ASSERT_TRUE(store.delete_edge(e)); }},
      {"delete node", [&] { ASSERT_TRUE(store.delete_node("g", b)); }},
      {"explicit invalidation", [&] { store.invalidate_statistics_cache(); }},
      {"clear", [&] { store.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeping the old snapshot alive matters for the pointer comparison below: a new one cannot be
    // placed at the same address while this one exists.
    const auto before = store.statistics();
    const std::string before_text = before->format();
    EXPECT_EQ(store.statistics(), before);  // cached between writes
    c.write();
    const auto after = store.statistics();
    // This compares pointers, not contents. Failed writes and the explicit invalidation leave the
    // counts unchanged, yet they too must lead to a new snapshot.
    EXPECT_NE(after, before);
    EXPECT_EQ(before->format(), before_text);  // an old snapshot never changes
    EXPECT_EQ(after->total_nodes, store.node_count());
    EXPECT_EQ(after->total_edges, store.edge_count());
  }
}

TEST_F(StatisticsTest, SnapshotReflectsPropertyWrites) {
  const NodeId a = node({"A"});
  set(a, "p", PV::integer(1));
  EXPECT_NE(store.statistics()->property_stats_for("A", "p"), nullptr);
  store.remove_node_property("g", a, "p");
  // Once its last holder loses the property the entry disappears altogether; it does not stay
  // behind with zero values.
  EXPECT_EQ(store.statistics()->property_stats_for("A", "p"), nullptr);
  ASSERT_TRUE(store.remove_label_from_node(a, "A"));
  // Taking the label off its last node drops the key, whereas deleting the last City node in the
  // text test leaves that label listed with 0.
  EXPECT_EQ(store.statistics()->label_counts.count("A"), 0u);
}

TEST_F(StatisticsTest, ManyReadersShareOrBuildTheSnapshot) {
  for (int i = 0; i < 200; ++i) {
    const NodeId n = node({i % 3 == 0 ? "A" : "B"});
    set(n, "p", PV::integer(i % 7));
  }
  // Computed directly before any thread starts. Nothing writes to the graph afterwards, so every
  // snapshot a reader gets must print this same text.
  const std::string expected = store.compute_statistics().format();
  std::atomic<bool> stop{false};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto stats = store.statistics();
        // 67 of the indexes 0 to 199 are divisible by 3 (0, 3, ... 198), so that many nodes have
        // label A.
        if (stats->format() != expected || stats->estimate_label_scan("A") != 67u) ++mismatches;
      }
    });
  }
  // Emptying the cache touches only the cache; it races the readers' fills.
  std::thread emptier([&] {
    while (!stop.load()) store.invalidate_statistics_cache();
  });
  // The readers are joined before stop is set, so the emptying goes on for as long as any reader
  // runs. Both joins must come before the locals captured by reference go out of scope.
  for (auto& r : readers) r.join();
  stop = true;
  emptier.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// The snapshot the store keeps current across writes is exactly what a fresh
// computation gives, after any sequence of writes.
void expect_same_statistics(const GraphStatistics& kept, const GraphStatistics& fresh) {
  EXPECT_EQ(kept.format(), fresh.format());
  EXPECT_EQ(kept.total_nodes, fresh.total_nodes);
  EXPECT_EQ(kept.total_edges, fresh.total_edges);
  EXPECT_EQ(kept.label_counts, fresh.label_counts);
  EXPECT_EQ(kept.edge_type_counts, fresh.edge_type_counts);
  // The loop below walks only the fresh entries, so an extra entry in the kept snapshot would go
  // unnoticed without this size check.
  ASSERT_EQ(kept.property_stats.size(), fresh.property_stats.size());
  for (const auto& [key, expected] : fresh.property_stats) {
    SCOPED_TRACE(key.label + "." + key.property);
    const PropertyStats* got = kept.property_stats_for(key.label, key.property);
    ASSERT_NE(got, nullptr);
    // Vector equality includes the order, so values with equal shares must be listed in the same
    // order by both. The fractions below are likewise compared exactly, without a rounding
    // tolerance.
    EXPECT_EQ(got->most_common_values, expected.most_common_values);
    EXPECT_EQ(got->null_fraction, expected.null_fraction);
    EXPECT_EQ(got->distinct_count, expected.distinct_count);
    EXPECT_EQ(got->default_selectivity, expected.default_selectivity);
  }
}

TEST_F(StatisticsTest, KeptSnapshotEqualsAFreshComputationAfterRandomWrites) {
  // A fixed seed makes a failure repeatable. The standard fixes this engine's output, and pick
  // uses a plain remainder because the library distributions may differ between implementations.
  // pick must not be called with 0.
  std::mt19937_64 random(20240611);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const std::vector<Label> labels = {"A", "B", "C"};
  const std::vector<std::string> keys = {"p", "q", "r"};
  const std::vector<std::string> types = {"R", "S"};
  std::vector<NodeId> nodes;
  std::vector<EdgeId> edges;
  // Deleted nodes stay in the list until they are drawn here; each is then overwritten by the last
  // element and popped. The result is empty only when no live node is left.
  auto live_node = [&]() -> std::optional<NodeId> {
    while (!nodes.empty()) {
      const std::size_t i = pick(nodes.size());
      if (store.get_node(nodes[i])) return nodes[i];
      nodes[i] = nodes.back();
      nodes.pop_back();
    }
    return std::nullopt;
  };
  // The small pool makes duplicates and ties frequent. It also mixes Integer 1 with Float 1.0 and
  // includes explicit nulls.
  auto random_value = [&]() -> PV {
    switch (pick(4)) {
      case 0: return PV::integer(static_cast<std::int64_t>(pick(5)));
      case 1: return PV::string(std::string(1, static_cast<char>('a' + pick(3))));
      case 2: return PV::floating(1.0);
      default: return PV::null();
    }
  };
  for (int statement = 0; statement < 600; ++statement) {
    // A statement: a few writes, as a query makes them.
    const std::size_t writes = 1 + pick(statement < 100 ? 40 : 4);
    for (std::size_t w = 0; w < writes; ++w) {
      const std::optional<NodeId> n = live_node();
      // Without a live node the choice is forced to creation, so the other cases can dereference n
      // freely.
      switch (n ? pick(9) : 0) {
        case 0: {
          std::vector<Label> with;
          for (const Label& l : labels) {
            if (pick(2) == 0) with.push_back(l);
          }
          nodes.push_back(store.create_node_with_labels(with));
          break;
        }
        case 1:
        case 2:
          (void)store.set_node_property("default", *n, keys[pick(keys.size())], random_value());
          break;
        case 3:
          store.remove_node_property("default", *n, keys[pick(keys.size())]);
          break;
        case 4:
          (void)store.add_label_to_node("default", *n, labels[pick(labels.size())]);
          break;
        case 5:
          (void)store.remove_label_from_node(*n, labels[pick(labels.size())]);
          break;
        case 6:
          (void)store.delete_node("default", *n);
          break;
        case 7:
          // m may be the same node as n, which also exercises self-loops.
          if (std::optional<NodeId> m = live_node()) {
            if (auto e = store.create_edge(*n, *m, types[pick(types.size())])) edges.push_back(*e);
          }
          break;
        default:
          // The list may still hold edges that vanished with a deleted node, so the result of the
          // deletion is ignored and the id is dropped either way.
          if (!edges.empty()) {
            const std::size_t i = pick(edges.size());
            (void)store.delete_edge(edges[i]);
            edges[i] = edges.back();
            edges.pop_back();
          }
          break;
      }
    }
    // Planning reads the kept snapshot after some statements and not others.
    if (pick(3) != 0) {
      SCOPED_TRACE("after statement " + std::to_string(statement));
      expect_same_statistics(*store.statistics(), store.compute_statistics());
      // Stops at the first statement that diverges; later ones would only repeat the same failure.
      if (HasFailure()) return;
    }
  }
  // A label past the sample limit: only the first thousand of its nodes count.
  for (int i = 0; i < 1500; ++i) {
    const NodeId n = node({"A"});
    set(n, "p", PV::integer(i));
  }
  expect_same_statistics(*store.statistics(), store.compute_statistics());
  // With label A above the limit, these writes and deletions can hit nodes inside the sample as
  // well as outside it. Deleting a sampled node lets a later one move in, and the kept snapshot
  // has to follow.
  for (int round = 0; round < 20; ++round) {
    if (std::optional<NodeId> n = live_node()) (void)store.set_node_property("default", *n, "p", random_value());
    if (std::optional<NodeId> n = live_node()) (void)store.delete_node("default", *n);
    expect_same_statistics(*store.statistics(), store.compute_statistics());
  }
  store.clear();
  expect_same_statistics(*store.statistics(), store.compute_statistics());
}

}  // namespace
}  // namespace tavrisk::graph
