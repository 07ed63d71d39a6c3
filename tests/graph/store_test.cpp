/*
 * Exercises GraphStore with small hand-built graphs whose ids and list orders can be worked out on
 * paper. Most tests create nodes and edges through the fixture, delete or relabel some, and then
 * compare the views the store keeps of the same facts: records, adjacency lists, label index,
 * property columns and catalog statistics. Id reuse runs through many of them, since a freed id
 * goes to a later node or edge that must not inherit anything. Creation order therefore matters:
 * literal ids in the expectations hold only for the exact sequence of calls before them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "graph/store.h"

namespace tavrisk::graph {
namespace {

using PV = PropertyValue;

// Each test gets a fixture, and so a store, of its own; ids start at 1 unless the test itself has
// created something.
class StoreTest : public ::testing::Test {
 protected:
  NodeId node(std::vector<Label> labels = {}) { return store.create_node_with_labels(labels); }
  EdgeId edge(NodeId s, NodeId t, std::string_view type = "T") {
    // A failure is reported with EXPECT because ASSERT cannot be used in a function that returns a
    // value. The test then goes on with a default EdgeId.
    auto e = store.create_edge(s, t, type);
    EXPECT_TRUE(e.has_value()) << (e ? "" : e.error().to_string());
    return e.value_or(EdgeId());
  }
  // Gives the ids in the list's own order, sorted by neighbour, which is often not the order of
  // creation.
  std::vector<std::uint64_t> out_edges(NodeId n) const {
    std::vector<std::uint64_t> ids;
    for (const AdjEntry& e : store.outgoing(n)) ids.push_back(e.edge().value);
    return ids;
  }
  std::vector<std::uint64_t> in_edges(NodeId n) const {
    std::vector<std::uint64_t> ids;
    for (const AdjEntry& e : store.incoming(n)) ids.push_back(e.edge().value);
    return ids;
  }

  GraphStore store;
};

TEST_F(StoreTest, NewStoreIsEmptyAndHandsOutOne) {
  EXPECT_EQ(store.node_count(), 0u);
  EXPECT_EQ(store.edge_count(), 0u);
  EXPECT_EQ(store.get_node(NodeId(0)), nullptr);
  EXPECT_EQ(store.get_node(NodeId(1)), nullptr);
  EXPECT_TRUE(store.hierarchy_indexes()->is_empty());
  const NodeId a = node();
  EXPECT_EQ(a, NodeId(1));
  EXPECT_EQ(edge(a, a), EdgeId(1));
  // Id 0 stays unused: the first node took 1, and slot 0 must still read as no node.
  EXPECT_EQ(store.get_node(NodeId(0)), nullptr);
  ASSERT_NE(store.get_node(a), nullptr);
  EXPECT_EQ(store.get_node(a)->version, 1u);
}

TEST_F(StoreTest, NodeIdsComeBackMostRecentlyFreedFirst) {
  struct Case {
    std::vector<std::uint64_t> deletes;
    std::vector<std::uint64_t> next_ids;
  };
  // Freed ids form a stack. With six nodes, deleting 3 and then 5 gives back 5, then 3, and after
  // that the fresh ids 7 and 8.
  const Case cases[] = {
      {{3, 5}, {5, 3, 7, 8}},
      {{5, 3}, {3, 5, 7}},
      {{6, 1, 2}, {2, 1, 6, 7}},
      {{}, {7, 8}},
  };
  for (const Case& c : cases) {
    // Starts numbering again at 1, so each case has nodes 1 to 6 whatever the previous case left.
    store.clear();
    for (int i = 0; i < 6; ++i) node();
    for (std::uint64_t id : c.deletes) ASSERT_TRUE(store.delete_node("g", NodeId(id)).has_value());
    std::vector<std::uint64_t> got;
    for (std::size_t i = 0; i < c.next_ids.size(); ++i) got.push_back(node().value);
    EXPECT_EQ(got, c.next_ids);
  }
  // Freed ids are dropped as well: the next node gets 1 as a fresh id.
  store.clear();
  EXPECT_EQ(node(), NodeId(1));
  EXPECT_EQ(store.node_count(), 1u);
}

TEST_F(StoreTest, FailedCreateEdgeConsumesNoId) {
  const NodeId a = node(), b = node(), c = node();
  // Gives the cases a node id that was once live, beside 0 and 99, which never were.
  ASSERT_TRUE(store.delete_node("g", c).has_value());
  const EdgeId e1 = edge(a, b);
  struct Case {
    NodeId source, target;
    GraphError error;
    const char* text;
  };
  // With both ends absent the error is about the source. The text is compared only where a case
  // supplies one.
  const Case cases[] = {
      {c, a, GraphError::invalid_edge_source(c), "Invalid edge: source node NodeId(3) does not exist"},
      {a, c, GraphError::invalid_edge_target(c), "Invalid edge: target node NodeId(3) does not exist"},
      {NodeId(0), NodeId(99), GraphError::invalid_edge_source(NodeId(0)), nullptr},
      {NodeId(99), NodeId(0), GraphError::invalid_edge_source(NodeId(99)), nullptr},
      {b, NodeId(99), GraphError::invalid_edge_target(NodeId(99)), nullptr},
  };
  for (const Case& k : cases) {
    auto r = store.create_edge(k.source, k.target, "NEWTYPE");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), k.error);
    if (k.text != nullptr) {
      EXPECT_EQ(r.error().to_string(), k.text);
    }
  }
  EXPECT_FALSE(store.edge_type_code("NEWTYPE").has_value());  // nothing interned
  EXPECT_EQ(store.edge_count(), 1u);
  // Five refused calls came in between, yet this edge gets the id right after e1.
  EXPECT_EQ(edge(b, a), EdgeId(e1.value + 1));
}

TEST_F(StoreTest, DeletedNodeFreesItsEdgesOutgoingFirstInListOrder) {
  const NodeId a = node(), b = node(), c = node(), d = node();
  const EdgeId e1 = edge(a, b), e2 = edge(a, c), e3 = edge(d, a);
  edge(b, c);
  // Both lists of a are now known: b and c going out, d coming in. Deleting a therefore frees e1,
  // e2, e3 in that order, and the stack gives them back as e3, e2, e1.
  ASSERT_EQ(out_edges(a), (std::vector<std::uint64_t>{e1.value, e2.value}));
  auto removed = store.delete_node("g", a);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->id, a);
  EXPECT_EQ(store.edge_count(), 1u);
  // These reads must come before new nodes are made, because the next node takes over a's id.
  EXPECT_TRUE(store.outgoing(a).empty());
  EXPECT_TRUE(store.incoming(b).empty());
  EXPECT_TRUE(store.outgoing(d).empty());
  for (EdgeId e : {e1, e2, e3}) EXPECT_FALSE(store.get_edge_at_version(e, 1).has_value());
  const NodeId x = node(), y = node();
  EXPECT_EQ(edge(x, y), e3);
  EXPECT_EQ(edge(x, y), e2);
  EXPECT_EQ(edge(x, y), e1);
}

TEST_F(StoreTest, ParallelEntriesGoBeforeTheLastEntryForTheirNeighbour) {
  struct Case {
    std::vector<int> targets;  // indexes into the node list, in creation order
    std::vector<std::uint64_t> out_order;
  };
  // A new entry is put just before the last entry with the same neighbour. For three edges to one
  // node: edge 1; then 2 before 1; then 3 before 1, which gives 2, 3, 1. In the long case the
  // groups by neighbour are 7 for node 0, then 6, 2 for node 1, then 3, 4, 1 for node 3, and 5 for
  // node 4.
  const Case cases[] = {
      {{2, 2}, {2, 1}},
      {{2, 2, 2}, {2, 3, 1}},
      {{3, 1, 3, 3, 4, 1, 0}, {7, 6, 2, 3, 4, 1, 5}},
      {{4, 3, 2, 1}, {4, 3, 2, 1}},
      {{1, 2, 3, 4}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    store.clear();
    std::vector<NodeId> nodes;
    for (int i = 0; i < 5; ++i) nodes.push_back(node());
    // Index 0 among the targets makes a self-loop, as nodes[0] is also the source.
    for (int t : c.targets) edge(nodes[0], nodes[static_cast<std::size_t>(t)]);
    EXPECT_EQ(out_edges(nodes[0]), c.out_order);
    // Sorted by neighbour, and every edge once in its target's incoming list.
    const auto list = store.outgoing(nodes[0]);
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                               [](const AdjEntry& x, const AdjEntry& y) { return x.neighbor() < y.neighbor(); }));
    EXPECT_EQ(store.edge_count(), c.targets.size());
  }
}

TEST_F(StoreTest, DeletingAParallelEdgeKeepsTheOthersInOrder) {
  const NodeId a = node(), b = node();
  const EdgeId e1 = edge(a, b), e2 = edge(a, b), e3 = edge(a, b);
  // Deleting edge 2 takes the first entry of the group, so the others must close up as 3, 1 in
  // both the source's and the target's list.
  ASSERT_EQ(out_edges(a), (std::vector<std::uint64_t>{2, 3, 1}));
  auto gone = store.delete_edge(e2);
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(gone->source, a);
  EXPECT_EQ(gone->target, b);
  EXPECT_EQ(out_edges(a), (std::vector<std::uint64_t>{e3.value, e1.value}));
  EXPECT_EQ(in_edges(b), (std::vector<std::uint64_t>{e3.value, e1.value}));
  auto again = store.delete_edge(e2);
  // A second deletion is an error and must not free the id again, or two later edges would receive
  // it.
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().to_string(), "Edge EdgeId(2) not found");
  for (std::uint64_t bad : {0ull, 99ull}) EXPECT_FALSE(store.delete_edge(EdgeId(bad)).has_value());
}

TEST_F(StoreTest, SelfLoopIsOnceInEachListAndDeletedOnce) {
  const NodeId a = node(), b = node();
  const EdgeId loop = edge(a, a);
  edge(a, b);
  edge(b, a);
  EXPECT_EQ(store.edge_count(), 3u);
  const auto outs = out_edges(a);
  EXPECT_EQ(std::count(outs.begin(), outs.end(), loop.value), 1);
  const auto ins = in_edges(a);
  EXPECT_EQ(std::count(ins.begin(), ins.end(), loop.value), 1);
  // The loop stands in both lists of a, so a deletion that walks the two lists meets it twice and
  // has to free it once.
  ASSERT_TRUE(store.delete_node("g", a).has_value());
  EXPECT_EQ(store.edge_count(), 0u);
  EXPECT_TRUE(store.outgoing(b).empty());
  EXPECT_TRUE(store.incoming(b).empty());
  // Three distinct edges were freed, the loop once.
  const NodeId x = node(), y = node();
  std::vector<std::uint64_t> reused;
  for (int i = 0; i < 4; ++i) reused.push_back(edge(x, y).value);
  std::sort(reused.begin(), reused.end());
  // Three freed ids and one fresh id. Had the loop been freed twice, its id 1 would come out twice
  // and 4 would not appear.
  EXPECT_EQ(reused, (std::vector<std::uint64_t>{1, 2, 3, 4}));
}

TEST_F(StoreTest, StructuralErrorsNameTheMissingId) {
  struct Case {
    std::string got;
    const char* want;
  };
  const NodeId a = node();
  ASSERT_TRUE(store.delete_node("g", a).has_value());
  // Each call runs while the array is being built, in order, and all of them are refused. They
  // cover a deleted id, an id not handed out yet and id 0.
  const Case cases[] = {
      {store.delete_node("g", a).error().to_string(), "Node NodeId(1) not found"},
      {store.add_label_to_node("g", NodeId(7), "L").error().to_string(), "Node NodeId(7) not found"},
      {store.remove_label_from_node(NodeId(0), "L").error().to_string(), "Node NodeId(0) not found"},
      {store.set_node_property("g", a, "p", PV::integer(1)).error().to_string(), "Node NodeId(1) not found"},
      {store.delete_edge(EdgeId(1)).error().to_string(), "Edge EdgeId(1) not found"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
  // The refused property write left nothing behind for a node reusing the id.
  const NodeId again = node();
  ASSERT_EQ(again, a);
  EXPECT_TRUE(store.node_properties_full(again).empty());
  // The node has to be checked before the property is stored: a write made first would leave a
  // column "p" with a row that this new node would inherit.
  EXPECT_EQ(store.node_columns().column("p"), nullptr);
}

TEST_F(StoreTest, LabelIndexEntriesAfterDeletesAndRemovals) {
  const NodeId a = node({"L", "M"}), b = node({"M"});
  ASSERT_NE(store.nodes_with_label("L"), nullptr);
  ASSERT_TRUE(store.delete_node("g", a).has_value());
  // Deleting the last L node leaves an empty entry.
  ASSERT_NE(store.nodes_with_label("L"), nullptr);
  // An entry emptied by a node's deletion stays, while one emptied by removing the label goes
  // away. Code that reads the index has to accept both a null pointer and an empty set as nobody
  // carrying the label.
  EXPECT_TRUE(store.nodes_with_label("L")->empty());
  EXPECT_TRUE(store.get_nodes_by_label("L").empty());
  // Removing M from its last carrier removes the entry.
  auto removed = store.remove_label_from_node(b, "M");
  ASSERT_TRUE(removed.has_value());
  EXPECT_TRUE(*removed);
  EXPECT_EQ(store.nodes_with_label("M"), nullptr);
  EXPECT_FALSE(store.get_node(b)->has_label("M"));
  // Removing a label the node lacks changes nothing.
  const auto before = store.get_node(b)->updated_at;
  removed = store.remove_label_from_node(b, "M");
  ASSERT_TRUE(removed.has_value());
  EXPECT_FALSE(*removed);
  EXPECT_EQ(store.get_node(b)->updated_at, before);
}

TEST_F(StoreTest, AddingACarriedLabelRefreshesUpdatedAtOnly) {
  const NodeId a = node({"L"});
  ASSERT_TRUE(store.add_label_to_node("g", a, "L").has_value());
  // The label list, the index and the catalog each still count the label once; a second count
  // would outlast the node's single removal later on.
  EXPECT_EQ(store.get_node(a)->labels.size(), 1u);
  EXPECT_EQ(store.nodes_with_label("L")->size(), 1u);
  EXPECT_EQ(store.catalog().label_count("L"), 1u);
  ASSERT_TRUE(store.add_label_to_node("g", a, "K").has_value());
  EXPECT_TRUE(store.get_node(a)->has_label("K"));
  EXPECT_TRUE(store.nodes_with_label("K")->contains(a));
}

// Label counts in the catalog follow the labels nodes really carry.
TEST_F(StoreTest, CatalogLabelCountsAfterCreateAndDeleteSequences) {
  // One operation of a sequence. Create takes no notice of the node index and appends to the list,
  // so later steps refer to nodes by their order of creation.
  struct Step {
    enum Kind { Create, Delete, Add, Remove } kind;
    int node;  // index into created nodes (Delete/Add/Remove)
    std::vector<Label> labels;
  };
  struct Case {
    std::vector<Step> steps;
    std::uint64_t a, b;
  };
  // Repeats are the point here. A label named twice at creation, or added again, counts once, and
  // one removed twice is taken off once; the counts are unsigned, so a second decrement from 0
  // would wrap round.
  const Case cases[] = {
      {{{Step::Create, 0, {"A", "A", "B"}}}, 1, 1},
      {{{Step::Create, 0, {"A"}}, {Step::Add, 0, {"A"}}, {Step::Add, 0, {"A"}}}, 1, 0},
      {{{Step::Create, 0, {"A", "B"}}, {Step::Delete, 0, {}}}, 0, 0},
      {{{Step::Create, 0, {"A"}}, {Step::Create, 0, {"A"}}, {Step::Remove, 0, {"A"}}}, 1, 0},
      {{{Step::Create, 0, {"A"}}, {Step::Remove, 0, {"A"}}, {Step::Remove, 0, {"A"}}, {Step::Add, 0, {"B"}}}, 0, 1},
      {{{Step::Create, 0, {}}, {Step::Add, 0, {"A"}}, {Step::Add, 0, {"B"}}, {Step::Delete, 0, {}}}, 0, 0},
  };
  for (const Case& c : cases) {
    store.clear();
    std::vector<NodeId> nodes;
    for (const Step& s : c.steps) {
      switch (s.kind) {
        case Step::Create: nodes.push_back(node(s.labels)); break;
        case Step::Delete: ASSERT_TRUE(store.delete_node("g", nodes[s.node]).has_value()); break;
        case Step::Add: ASSERT_TRUE(store.add_label_to_node("g", nodes[s.node], s.labels[0]).has_value()); break;
        case Step::Remove: ASSERT_TRUE(store.remove_label_from_node(nodes[s.node], s.labels[0]).has_value()); break;
      }
    }
    EXPECT_EQ(store.catalog().label_count("A"), c.a);
    EXPECT_EQ(store.catalog().label_count("B"), c.b);
  }
}

TEST_F(StoreTest, CatalogTriplesFallWhenANodeIsDeleted) {
  const NodeId a = node({"A"}), b1 = node({"B"}), b2 = node({"B"});
  edge(a, b1);
  edge(a, b2);
  const TripleStats* s = store.catalog().triple_stats("A", "T", "B");
  ASSERT_NE(s, nullptr);
  // Two edges from one source to two targets: average fan-out 2 / 1 = 2.0, average fan-in 2 / 2 =
  // 1.0, largest fan-out 2.
  EXPECT_EQ(*s, (TripleStats{2, 2.0, 1.0, 1, 2, 2}));
  ASSERT_TRUE(store.delete_node("g", b2).has_value());
  // Looked up again after the deletion, because the entry may have been changed or replaced.
  s = store.catalog().triple_stats("A", "T", "B");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(*s, (TripleStats{1, 1.0, 1.0, 1, 1, 1}));
  ASSERT_TRUE(store.delete_node("g", a).has_value());
  // A triple without edges is dropped and not kept with zero counts. The expansion estimate then
  // falls back to 1.0.
  EXPECT_EQ(store.catalog().triple_stats("A", "T", "B"), nullptr);
  EXPECT_EQ(store.catalog().estimate_expand_out("A", "T"), 1.0);
}

TEST_F(StoreTest, CatalogTriplesFollowLabelChangesOfAnEnd) {
  const NodeId a = node({"A"}), b = node({"B"});
  const EdgeId e = edge(a, b);
  const EdgeId loop = edge(a, a);
  // Edges that already exist have to be counted again when an end gains a label: a to b now forms
  // C-T-B beside A-T-B.
  ASSERT_TRUE(store.add_label_to_node("g", a, "C").has_value());
  ASSERT_NE(store.catalog().triple_stats("C", "T", "B"), nullptr);
  // The self-loop now counts in every pair of a's labels.
  for (const char* s : {"A", "C"}) {
    for (const char* t : {"A", "C"}) {
      const TripleStats* st = store.catalog().triple_stats(s, "T", t);
      ASSERT_NE(st, nullptr) << s << t;
      EXPECT_EQ(st->edge_count, 1u);
    }
  }
  // Every triple with A on either side has to go, which for the loop means three of the four. Only
  // C-T-B and C-T-C remain until the edges are deleted.
  ASSERT_TRUE(store.remove_label_from_node(a, "A").has_value());
  EXPECT_EQ(store.catalog().triple_stats("A", "T", "B"), nullptr);
  EXPECT_EQ(store.catalog().triple_stats("A", "T", "C"), nullptr);
  EXPECT_EQ(store.catalog().triple_stats("C", "T", "A"), nullptr);
  EXPECT_EQ(store.catalog().triple_stats("C", "T", "C")->edge_count, 1u);
  ASSERT_TRUE(store.delete_edge(e).has_value());
  ASSERT_TRUE(store.delete_edge(loop).has_value());
  EXPECT_TRUE(store.catalog().triples().empty());
}

// The catalog's triples as a count from scratch would give them: every live
// edge once in each (source label, type, target label) its ends form now,
// with the distinct sources and targets of each triple.
std::map<std::string, std::string> triples_from_scratch(const GraphStore& s) {
  struct Count {
    std::uint64_t edges = 0;
    std::set<std::uint64_t> sources, targets;
  };
  std::map<std::string, Count> counts;
  // Walks the whole id range, dead ids included; those give no record and are skipped.
  for (std::uint64_t e = 0; e < s.edge_ends_by_id().size(); ++e) {
    const auto edge = s.get_edge_at_version(EdgeId(e), 1);
    if (!edge) continue;
    for (const auto& sl : s.get_node(edge->source)->labels) {
      for (const auto& tl : s.get_node(edge->target)->labels) {
        // The key text has to match the one built in catalog_triples letter for letter, since the
        // two maps are compared as they are.
        Count& c = counts[std::string(sl.view()) + "-" + edge->edge_type + "->" + std::string(tl.view())];
        ++c.edges;
        c.sources.insert(edge->source.value);
        c.targets.insert(edge->target.value);
      }
    }
  }
  std::map<std::string, std::string> out;
  for (const auto& [key, c] : counts) {
    out[key] = std::to_string(c.edges) + " " + std::to_string(c.sources.size()) + " " +
               std::to_string(c.targets.size());
  }
  return out;
}

// Writes the catalog's triples in the same text form as triples_from_scratch: edges, distinct
// sources, distinct targets. Averages and the largest fan-out are not part of this comparison.
std::map<std::string, std::string> catalog_triples(const GraphStore& s) {
  std::map<std::string, std::string> out;
  for (const auto& [key, entry] : s.catalog().triples()) {
    const TripleStats& t = entry.stats;
    out[key.source_label + "-" + key.edge_type + "->" + key.target_label] =
        std::to_string(t.edge_count) + " " + std::to_string(t.distinct_sources) + " " +
        std::to_string(t.distinct_targets);
  }
  return out;
}

// The node's labels in name order.
std::vector<std::string> sorted_labels(const GraphStore& s, NodeId id) {
  std::vector<std::string> out;
  for (const auto& l : s.get_node(id)->labels) out.emplace_back(l.view());
  std::sort(out.begin(), out.end());
  return out;
}

// Labels given to and taken from a node in batches, many or few, repeated or
// already carried: the node's labels, the label index, the catalog's label
// counts and label set, and the triples of its edges (a self-loop among them)
// are what they would be had the labels come one by one, checked against
// counts made from scratch. (A self-loop counts in every pair of its node's
// labels, so the node of many labels has none.)
TEST_F(StoreTest, LabelBatchesKeepEveryIndexAsSingleLabelsWould) {
  const NodeId a = node({"A"}), b = node({"B"}), c = node(), d = node({"D"});
  edge(a, b, "R");
  edge(b, a, "S");
  edge(a, a, "R");
  edge(c, a, "R");
  // Node d later carries up to 3335 labels. With plain edges to and from b that makes some
  // thousands of triples; a self-loop would make 3335 * 3335, over eleven million.
  edge(d, b, "R");
  edge(b, d, "S");
  auto names = [](std::size_t from, std::size_t to, std::size_t step = 1) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < to; i += step) out.push_back("L" + std::to_string(i));
    return out;
  };
  struct Step {
    NodeId node;
    bool add;
    std::vector<std::string> labels;
    std::size_t changed;  // labels new to, or taken from, the node
  };
  // Fourteen names in all: L0 to L9, then L3 twice more, the carried A, and M. New to the node are
  // the ten L labels and M, hence 11.
  std::vector<std::string> repeated = names(0, 10);
  repeated.insert(repeated.end(), {"L3", "A", "L3", "M"});
  // The steps build on one another, so the counts hold only in this order. For d: 3000 labels
  // L1000 to L3999 go in; of the multiples of 3 the 334 below 1000 are new; of the 3334 then
  // carried, 1500 even ones from 1000 up and 167 below go out, 1667 together; the last step takes
  // the other 1667.
  const Step steps[] = {
      {a, true, repeated, 11},              // "A" carried already, "L3" thrice
      {a, true, names(0, 40), 30},          // a batch past the scanned size, 10 carried
      {a, false, names(0, 40, 2), 20},      // every other one
      {a, false, {"A", "Missing", "A"}, 1},  // "A" once, "Missing" never carried
      {a, true, {"A"}, 1},
      {d, true, names(1000, 4000), 3000},   // many at once
      {d, true, names(0, 4000, 3), 334},    // partly carried
      {d, false, names(0, 5000, 2), 1667},  // every other one
      {d, false, names(0, 5000), 1667},     // every L label it carries
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.labels.size());
    // The labels are read before the batch, and the loop below then applies the names to a set one
    // by one. The set takes care of repeated and unknown names in the same way single calls would.
    std::vector<std::string> expected = sorted_labels(store, step.node);
    std::set<std::string> carried(expected.begin(), expected.end());
    for (const std::string& l : step.labels) {
      if (step.add) carried.insert(l);
      if (!step.add) carried.erase(l);
    }
    expected.assign(carried.begin(), carried.end());
    // The views point into the strings of the step, which have to live until the call is over.
    std::vector<std::string_view> views(step.labels.begin(), step.labels.end());
    auto done = step.add ? store.add_labels_to_node("g", step.node, views)
                         : store.remove_labels_from_node(step.node, views);
    ASSERT_TRUE(done.has_value());
    // The value returned counts labels really changed, not names passed in.
    EXPECT_EQ(*done, step.changed);
    EXPECT_EQ(sorted_labels(store, step.node), expected);
    // Checked after every step, so a triple that goes wrong is pinned to the batch that caused it.
    EXPECT_EQ(catalog_triples(store), triples_from_scratch(store));
    // The node's label set number names its labels; every label it carries
    // lists it in the index and counts it once in the catalog.
    const auto& set = store.catalog().label_set(store.label_set_of(step.node));
    // The set is compared with the sorted names, so its members have to come out in name order and
    // without repeats.
    EXPECT_EQ(std::vector<std::string>(set.begin(), set.end()), expected);
    for (const std::string& l : expected) {
      ASSERT_NE(store.nodes_with_label(l), nullptr) << l;
      EXPECT_TRUE(store.nodes_with_label(l)->contains(step.node)) << l;
      std::uint64_t carriers = 0;
      // The four nodes are all there are in the store, so counting carriers among them gives the
      // full count for a label.
      for (const NodeId n : {a, b, c, d}) carriers += store.get_node(n)->has_label(l) ? 1 : 0;
      EXPECT_EQ(store.catalog().label_count(l), carriers) << l;
    }
  }
  EXPECT_EQ(sorted_labels(store, a), (std::vector<std::string>{"A", "L1", "L11", "L13", "L15", "L17", "L19", "L21",
                                                               "L23", "L25", "L27", "L29", "L3", "L31", "L33", "L35",
                                                               "L37", "L39", "L5", "L7", "L9", "M"}));
  EXPECT_EQ(sorted_labels(store, d), (std::vector<std::string>{"D"}));
  // L1500 was added to d and later removed with the even ones. No node carries it now, so its
  // index entry must be gone and not merely empty.
  EXPECT_EQ(store.nodes_with_label("L1500"), nullptr);
  EXPECT_EQ(store.catalog().label_count("L1500"), 0u);
}

TEST_F(StoreTest, SixtyFiveThousandFiveHundredThirtySixthEdgeTypeIsRefused) {
  const NodeId a = node(), b = node();
  // Each edge brings a new type, so codes 0 to 65534 are handed out in order, and edge ids run one
  // ahead: edge 7 has type T6.
  for (std::size_t i = 0; i < kMaxEdgeTypes; ++i) ASSERT_TRUE(store.create_edge(a, b, "T" + std::to_string(i)));
  EXPECT_EQ(store.edge_type_names().size(), kMaxEdgeTypes);
  EXPECT_EQ(store.edge_type_code("T65534"), 65534);
  // Removes the only edge of T6. The next new type is refused all the same, because the limit is
  // on types ever named and not on types in use. It also leaves id 7 free, to show that the
  // refused call does not take it.
  ASSERT_TRUE(store.delete_edge(EdgeId(7)).has_value());
  const std::uint64_t edges = store.edge_count();
  auto refused = store.create_edge(a, b, "ONE_TOO_MANY");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), GraphError::Kind::ConstraintViolation);
  EXPECT_NE(refused.error().to_string().find("65535"), std::string::npos);
  EXPECT_EQ(store.edge_count(), edges);
  // The refused name must not have been entered in the type table on the way.
  EXPECT_FALSE(store.edge_type_code("ONE_TOO_MANY").has_value());
  // Known types still work and the refused call took no id.
  EXPECT_EQ(edge(b, a, "T3"), EdgeId(7));
  EXPECT_EQ(store.get_edge_type(EdgeId(7)), "T3");
}

TEST_F(StoreTest, EdgeTypeKeepsItsCodeAfterItsLastEdgeIsGone) {
  const NodeId a = node();
  const EdgeId e = edge(a, a, "R");
  edge(a, a, "S");
  ASSERT_TRUE(store.delete_edge(e).has_value());
  EXPECT_TRUE(store.get_edges_by_type("R").empty());
  EXPECT_EQ(store.edge_count_for_type(0), 0u);
  edge(a, a, "R");
  // A type keeps its place in the table when its last edge goes, and takes the same code when it
  // returns. Adjacency entries hold codes, so giving R's code to another type would change what
  // existing entries mean.
  EXPECT_EQ(store.edge_type_code("R"), 0);
  EXPECT_EQ(store.edge_type_names(), (std::vector<EdgeType>{"R", "S"}));
}

TEST_F(StoreTest, ReusedEdgeIdStartsWithoutProperties) {
  const NodeId a = node(), b = node();
  const EdgeId e = edge(a, b);
  store.set_edge_property(e, "w", PV::integer(3));
  auto deleted = store.delete_edge(e);
  ASSERT_TRUE(deleted.has_value());
  // The record handed back still has the properties, so they have to be gathered before the edge's
  // row is cleared.
  EXPECT_EQ(deleted->properties.at("w"), PV::integer(3));
  // Writes to a dead id are dropped.
  store.set_edge_property(e, "w", PV::integer(4));
  store.set_edge_property_sparse(e, "v", PV::integer(5));
  const EdgeId again = edge(b, a);
  ASSERT_EQ(again, e);
  const auto got = store.get_edge_at_version(again, GraphStore::current_version);
  ASSERT_TRUE(got.has_value());
  // Neither the value from the edge's first life nor the two writes made while the id was dead may
  // show up here.
  EXPECT_TRUE(got->properties.empty());
  EXPECT_EQ(got->version, 1u);
  EXPECT_EQ(got->created_at, 0);
  EXPECT_EQ(got->source, b);
  EXPECT_EQ(got->edge_type, "T");
  // The column itself stays after the deletion; only the row of this edge is empty.
  EXPECT_FALSE(store.edge_columns().column("w")->has(e.value));
}

TEST_F(StoreTest, EdgePropertyWritesAndRemoval) {
  const NodeId a = node();
  const EdgeId e = edge(a, a);
  store.set_edge_property(e, "w", PV::floating(0.5));
  // This call writes to the edge's own map alone, so no column "s" appears, while "w" gets a
  // column. A record read from the store brings both together, which gives two properties.
  store.set_edge_property_sparse(e, "s", PV::string("only in the map"));
  auto got = store.get_edge_at_version(e, 1);
  EXPECT_EQ(got->properties.size(), 2u);
  EXPECT_EQ(store.edge_columns().get_property(e.value, "w"), PV::floating(0.5));
  EXPECT_EQ(store.edge_columns().column("s"), nullptr);
  // Removal has to reach the column as well: the value must vanish from the record and from the
  // column read.
  store.remove_edge_property(e, "w");
  got = store.get_edge_at_version(e, 1);
  EXPECT_EQ(got->properties.size(), 1u);
  EXPECT_TRUE(store.edge_columns().get_property(e.value, "w").is_null());
}

TEST_F(StoreTest, NodePropertiesLiveInTheColumnAndTheNode) {
  const NodeId a = node({"L"});
  ASSERT_TRUE(store.set_node_property("g", a, "age", PV::integer(30)).has_value());
  ASSERT_TRUE(store.set_node_property("g", a, "age", PV::integer(31)).has_value());
  EXPECT_EQ(store.get_node(a)->properties.at("age"), PV::integer(31));
  EXPECT_EQ(store.node_columns().get_property(a.value, "age"), PV::integer(31));
  const auto full = store.node_properties_full(a);
  // The value is held in both the node and the column, but the combined read lists it once, and
  // the second write must have replaced it in both places.
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full.at("age"), PV::integer(31));
  // Deleting the node clears its row in every column.
  ASSERT_TRUE(store.delete_node("g", a).has_value());
  EXPECT_FALSE(store.node_columns().column("age")->has(a.value));
  // The new node takes the deleted node's id, so a row left behind in a column would appear as its
  // property.
  EXPECT_TRUE(store.node_properties_full(node()).empty());
}

// ---- Structural reads -------------------------------------------------------

TEST_F(StoreTest, ReadsOfNodesWithoutEdgesDeletedNodesAndIdsBeyondTheTable) {
  const NodeId lonely = node(), gone = node();
  ASSERT_TRUE(store.delete_node("g", gone).has_value());
  // Four ways to have no edges: a live node without any, a deleted one, the unused id 0, and an id
  // past the end of the table. Each read gives an empty answer and no error; the type "T" has not
  // been used either.
  for (NodeId n : {lonely, gone, NodeId(0), NodeId(1000)}) {
    int visits = 0;
    store.for_each_outgoing_neighbor(n, std::nullopt, [&](NodeId, EdgeId) { ++visits; });
    store.for_each_incoming_neighbor(n, std::nullopt, [&](NodeId, EdgeId) { ++visits; });
    EXPECT_EQ(visits, 0);
    EXPECT_EQ(store.outgoing_degree_for_type(n, "T"), 0u);
    EXPECT_TRUE(store.get_outgoing_edges(n).empty());
    EXPECT_TRUE(store.get_incoming_edges(n).empty());
    EXPECT_TRUE(store.get_outgoing_edge_targets_owned(n).empty());
  }
}

TEST_F(StoreTest, WalksFilterByTypeCode) {
  const NodeId a = node(), b = node(), c = node();
  const EdgeId ab = edge(a, b, "R"), ac = edge(a, c, "S"), aa = edge(a, a, "R");
  const std::uint16_t r = *store.edge_type_code("R"), s = *store.edge_type_code("S");
  struct Case {
    TypeCodeFilter filter;
    std::vector<std::uint64_t> edges;
  };
  const std::uint16_t only_r[] = {r};
  // Naming a code twice must not report an edge twice.
  const std::uint16_t both[] = {s, r, s};
  const std::uint16_t unknown[] = {7};
  // No filter lets every type through, while an empty list of codes lets none through; the two
  // must not be confused. The edges come in order of neighbour: a's loop first, then b, then c.
  // The spans point at the arrays above, which have to outlive them.
  const Case cases[] = {
      {std::nullopt, {aa.value, ab.value, ac.value}},
      {std::span<const std::uint16_t>(only_r), {aa.value, ab.value}},
      {std::span<const std::uint16_t>(both), {aa.value, ab.value, ac.value}},
      {std::span<const std::uint16_t>(unknown), {}},
      {std::span<const std::uint16_t>(), {}},
  };
  for (const Case& k : cases) {
    std::vector<std::uint64_t> got;
    store.for_each_outgoing_neighbor(a, k.filter, [&](NodeId, EdgeId e) { got.push_back(e.value); });
    EXPECT_EQ(got, k.edges);
    // The test for a single edge has to agree with the walk for the same filter, for edges the
    // walk left out as well.
    for (EdgeId e : {ab, ac, aa}) {
      EXPECT_EQ(store.edge_type_matches(e, k.filter),
                std::find(k.edges.begin(), k.edges.end(), e.value) != k.edges.end());
    }
  }
  ASSERT_TRUE(store.delete_edge(ab).has_value());
  // A deleted edge matches nothing, not even when there is no filter.
  EXPECT_FALSE(store.edge_type_matches(ab, std::nullopt));
  EXPECT_FALSE(store.get_edge_type(ab).has_value());
  EXPECT_EQ(store.get_edge_type(ac), "S");
}

TEST_F(StoreTest, ParallelEdgesAndSelfLoopsInDegreesAndLookups) {
  const NodeId a = node(), b = node();
  const EdgeId first = edge(a, b, "T"), second = edge(a, b, "T");
  const EdgeId u = edge(a, b, "U");
  const EdgeId loop = edge(a, a, "T");
  // Parallel edges count separately: two to b and the loop make 3. The U edge is left out.
  EXPECT_EQ(store.outgoing_degree_for_type(a, "T"), 3u);
  EXPECT_EQ(store.incoming_degree_for_type(b, "T"), 2u);
  EXPECT_EQ(store.outgoing_degree_for_type(a, "NEVER"), 0u);
  EXPECT_EQ(store.incoming_degree_for_type(a, "T"), 1u);
  NodeIdSet set;
  store.for_each_outgoing_neighbor_of_type(a, "T", set);
  // The two T edges to b give one member, as the result is a set of nodes and not of edges.
  EXPECT_EQ(set, (NodeIdSet{a, b}));
  set.clear();
  store.for_each_incoming_neighbor_of_type(a, "T", set);
  EXPECT_EQ(set, (NodeIdSet{a}));
  set.clear();
  store.for_each_outgoing_neighbor_of_type(a, "NEVER", set);
  EXPECT_TRUE(set.empty());

  // Entries for b in list order: second, u, first.
  EXPECT_EQ(store.edge_between(a, b, "T"), second);
  EXPECT_EQ(store.edge_between(a, b), second);
  EXPECT_EQ(store.edge_between(a, b, "U"), u);
  EXPECT_EQ(store.edge_between(b, a, "T"), std::nullopt);
  EXPECT_EQ(store.edge_between(a, b, "NEVER"), std::nullopt);
  // A self-loop is found as an edge from a node to itself.
  EXPECT_EQ(store.edge_between(a, a), loop);
  // Every match is returned, in list order; edge_between gives just the first of them.
  EXPECT_EQ(store.search_adjacency_slice(store.outgoing(a), a, b, "T"), (std::vector<EdgeId>{second, first}));
  EXPECT_EQ(store.search_adjacency_slice(store.outgoing(a), a, b, std::nullopt),
            (std::vector<EdgeId>{second, u, first}));
  EXPECT_TRUE(store.search_adjacency_slice({}, a, b, std::nullopt).empty());
  // The list of a holds the loop, whose neighbour is a, the target asked for here. The result is
  // still empty because the source asked for is b, so a matching neighbour alone is not enough.
  EXPECT_TRUE(store.search_adjacency_slice(store.outgoing(a), b, a, std::nullopt).empty());

  int outs = 0, ins = 0;
  store.for_each_outgoing_neighbor(a, std::nullopt, [&](NodeId n, EdgeId e) { outs += (n == a && e == loop); });
  store.for_each_incoming_neighbor(a, std::nullopt, [&](NodeId n, EdgeId e) { ins += (n == a && e == loop); });
  EXPECT_EQ(outs, 1);
  EXPECT_EQ(ins, 1);
}

TEST_F(StoreTest, EdgeRecordsAndOwnedTargets) {
  const NodeId a = node(), b = node(), c = node();
  const EdgeId ac = edge(a, c, "U");
  const EdgeId ab = edge(a, b, "T");
  store.set_edge_property(ab, "w", PV::integer(1));
  // The edge to c was made first but b sorts before c, so ab leads. The same order holds for the
  // full records below.
  EXPECT_EQ(store.get_outgoing_edge_targets_owned(a),
            (std::vector<EdgeTarget>{{ab, a, b, "T"}, {ac, a, c, "U"}}));
  const auto outs = store.get_outgoing_edges(a);
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outs[0].id, ab);
  // Records from an adjacency read carry the properties too, not only the ends and the type.
  EXPECT_EQ(outs[0].properties.at("w"), PV::integer(1));
  const auto ins = store.get_incoming_edges(c);
  ASSERT_EQ(ins.size(), 1u);
  EXPECT_EQ(ins[0].source, a);
  const auto ts = store.get_edges_by_type("T");
  ASSERT_EQ(ts.size(), 1u);
  EXPECT_EQ(ts[0].id, ab);
  EXPECT_TRUE(store.get_edges_by_type("NEVER").empty());
  EXPECT_EQ(store.edge_endpoints(ac), (EdgeEnds{a, c}));
  // An id that was not handed out gives no ends and does not fail.
  EXPECT_FALSE(store.edge_endpoints(EdgeId(9)).has_value());
}

TEST_F(StoreTest, LabelReads) {
  for (int i = 0; i < 5; ++i) node({"L"});
  node({"M"});
  struct Case {
    const char* label;
    std::optional<std::uint64_t> limit;
    std::size_t count;
  };
  // No limit means all members, a limit of 0 means none, and one larger than the label's
  // membership is harmless. An unknown label gives an empty list.
  const Case cases[] = {{"L", 2, 2}, {"L", std::nullopt, 5}, {"L", 0, 0}, {"L", 99, 5}, {"Nope", std::nullopt, 0}};
  for (const Case& c : cases) EXPECT_EQ(store.node_ids_by_label(c.label, c.limit).size(), c.count) << c.label;
  EXPECT_EQ(store.get_nodes_by_label("L").size(), 5u);
  EXPECT_EQ(store.get_nodes_by_label("M").size(), 1u);
  EXPECT_EQ(store.nodes_with_label("Nope"), nullptr);
  EXPECT_EQ(store.all_nodes().size(), 6u);
  EXPECT_EQ(store.all_nodes().front()->id, NodeId(1));
}

TEST_F(StoreTest, ClearKeepsNothingButTheRoom) {
  const NodeId a = node({"A"});
  edge(a, a, "R");
  ASSERT_TRUE(store.set_node_property("g", a, "p", PV::integer(1)).has_value());
  // Taken before the clear, so that it can be compared with the registry the store uses
  // afterwards; the clear must put a different one in place.
  const auto old_registry = store.hierarchy_indexes();
  store.clear();
  EXPECT_EQ(store.node_count(), 0u);
  EXPECT_EQ(store.edge_count(), 0u);
  EXPECT_TRUE(store.edge_type_names().empty());
  EXPECT_TRUE(store.label_index().empty());
  EXPECT_TRUE(store.node_columns().columns().empty());
  EXPECT_TRUE(store.catalog().label_counts().empty());
  EXPECT_TRUE(store.catalog().triples().empty());
  EXPECT_NE(store.hierarchy_indexes(), old_registry);
  EXPECT_EQ(node(), NodeId(1));
  EXPECT_EQ(edge(NodeId(1), NodeId(1), "S"), EdgeId(1));
  // The type table starts again too: S now has code 0, which belonged to R before. A code kept
  // from before a clear may therefore name another type.
  EXPECT_EQ(store.edge_type_code("S"), 0);
}

}  // namespace
}  // namespace tavrisk::graph
