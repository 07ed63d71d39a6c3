// The kept view: reused while the store is unchanged, dropped by every kind
// of write, and always what a projection of the store as it is gives.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "algo/build_view.h"
#include "tavrisk-graph-algorithms/src/pagerank/pagerank.h"
#include "tavrisk-graph-algorithms/src/pathfinding/pathfinding.h"

namespace tavrisk::algo {
namespace {

using algorithms::GraphView;
using graph::EdgeId;
using graph::GraphStore;
using graph::NodeId;
using PV = graph::PropertyValue;
using Text = std::optional<std::string_view>;

// An empty label or type lets every node or edge through. An empty weight asks for a view without
// a weights column, which is not the same as a column of ones.
struct Selection {
  Text label, type, weight;
};

// Both tests run through all four: the whole graph, a label alone, a type with weights, and all
// three together. A label filter also drops edges, since both ends of an edge must be in the view.
const Selection kSelections[] = {
    {std::nullopt, std::nullopt, std::nullopt},
    {"A", std::nullopt, std::nullopt},
    {std::nullopt, "R", "w"},
    {"A", "S", "w"},
};

// The projection written out plainly, one node after another: what the
// (pooled) build must give.
GraphView plain_projection(const GraphStore& store, const Selection& sel) {
  GraphView v;
  // Slots and view indices are different numberings. A slot without a live node gives a null
  // pointer and is passed over, as is a node without the wanted label, so indices stay dense: if
  // only slots 0 and 2 survive, slot 2 gets index 1.
  for (std::size_t slot = 0; slot < store.node_slot_count(); ++slot) {
    const graph::Node* node = store.get_node(NodeId(slot));
    if (node == nullptr || (sel.label && !node->has_label(*sel.label))) continue;
    // The size before the push is the index this node is about to get, so the map entry has to be
    // written first.
    v.node_to_index.emplace(slot, v.index_to_node.size());
    v.index_to_node.push_back(slot);
  }
  const std::size_t n = v.index_to_node.size();
  v.node_count = n;
  // Creates the column even if no edge follows, because an empty column and an absent one compare
  // as different.
  if (sel.weight) v.weights.emplace();
  // One list of sources for each target. The loop below visits sources in ascending index, so each
  // list comes out in that order, and parallel edges appear once per edge.
  std::vector<std::vector<std::size_t>> in(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (const graph::AdjEntry& e : store.outgoing(NodeId(v.index_to_node[i]))) {
      if (sel.type && store.get_edge_type(e.edge()) != std::string(*sel.type)) continue;
      auto j = v.node_to_index.find(e.neighbor().value);
      // An edge to a node outside the view is left out before anything is recorded, which keeps
      // out_targets, the in lists and the weights in step.
      if (j == v.node_to_index.end()) continue;
      v.out_targets.push_back(j->second);
      in[j->second].push_back(i);
      if (sel.weight) {
        const PV* w = store.edge_property(e.edge(), *sel.weight);
        // An edge without the property, or with a value that is neither Float nor Integer, counts
        // as 1.0.
        double value = 1.0;
        if (w && w->is(graph::PropertyKind::Float)) value = w->as_float();
        if (w && w->is(graph::PropertyKind::Integer)) value = static_cast<double>(w->as_integer());
        v.weights->push_back(value);
      }
    }
    // Marks the end of this node's run in out_targets. It is pushed for nodes without edges too,
    // so that runs can be found by node index.
    v.out_offsets.push_back(v.out_targets.size());
  }
  for (const auto& sources : in) {
    v.in_sources.insert(v.in_sources.end(), sources.begin(), sources.end());
    v.in_offsets.push_back(v.in_sources.size());
  }
  return v;
}

// Vectors are compared element by element, so the order of edges matters as well as their number.
// EXPECT rather than ASSERT lets one run report every field that differs.
void expect_same_view(const GraphView& got, const GraphView& want) {
  EXPECT_EQ(got.index_to_node, want.index_to_node);
  EXPECT_EQ(got.out_offsets, want.out_offsets);
  EXPECT_EQ(got.out_targets, want.out_targets);
  EXPECT_EQ(got.in_offsets, want.in_offsets);
  EXPECT_EQ(got.in_sources, want.in_sources);
  EXPECT_EQ(got.weights, want.weights);
  EXPECT_EQ(got.node_count, want.node_count);
  EXPECT_EQ(got.node_to_index, want.node_to_index);
}

class KeptViewTest : public ::testing::Test {
 public:
  // Large enough for the pooled build: 1,500 nodes, two thirds labelled A,
  // 6,000 edges of types R and S with Float, Integer or no weights.
  void SetUp() override {
    // A fixed seed builds the same graph in every run. Adding, dropping or reordering a draw below
    // changes all the edges after it.
    std::mt19937_64 rng(7);
    // Nodes 0, 3, 6 and so on have no label, while 1 and 2 carry A. The label writes in the test
    // below count on this when they add A to node 0 and take it from node 1.
    for (int i = 0; i < 1500; ++i) {
      nodes.push_back(store.create_node_with_labels(i % 3 == 0 ? std::vector<graph::Label>{}
                                                               : std::vector<graph::Label>{"A"}));
    }
    for (int k = 0; k < 6000; ++k) {
      const NodeId a = nodes[rng() % nodes.size()];
      // At least about one edge in ten is a self-loop, which has to show up in both the outgoing
      // and the incoming run of its node.
      const NodeId b = rng() % 10 == 0 ? a : nodes[rng() % nodes.size()];
      const EdgeId e = store.create_edge(a, b, rng() % 3 == 0 ? "S" : "R").value();
      edges.push_back(e);
      // Values are set through both the plain and the sparse setter, and about a quarter of the
      // edges get none, so that the 1.0 default is covered too.
      switch (rng() % 4) {
        case 0: store.set_edge_property(e, "w", PV::floating(static_cast<double>(rng() % 100) / 8.0)); break;
        case 1: store.set_edge_property_sparse(e, "w", PV::integer(static_cast<std::int64_t>(rng() % 9))); break;
        case 2: store.set_edge_property_sparse(e, "w", PV::floating(0.5)); break;
        default: break;
      }
    }
  }

  // Every selection's kept view equals a plain projection of the store now,
  // and bfs and page_rank on it answer as on a fresh build.
  void expect_current(const std::string& after) {
    SCOPED_TRACE(after);
    for (const Selection& sel : kSelections) {
      const auto kept = kept_view(store, sel.label, sel.type, sel.weight);
      const GraphView fresh = build_view(store, sel.label, sel.type, sel.weight);
      expect_same_view(*kept, plain_projection(store, sel));
      expect_same_view(fresh, plain_projection(store, sel));
      // After a clear the views are empty, so there is nothing to search or rank; the comparisons
      // above have already been made.
      if (kept->node_count < 2) continue;
      for (std::size_t k = 0; k < 5; ++k) {
        // Fixed, spread-out pairs: with 1,500 nodes, k = 1 searches from node 131 to node 982. An
        // end may be deleted or filtered out by then, in which case both views still have to agree
        // on whether there is an answer.
        const NodeId s = nodes[(k * 131) % nodes.size()], t = nodes[(k * 977 + 5) % nodes.size()];
        const auto a = algorithms::bfs(*kept, s.value, t.value), b = algorithms::bfs(fresh, s.value, t.value);
        ASSERT_EQ(a.has_value(), b.has_value());
        if (a) {
          EXPECT_EQ(a->path, b->path);
        }
      }
      // Compared for equality with no tolerance, since equal views are expected to give equal
      // ranks.
      EXPECT_EQ(algorithms::page_rank(*kept, {}), algorithms::page_rank(fresh, {}));
    }
  }

  GraphStore store;
  // Ids in order of creation. Deleted nodes and edges are not taken out, so after some writes an
  // entry can name something that is gone.
  std::vector<NodeId> nodes;
  std::vector<EdgeId> edges;
};

TEST_F(KeptViewTest, ReusedWhileNothingIsWritten) {
  for (const Selection& sel : kSelections) {
    const auto first = kept_view(store, sel.label, sel.type, sel.weight);
    // Compares what the two calls return without dereferencing it, while the first result is still
    // held.
    EXPECT_EQ(kept_view(store, sel.label, sel.type, sel.weight), first);
    expect_same_view(*first, plain_projection(store, sel));
  }
  // The weight property is part of the selection.
  EXPECT_NE(kept_view(store, std::nullopt, std::nullopt, "w"), kept_view(store, std::nullopt, std::nullopt, "x"));
}

// The writes run in turn on one store and build on each other: the node property removed is the
// one set just before, and clear comes last because it leaves nothing to write to.
TEST_F(KeptViewTest, EveryKindOfWriteDropsTheKeptView) {
  struct Write {
    const char* name;
    // Takes the fixture as an argument, so the lambdas need no captures. A failed ASSERT inside
    // one leaves only that lambda, and the checks after it still run.
    std::function<void(KeptViewTest&)> apply;
  };
  const Write writes[] = {
      {"create node", [](KeptViewTest& t) { t.nodes.push_back(t.store.create_node_with_labels({"A"})); }},
      {"create relationship",
       [](KeptViewTest& t) { t.edges.push_back(t.store.create_edge(t.nodes[1], t.nodes.back(), "R").value()); }},
      {"set relationship property", [](KeptViewTest& t) { t.store.set_edge_property(t.edges[3], "w", PV::floating(-4.0)); }},
      {"set relationship property (own map)",
       [](KeptViewTest& t) { t.store.set_edge_property_sparse(t.edges[4], "w", PV::integer(40)); }},
      {"remove relationship property", [](KeptViewTest& t) { t.store.remove_edge_property(t.edges[5], "w"); }},
      {"set node property",
       [](KeptViewTest& t) { ASSERT_TRUE(t.store.set_node_property("g", t.nodes[2], "p", PV::integer(1))); }},
      {"remove node property", [](KeptViewTest& t) { t.store.remove_node_property("g", t.nodes[2], "p"); }},
      {"add label", [](KeptViewTest& t) { ASSERT_TRUE(t.store.add_label_to_node("g", t.nodes[0], "A")); }},
      {"remove label", [](KeptViewTest& t) { ASSERT_TRUE(t.store.remove_label_from_node(t.nodes[1], "A")); }},
      {"delete relationship", [](KeptViewTest& t) { ASSERT_TRUE(t.store.delete_edge(t.edges[6])); }},
      {"delete node", [](KeptViewTest& t) { ASSERT_TRUE(t.store.delete_node("g", t.nodes[7])); }},
      {"rolled-back statement",
       [](KeptViewTest& t) {
         ASSERT_TRUE(t.store.open_statement());
         // Views kept inside the statement see its writes; the rollback
         // must drop them again.
         ASSERT_TRUE(t.store.delete_node("g", t.nodes[8]));
         t.store.create_edge(t.nodes[9], t.nodes[10], "S").value();
         // Besides checking, this call fills the kept views with the state inside the statement,
         // so a rollback that failed to drop them would show in the check after the write.
         t.expect_current("inside the statement");
         t.store.rollback_statement();
       }},
      {"clear", [](KeptViewTest& t) { t.store.clear(); }},
  };
  for (const Write& write : writes) {
    // Fills the kept views for all selections first; without this there would be nothing stale for
    // the write to drop.
    for (const Selection& sel : kSelections) kept_view(store, sel.label, sel.type, sel.weight);
    const std::uint64_t before = store.write_version();
    write.apply(*this);
    // Asks only for a different version, not a greater one or a step of exactly one.
    EXPECT_NE(store.write_version(), before) << write.name;
    expect_current(write.name);
  }
}

}  // namespace
}  // namespace tavrisk::algo
