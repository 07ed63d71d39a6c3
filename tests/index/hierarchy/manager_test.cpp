/*
 * Exercises the registry of hierarchy indexes mostly through the graph store that owns it. Tests
 * build a small graph, create entries over chosen edge types, then write edges, properties and
 * labels through the store and look at what reached the entries. Edge writes of a covered type
 * leave an entry stale until it is rebuilt, while measure writes on its nodes are folded into its
 * rollups in place. Two ways of checking are used: rollups worked out by hand, and a comparison
 * with a fresh build from the same store, which the closing random walk repeats after each step.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "graph/store.h"
#include "fixtures.h"
#include "index/hierarchy/manager.h"

namespace tavrisk::index::hierarchy {
namespace {

using graph::NodeId;
using graph::PropertyValue;

// Serves both as the default set of aggregates in measured() and as the operations compared in
// expect_matches_rebuild, so an operation an entry was not asked to hold is compared as well.
const std::vector<RollupOp> kAll = {RollupOp::Sum, RollupOp::Count, RollupOp::Min, RollupOp::Max};

// One graph with its own registry. The helpers that return a value use EXPECT, because gtest's
// ASSERT macros only compile in functions returning void.
struct Store {
  NodeId node(std::vector<std::string> labels = {}) { return store.create_node_with_labels(labels); }
  std::vector<NodeId> nodes(std::size_t n, std::vector<std::string> labels = {}) {
    std::vector<NodeId> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(node(labels));
    return out;
  }
  // The child is the source and the parent the target, so a default HierarchySpec reads these
  // edges as pointing up.
  graph::EdgeId edge(NodeId child, NodeId parent, std::string type = "PART_OF") {
    auto e = store.create_edge(child, parent, type);
    EXPECT_TRUE(e.has_value());
    return *e;
  }
  // A failed ASSERT here returns from this helper only; the calling test carries on.
  void set(NodeId id, std::string key, PropertyValue v) {
    ASSERT_TRUE(store.set_node_property("default", id, std::move(key), std::move(v)).has_value());
  }
  HierarchyIndexManager& registry() { return *store.hierarchy_indexes(); }
  // A failed create is recorded with its error text and gives an empty info, so later comparisons
  // in the test still run.
  HierarchyInfo create(HierarchySpec spec) {
    auto info = registry().create(store, std::move(spec));
    EXPECT_TRUE(info.has_value()) << (info ? "" : info.error().to_string());
    return info ? *info : HierarchyInfo{};
  }
  // The name must be registered: get() returns null for an unknown one, and the result is used
  // unchecked.
  bool stale(std::string_view name) {
    return registry().get(name)->read([](const HierarchyEntry& e) { return e.stale; });
  }
  // Needs an entry that holds an index, so not a declined one. It does not look at the stale flag;
  // tests check that separately.
  std::optional<MeasureValue> rollup(std::string_view name, NodeId id, RollupOp op) {
    return registry().get(name)->read([&](const HierarchyEntry& e) { return e.index->rollup_id(id, op); });
  }

  graph::GraphStore store;
};

// Without a label the measure is read from any node of the hierarchy that has the property; with
// one, only from nodes carrying that label.
HierarchySpec measured(std::string name, std::vector<std::string> types, std::string property,
                       std::optional<std::string> label = std::nullopt, std::vector<RollupOp> ops = kAll) {
  HierarchySpec spec(std::move(name), std::move(types));
  spec.measure = MeasureSpec{std::move(property), std::move(label)};
  spec.aggregates = std::move(ops);
  return spec;
}

// The entry answers exactly what a fresh build from the store answers.
void expect_matches_rebuild(graph::GraphStore& store, const HierarchyEntry& e, const std::string& what) {
  // Built straight from the entry's own spec, giving a separate entry to compare with.
  auto fresh = HierarchyIndexManager::build_entry(store, e.spec);
  ASSERT_TRUE(fresh.has_value()) << what;
  EXPECT_EQ(HierarchyIndexManager::info_for(e), HierarchyIndexManager::info_for(*fresh)) << what;
  // A declined entry has no index to query; comparing the infos above has already covered its
  // reason and counts.
  if (!e.index) return;
  for (NodeId id : e.index->poset().ids()) {
    for (RollupOp op : kAll) {
      // Comparing the debug text also compares the kind of number: an Int and a Float of equal
      // value would differ here.
      EXPECT_EQ(measure_debug(e.index->rollup_id(id, op)), measure_debug(fresh->index->rollup_id(id, op)))
          << what << " " << rollup_name(op) << " at node " << id.value << " of " << e.spec.name;
    }
  }
}

// Both notifications must be harmless with nothing registered, and neither may create an entry.
TEST(HierarchyIndexManagerTest, EmptyRegistryTakesNoMeasureAndMarksNothing) {
  HierarchyIndexManager m;
  EXPECT_TRUE(m.is_empty());
  m.mark_stale_for_edge_type("PART_OF");
  const PropertyValue five = PropertyValue::integer(5);
  EXPECT_EQ(m.update_measure(NodeId(1), {}, "cost", &five), 0u);
  EXPECT_TRUE(m.is_empty());
}

TEST(HierarchyIndexManagerTest, CreateListGetAndDrop) {
  Store s;
  const auto n = s.nodes(3);
  s.edge(n[1], n[0]);
  s.edge(n[2], n[0]);
  // Created out of order on purpose. The listing compares names by character code, so the capital
  // "B" comes before "a", and "a" before "b_idx".
  for (const char* name : {"b_idx", "a", "B"}) s.create(HierarchySpec(name, {"PART_OF"}));
  std::vector<std::string> names;
  for (const HierarchyInfo& info : s.registry().list()) names.push_back(info.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b_idx"}));

  HierarchyInfo want;
  want.name = "a";
  want.edge_types = {"PART_OF"};
  // With no measure there is nothing to sum or compare, so count is the one aggregate held.
  want.aggregates = {"count"};
  want.encoding = "nested-set";
  want.nodes = 3;
  want.edges = 2;
  want.bytes = want.structural_bytes = 36;
  EXPECT_EQ(s.registry().list()[1], want);

  // A second CREATE of the name fails and leaves the entry as it was.
  s.edge(n[0], n[2], "OTHER");
  // The second spec would build a different entry, with 2 nodes and 1 edge instead of 3 and 2, so
  // an overwrite would show in the comparison below.
  auto again = s.registry().create(s.store, HierarchySpec("a", {"OTHER"}));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().to_string(), "hierarchy index 'a' already exists");
  EXPECT_EQ(s.registry().list()[1], want);

  // Unknown names; a dropped entry lives on in a handle taken before.
  EXPECT_EQ(s.registry().drop_index("zz").error().to_string(), "no hierarchy index named 'zz'");
  EXPECT_EQ(s.registry().rebuild(s.store, "zz").error().to_string(), "no hierarchy index named 'zz'");
  // Names are case-sensitive: "a" exists, "A" does not.
  EXPECT_EQ(s.registry().get("A"), nullptr);
  const HierarchyEntryHandle held = s.registry().get("a");
  ASSERT_TRUE(s.registry().drop_index("a").has_value());
  EXPECT_EQ(s.registry().get("a"), nullptr);
  EXPECT_EQ(held->read([](const HierarchyEntry& e) { return e.node_count; }), 3u);
  ASSERT_TRUE(s.registry().drop_index("B").has_value());
  ASSERT_TRUE(s.registry().drop_index("b_idx").has_value());
  EXPECT_TRUE(s.registry().is_empty());
}

// Contrasts two outcomes: a poset too wide to encode still gets a registered entry with a reason,
// whereas a cycle is an error and registers nothing.
TEST(HierarchyIndexManagerTest, DeclinedAndCyclicBuilds) {
  Store s;
  const auto roots = s.nodes(2);
  for (int i = 0; i < 99; ++i) {
    // Two parents per leaf rule out a forest. The 99 leaves are pairwise unordered, so no chain
    // holds two of them and the width is 99, above the cap of 8 times the square root of 101,
    // about 80.4, cut to 80.
    const NodeId leaf = s.node();
    s.edge(leaf, roots[0]);
    s.edge(leaf, roots[1]);
  }
  const HierarchyInfo info = s.create(HierarchySpec("wide", {"PART_OF"}));
  EXPECT_EQ(info.width, std::optional<std::uint64_t>(99));
  EXPECT_EQ(info.encoding, std::nullopt);
  EXPECT_EQ(info.declined_reason,
            std::optional<std::string>("hierarchy declined: chain width 99 exceeds cap 80 (~8\u00b7sqrt(101)); chain "
                                       "space is O(n\u00b7width) \u2014 use a 2-hop index for this poset"));
  EXPECT_EQ(info.nodes, 101u);
  EXPECT_EQ(info.edges, 198u);
  EXPECT_EQ(info.bytes + info.structural_bytes + info.rollup_bytes, 0u);
  EXPECT_TRUE(info.aggregates.empty());
  EXPECT_EQ(s.registry().list().front(), info);
  EXPECT_NE(s.registry().get("wide"), nullptr);
  // get() and list() still show a declined entry, but the usable lookups pass over it.
  EXPECT_EQ(s.registry().usable_named("wide"), nullptr);
  // An empty id list is met by any usable entry, so null here means that none is usable.
  EXPECT_EQ(s.registry().usable_containing({}), nullptr);
  EXPECT_EQ(s.registry().usable_for_edge_type("PART_OF"), nullptr);
  // Measure writes reach a declined entry only as staleness.
  const PropertyValue one = PropertyValue::integer(1);
  HierarchySpec spec = measured("wide_measured", {"PART_OF"}, "cost");
  s.create(spec);
  // Called on the registry directly. The result is 0 although the entry goes stale, so marking an
  // entry is not counted as an update.
  EXPECT_EQ(s.registry().update_measure(roots[0], {}, "cost", &one), 0u);
  EXPECT_TRUE(s.stale("wide_measured"));

  Store c;
  const auto n = c.nodes(3);
  c.edge(n[0], n[1]);
  c.edge(n[1], n[2]);
  c.edge(n[2], n[0]);
  auto cyclic = c.registry().create(c.store, HierarchySpec("loop", {"PART_OF"}));
  ASSERT_FALSE(cyclic.has_value());
  EXPECT_EQ(cyclic.error().kind(), HierarchyError::Kind::Cycles);
  EXPECT_TRUE(c.registry().is_empty());
}

TEST(HierarchyIndexManagerTest, EdgeChangesMarkCoveringEntriesStaleUntilRebuilt) {
  Store s;
  const auto n = s.nodes(4);
  s.edge(n[1], n[0]);
  // No IN edge exists yet, so this entry starts with the two PART_OF nodes.
  s.create(HierarchySpec("h", {"PART_OF", "IN"}));
  s.create(HierarchySpec("other", {"ELSEWHERE"}));
  // An edge of an uncovered type changes nothing.
  s.edge(n[2], n[3], "UNRELATED");
  EXPECT_FALSE(s.stale("h"));
  // A covered type marks the entry stale even far from its nodes.
  const graph::EdgeId far = s.edge(n[2], n[3], "IN");
  EXPECT_TRUE(s.stale("h"));
  EXPECT_FALSE(s.stale("other"));
  EXPECT_EQ(s.registry().usable_named("h"), nullptr);

  auto rebuilt = s.registry().rebuild(s.store, "h");
  ASSERT_TRUE(rebuilt.has_value());
  EXPECT_FALSE(rebuilt->stale);
  // The rebuild reads the new IN edge, which brings in the other two nodes: 2 + 2 = 4.
  EXPECT_EQ(rebuilt->nodes, 4u);
  EXPECT_NE(s.registry().usable_named("h"), nullptr);
  ASSERT_TRUE(s.store.delete_edge(far).has_value());
  EXPECT_TRUE(s.stale("h"));

  // A rebuild that fails leaves the entry as it was, stale included.
  s.edge(n[0], n[1]);
  auto failed = s.registry().rebuild(s.store, "h");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), HierarchyError::Kind::Cycles);
  EXPECT_TRUE(s.stale("h"));
  // Still the count of the last good build. The store has lost the IN edge since, so a partly
  // applied rebuild would not show 4.
  EXPECT_EQ(s.registry().get("h")->read([](const HierarchyEntry& e) { return e.node_count; }), 4u);
}

TEST(HierarchyIndexManagerTest, LookupsReturnUsableEntriesInNameOrder) {
  Store s;
  const auto n = s.nodes(5);
  // The T1 entry "a" holds n[0] and n[1]; the T2 entry "b" holds n[0] to n[3]. "b" is created
  // first, so getting "a" below shows that name order decides, not creation order.
  s.edge(n[1], n[0], "T1");
  s.edge(n[3], n[2], "T2");
  s.edge(n[1], n[0], "T2");
  s.create(HierarchySpec("b", {"T2"}));
  s.create(HierarchySpec("a", {"T1"}));
  auto name_of = [](const HierarchyEntryHandle& h) {
    return h ? h->read([](const HierarchyEntry& e) { return e.spec.name; }) : std::string("none");
  };
  EXPECT_EQ(name_of(s.registry().usable_containing({})), "a");
  // n[0] is in both entries but n[2] only in "b": an entry must contain all the given ids to be
  // returned.
  const std::vector<NodeId> in_b = {n[2], n[0]};
  EXPECT_EQ(name_of(s.registry().usable_containing(in_b)), "b");
  const std::vector<NodeId> outside = {n[4]};
  EXPECT_EQ(name_of(s.registry().usable_containing(outside)), "none");
  EXPECT_EQ(name_of(s.registry().usable_for_edge_type("T2")), "b");
  EXPECT_EQ(name_of(s.registry().usable_for_edge_type("t2")), "none");
  EXPECT_EQ(name_of(s.registry().usable_named("a")), "a");
  s.edge(n[4], n[0], "T1");  // "a" goes stale
  EXPECT_EQ(name_of(s.registry().usable_containing({})), "b");
  EXPECT_EQ(name_of(s.registry().usable_named("a")), "none");
}

TEST(HierarchyIndexManagerTest, AggregatesShownAreThoseHeld) {
  Store s;
  const auto n = s.nodes(3);
  s.edge(n[1], n[0]);
  s.edge(n[2], n[0]);
  // Sum is asked for twice and Max not at all; the info repeats the request as given, in order and
  // with the duplicate.
  HierarchySpec with = measured("with", {"PART_OF"}, "cost", std::nullopt,
                                {RollupOp::Sum, RollupOp::Count, RollupOp::Min, RollupOp::Sum});
  EXPECT_EQ(s.create(with).aggregates, (std::vector<std::string>{"sum", "count", "min", "sum"}));
  HierarchySpec without("without", {"PART_OF"});
  // Sum needs a measure and this spec has none, so it is dropped and count stays.
  without.aggregates = {RollupOp::Sum, RollupOp::Count};
  const HierarchyInfo info = s.create(without);
  EXPECT_EQ(info.aggregates, (std::vector<std::string>{"count"}));
  EXPECT_EQ(info.measure, std::nullopt);
}

TEST(HierarchyIndexManagerTest, PropertyWritesUpdateMeasuresInPlace) {
  Store s;
  const auto n = s.nodes(4, {"P"});
  s.edge(n[1], n[0]);
  s.edge(n[2], n[0]);
  s.set(n[1], "cost", PropertyValue::integer(10));
  s.set(n[2], "cost", PropertyValue::integer(5));
  s.create(measured("h", {"PART_OF"}, "cost"));
  // Queries the entry anew on each call, so each expectation sees the writes made just before it.
  // The starting sum is 10 + 5, as n[0] has no cost yet.
  auto sum = [&] { return measure_debug(s.rollup("h", n[0], RollupOp::Sum)); };
  EXPECT_EQ(sum(), "Int(15)");

  // A boolean true counts as 1: 15 + 1 = 16.
  s.set(n[0], "cost", PropertyValue::boolean(true));
  EXPECT_EQ(sum(), "Int(16)");
  // A value that is no number passes the absence of a value.
  s.set(n[1], "cost", PropertyValue::string("ten"));
  EXPECT_EQ(sum(), "Int(6)");
  // One floating value turns the whole sum into a Float: 1 + 0.5 + 5 = 6.5. Removing it below
  // gives an Int again, so the kind follows the values now present, not earlier ones.
  s.set(n[1], "cost", PropertyValue::floating(0.5));
  EXPECT_EQ(sum(), "Float(6.5)");
  s.store.remove_node_property("default", n[1], "cost");
  EXPECT_EQ(sum(), "Int(6)");
  // Other properties are not the measure.
  s.set(n[1], "weight", PropertyValue::integer(100));
  EXPECT_EQ(sum(), "Int(6)");
  EXPECT_FALSE(s.stale("h"));
  s.registry().get("h")->read([&](const HierarchyEntry& e) { expect_matches_rebuild(s.store, e, "after writes"); });

  // The measured property on a node outside the hierarchy: stale.
  s.set(n[3], "cost", PropertyValue::integer(1));
  EXPECT_TRUE(s.stale("h"));
}

// Whether a node's value counts depends on both its property and its label, so a change to either
// must update the rollup, without marking the entry stale.
TEST(HierarchyIndexManagerTest, TheMeasureLabelIsAppliedOnEveryChange) {
  Store s;
  const NodeId top = s.node({"P"});
  const NodeId plain = s.node({});
  const NodeId other = s.node({"P"});
  s.edge(plain, top);
  s.edge(other, top);
  s.set(top, "cost", PropertyValue::integer(1));
  s.set(other, "cost", PropertyValue::integer(100));
  // Only nodes labelled P count: top gives 1 and other 100, while plain is in the hierarchy but
  // adds nothing.
  s.create(measured("h", {"PART_OF"}, "cost", "P"));
  auto sum = [&] { return measure_debug(s.rollup("h", top, RollupOp::Sum)); };
  auto check = [&](const char* what) {
    EXPECT_FALSE(s.stale("h")) << what;
    s.registry().get("h")->read([&](const HierarchyEntry& e) { expect_matches_rebuild(s.store, e, what); });
  };
  EXPECT_EQ(sum(), "Int(101)");

  // The node lacks the label: its value is not the measure's.
  s.set(plain, "cost", PropertyValue::integer(10));
  EXPECT_EQ(sum(), "Int(101)");
  check("set without the label");
  // The 10 written earlier was stored but not counted; gaining the label must pick it up: 101 + 10
  // = 111.
  ASSERT_TRUE(s.store.add_label_to_node("default", plain, "P").has_value());
  EXPECT_EQ(sum(), "Int(111)");
  check("label added");
  ASSERT_TRUE(s.store.add_label_to_node("default", plain, "Q").has_value());
  EXPECT_EQ(sum(), "Int(111)");
  // The property stays on the node; only its share of the sum goes.
  ASSERT_TRUE(s.store.remove_label_from_node(plain, "P").has_value());
  EXPECT_EQ(sum(), "Int(101)");
  check("label removed");
  ASSERT_TRUE(s.store.remove_label_from_node(other, "P").has_value());
  EXPECT_EQ(sum(), "Int(1)");
  check("label removed from a valued node");
}

// Random writes of every kind through the store: whatever the sequence, an
// entry that is not stale answers exactly what a rebuild answers. (A stale
// entry is rebuilt and the walk goes on.)
TEST(HierarchyIndexManagerTest, RandomWritesKeepEntriesEqualToARebuild) {
  // A fixed seed, so a failing round and step can be reproduced.
  std::mt19937_64 rng(31);
  for (int round = 0; round < 6; ++round) {
    Store s;
    const std::size_t n = 40;
    std::vector<NodeId> live;
    for (std::size_t i = 0; i < n; ++i) {
      std::vector<std::string> labels;
      if (rng() % 3 != 0) labels.push_back("P");
      if (rng() % 4 == 0) labels.push_back("Q");
      live.push_back(s.node(labels));
    }
    std::vector<graph::EdgeId> edges;
    // A forest under TREE and a DAG under DAG, both pointing from lower to
    // higher index, so no write below can close a cycle.
    for (std::size_t i = 0; i + 1 < n; ++i) {
      // The parent's index runs from i + 1 to n - 1, and each node gets at most one TREE edge,
      // which makes a forest. For i = 0 and n = 40 the range is 1 to 39.
      if (rng() % 6 != 0) edges.push_back(s.edge(live[i], live[i + 1 + rng() % (n - i - 1)], "TREE"));
      for (int k = 0; k < 2; ++k) {
        // Both tries may pick the same parent; the poset counts such a repeated pair once.
        if (rng() % 2 == 0) edges.push_back(s.edge(live[i], live[i + 1 + rng() % (n - i - 1)], "DAG"));
      }
    }
    auto random_value = [&]() -> PropertyValue {
      // The remainder is taken before the cast, so k runs from -20 to 20.
      const std::int64_t k = static_cast<std::int64_t>(rng() % 41) - 20;
      switch (rng() % 6) {
        // Halves of this size are exact in a double, so a sum comes out the same whatever the
        // order of adding. Fractions that round could make an updated entry and a rebuilt one
        // differ in text.
        case 0: return PropertyValue::floating(static_cast<double>(k) + 0.5);
        case 1: return PropertyValue::boolean(k % 2 == 0);
        case 2: return PropertyValue::string("x");
        case 3: return PropertyValue::null();
        default: return PropertyValue::integer(k);
      }
    };
    for (NodeId id : live) {
      if (rng() % 3 != 0) s.set(id, "cost", random_value());
    }
    // Four entries over the same nodes, so that one write can matter to some and not to others:
    // with and without a label, forest and DAG, another property, and a subset of the aggregates.
    s.create(measured("forest", {"TREE"}, "cost"));
    s.create(measured("forest_p", {"TREE"}, "cost", "P"));
    s.create(measured("dag_p", {"DAG"}, "cost", "P"));
    s.create(measured("dag_q", {"DAG"}, "weight", "Q", {RollupOp::Sum, RollupOp::Max}));

    std::size_t compared = 0;
    for (int step = 0; step < 300; ++step) {
      const NodeId id = live[rng() % live.size()];
      const std::string key = rng() % 4 == 0 ? "weight" : "cost";
      // Weighted towards writes that update in place: 17 of 20 cases touch properties or labels,
      // and 3 change nodes or edges, which can force rebuilds.
      switch (rng() % 20) {
        case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7:
          s.set(id, key, random_value());
          break;
        case 8: case 9: case 10:
          s.store.remove_node_property("default", id, key);
          break;
        case 11: case 12: case 13:
          ASSERT_TRUE(s.store.add_label_to_node("default", id, rng() % 2 ? "P" : "Q").has_value());
          break;
        case 14: case 15: case 16:
          // The node may not carry the label; removing it must succeed all the same.
          ASSERT_TRUE(s.store.remove_label_from_node(id, rng() % 2 ? "P" : "Q").has_value());
          break;
        case 17:
          // Keeps at least 10 nodes, so the remainders by live.size() never divide by zero.
          if (live.size() > 10) {
            ASSERT_TRUE(s.store.delete_node("default", id).has_value());
            std::erase(live, id);
          }
          break;
        case 18:
          if (!edges.empty()) {
            // The list is not trimmed when a node is deleted, so the chosen edge may have gone
            // with its node; the result of the delete is therefore ignored.
            const std::size_t at = rng() % edges.size();
            (void)s.store.delete_edge(edges[at]);
            edges.erase(edges.begin() + static_cast<std::ptrdiff_t>(at));
          }
          break;
        default: {
          // A new edge from a lower to a higher node of the original order.
          const NodeId a = live[rng() % live.size()], b = live[rng() % live.size()];
          // Node ids grow in creation order, so a < b keeps edges pointing upwards and also rules
          // out a self-loop. A TREE edge may give a node a second parent, so a later rebuild may
          // no longer find a forest.
          if (a < b) edges.push_back(s.edge(a, b, rng() % 2 ? "TREE" : "DAG"));
          break;
        }
      }
      for (const HierarchyInfo& info : s.registry().list()) {
        if (info.stale) {
          // Must succeed, since the walk cannot create a cycle. The rebuilt entry is not compared
          // in this step but in later ones, if it is still not stale.
          ASSERT_TRUE(s.registry().rebuild(s.store, info.name).has_value());
          continue;
        }
        s.registry().get(info.name)->read([&](const HierarchyEntry& e) {
          expect_matches_rebuild(s.store, e, "round " + std::to_string(round) + " step " + std::to_string(step));
        });
        ++compared;
      }
      // A failed ASSERT inside the helper does not stop this loop; without this return one
      // mismatch could be reported again at each later step.
      if (::testing::Test::HasFailure()) return;
    }
    // At most 4 entries times 300 steps = 1200 comparisons are possible. The bound catches a walk
    // in which entries are stale nearly all the time and little is compared.
    EXPECT_GT(compared, 300u);
  }
}

}  // namespace
}  // namespace tavrisk::index::hierarchy
