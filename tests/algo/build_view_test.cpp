/*
 * Checks that build_view turns a GraphStore into a correct GraphView: nodes renumbered from 0,
 * edges kept as offset arrays in both directions and, when a property is named, one weight for
 * each outgoing edge. The fixture gives each test a fresh store, and its view helper passes each
 * projection through expect_well_formed before the test looks at it. The earlier tests pin down
 * single rules on small hand-made graphs. The last two fill random stores and compare each view,
 * list by list, with a plain rebuild from the store's edges.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "algo/build_view.h"
#include "tavrisk-graph-algorithms/src/common/parallel.h"

namespace tavrisk::algo {
namespace {

using algorithms::GraphView;
using graph::EdgeId;
using graph::GraphStore;
using graph::NodeId;
using PV = graph::PropertyValue;

std::vector<std::size_t> out_of(const GraphView& v, std::size_t i) {
  auto s = v.out_neighbors(i);
  return {s.begin(), s.end()};
}
std::vector<std::size_t> in_of(const GraphView& v, std::size_t i) {
  auto s = v.in_neighbors(i);
  return {s.begin(), s.end()};
}
// A view without weights and a node without outgoing edges both give an empty vector here, so a
// test that must tell them apart looks at v.weights itself.
std::vector<double> weights_of(const GraphView& v, std::size_t i) {
  auto s = v.out_weights(i);
  return s ? std::vector<double>(s->begin(), s->end()) : std::vector<double>{};
}

// The invariants every view keeps, whatever it was built from.
void expect_well_formed(const GraphView& v) {
  // The sizes are asserted, not just expected: front() and the reads at i + 1 below need
  // node_count + 1 offsets. A failed assertion leaves only this helper, and the calling test goes
  // on.
  ASSERT_EQ(v.node_count, v.index_to_node.size());
  ASSERT_EQ(v.out_offsets.size(), v.node_count + 1);
  ASSERT_EQ(v.in_offsets.size(), v.node_count + 1);
  EXPECT_EQ(v.out_offsets.front(), 0u);
  EXPECT_EQ(v.in_offsets.front(), 0u);
  EXPECT_EQ(v.out_offsets.back(), v.out_targets.size());
  EXPECT_EQ(v.in_offsets.back(), v.in_sources.size());
  // Each kept edge stands once in the outgoing and once in the incoming list, self-loops included,
  // so the totals agree.
  EXPECT_EQ(v.out_targets.size(), v.in_sources.size());
  for (std::size_t i = 0; i < v.node_count; ++i) {
    EXPECT_LE(v.out_offsets[i], v.out_offsets[i + 1]);
    EXPECT_LE(v.in_offsets[i], v.in_offsets[i + 1]);
  }
  for (std::size_t t : v.out_targets) EXPECT_LT(t, v.node_count);
  for (std::size_t s : v.in_sources) EXPECT_LT(s, v.node_count);
  if (v.weights) {
    // Weights run parallel to out_targets and share out_offsets; incoming lists have none.
    EXPECT_EQ(v.weights->size(), v.out_targets.size());
  }
  // Equal sizes plus the round trip below make the two maps inverse to each other. An id listed at
  // two indices would fail, since it can map back to only one of them.
  EXPECT_EQ(v.node_to_index.size(), v.node_count);
  for (std::size_t i = 0; i < v.node_count; ++i) EXPECT_EQ(v.node_to_index.at(v.index_to_node[i]), i);
}

class BuildViewTest : public ::testing::Test {
 protected:
  NodeId node(std::vector<graph::Label> labels = {}) { return store.create_node_with_labels(labels); }
  // value() throws when the store refuses the edge, so a test cannot carry on with an edge that
  // was never made.
  EdgeId edge(NodeId s, NodeId t, std::string_view type = "R") { return store.create_edge(s, t, type).value(); }
  GraphView view(std::optional<std::string_view> label = std::nullopt,
                 std::optional<std::string_view> type = std::nullopt,
                 std::optional<std::string_view> weight = std::nullopt) {
    GraphView v = build_view(store, label, type, weight);
    expect_well_formed(v);
    return v;
  }
  GraphStore store;
};

TEST_F(BuildViewTest, EmptyStoreOrUnknownLabelGivesEmptyView) {
  GraphView v = view(std::nullopt, std::nullopt, "w");
  EXPECT_EQ(v.node_count, 0u);
  // Even with no nodes the offsets hold node_count + 1 = 1 entry, the leading 0.
  EXPECT_EQ(v.out_offsets, std::vector<std::size_t>{0});
  EXPECT_EQ(v.in_offsets, std::vector<std::size_t>{0});
  ASSERT_TRUE(v.weights);  // named, so present, though empty
  EXPECT_TRUE(v.weights->empty());

  edge(node({"A"}), node({"A"}));
  EXPECT_EQ(view("Missing").node_count, 0u);
}

TEST_F(BuildViewTest, WithoutLabelIndicesFollowAscendingIds) {
  const NodeId a = node(), b = node(), c = node();
  ASSERT_TRUE(store.delete_node("default", b));
  const NodeId d = node();  // reuses b's id
  EXPECT_EQ(d, b);
  // With b's id taken again the order is a, d, c, so this edge runs from index 2 to index 0.
  edge(c, a);
  GraphView v = view();
  EXPECT_EQ(v.index_to_node, (std::vector<std::uint64_t>{a.value, b.value, c.value}));
  EXPECT_EQ(out_of(v, 2), std::vector<std::size_t>{0});
  EXPECT_EQ(in_of(v, 0), std::vector<std::size_t>{2});
  EXPECT_FALSE(v.weights);
  for (std::size_t i = 0; i < v.node_count; ++i) EXPECT_FALSE(v.out_weights(i));
}

TEST_F(BuildViewTest, LabelKeepsOnlyEdgesBetweenChosenNodes) {
  const NodeId a = node({"P"}), b = node({"P"}), u = node({"Q"});
  edge(a, b);
  edge(a, u);  // to an unlabelled-for-P node
  edge(u, b);  // from one
  // A deleted node must leave the label's list too, or the view would count three nodes.
  const NodeId gone = node({"P"});
  ASSERT_TRUE(store.delete_node("default", gone));
  GraphView v = view("P");
  ASSERT_EQ(v.node_count, 2u);
  // Indices are looked up by id, so this test does not depend on the order in which a label lists
  // its nodes.
  const std::size_t ia = v.node_to_index.at(a.value), ib = v.node_to_index.at(b.value);
  EXPECT_EQ(out_of(v, ia), std::vector<std::size_t>{ib});
  EXPECT_EQ(in_of(v, ib), std::vector<std::size_t>{ia});
  EXPECT_TRUE(out_of(v, ib).empty());
  EXPECT_EQ(v.out_targets.size(), 1u);
}

TEST_F(BuildViewTest, EdgeTypeIsExactAndCaseSensitive) {
  const NodeId a = node(), b = node();
  edge(a, b, "KNOWS");
  edge(a, b, "LIKES");
  EXPECT_EQ(view(std::nullopt, "KNOWS").out_targets.size(), 1u);
  GraphView lower = view(std::nullopt, "knows");
  // The type filter drops edges only; nodes left without edges stay in the view.
  EXPECT_EQ(lower.node_count, 2u);
  EXPECT_TRUE(lower.out_targets.empty());
  EXPECT_TRUE(view(std::nullopt, "NONE").out_targets.empty());
}

TEST_F(BuildViewTest, ParallelEdgesRepeatAndSelfLoopsAppearInBothLists) {
  const NodeId a = node(), b = node();
  const EdgeId e1 = edge(a, b), e2 = edge(a, b);
  store.set_edge_property(e1, "w", PV::floating(1.5));
  store.set_edge_property(e2, "w", PV::floating(2.5));
  // This edge gets no "w", so it must come out with the default weight 1.0.
  edge(b, b);
  GraphView v = view(std::nullopt, std::nullopt, "w");
  EXPECT_EQ(out_of(v, 0), (std::vector<std::size_t>{1, 1}));
  // Incoming sources ascend: the two parallel edges from index 0, then the self-loop of index 1.
  EXPECT_EQ(in_of(v, 1), (std::vector<std::size_t>{0, 0, 1}));
  EXPECT_EQ(out_of(v, 1), std::vector<std::size_t>{1});
  // Parallel edges come newest first in the store's list; each keeps its weight.
  EXPECT_EQ(weights_of(v, 0), (std::vector<double>{2.5, 1.5}));
  EXPECT_EQ(weights_of(v, 1), std::vector<double>{1.0});
}

TEST_F(BuildViewTest, WeightsByKind) {
  const NodeId a = node();
  struct Case {
    const char* name;
    std::optional<PV> value;
    bool own_map_only;  // written to the edge's own map alone
    double weight;
  };
  const std::vector<Case> cases = {
      {"integer", PV::integer(3), false, 3.0},
      {"negative float", PV::floating(-2.5), false, -2.5},
      {"integer in the own map", PV::integer(-7), true, -7.0},
      {"float in the own map", PV::floating(0.25), true, 0.25},
      {"infinity", PV::floating(std::numeric_limits<double>::infinity()), true,
       std::numeric_limits<double>::infinity()},
      {"string of digits", PV::string("12"), false, 1.0},
      {"boolean", PV::boolean(true), true, 1.0},
      {"null", PV::null(), false, 1.0},
      {"missing", std::nullopt, false, 1.0},
  };
  for (const Case& c : cases) {
    // A new target for each case keeps the edges in the order of the cases, so w[k] below belongs
    // to cases[k]. Parallel edges to one target would come newest first.
    const EdgeId e = edge(a, node());
    // The edge already exists at this point, so the "missing" case still adds an entry, with
    // weight 1.0.
    if (!c.value) continue;
    if (c.own_map_only) {
      store.set_edge_property_sparse(e, "w", *c.value);
    } else {
      store.set_edge_property(e, "w", *c.value);
    }
  }
  GraphView v = view(std::nullopt, std::nullopt, "w");
  const std::vector<double> w = weights_of(v, 0);
  ASSERT_EQ(w.size(), cases.size());
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    EXPECT_EQ(w[k], cases[k].weight);
  }
}

TEST_F(BuildViewTest, ViewDoesNotFollowLaterWrites) {
  const NodeId a = node(), b = node();
  edge(a, b);
  GraphView v = view();
  edge(b, a);
  ASSERT_TRUE(store.delete_node("default", a));
  EXPECT_EQ(v.node_count, 2u);
  EXPECT_EQ(out_of(v, 0), std::vector<std::size_t>{1});
  EXPECT_TRUE(out_of(v, 1).empty());
}

// Against the projection done the slow, literal way: materialised edges, hash
// lookups, per-node lists.
void expect_literal_projection(const GraphStore& store, const GraphView& v, std::optional<std::string_view> label,
                               std::optional<std::string_view> type) {
  std::vector<std::uint64_t> ids;
  if (label) {
    for (const graph::Node* n : store.get_nodes_by_label(*label)) ids.push_back(n->id.value);
  } else {
    for (const graph::Node* n : store.all_nodes()) ids.push_back(n->id.value);
  }
  // The order must match as well as the content, because everything below compares by index.
  ASSERT_EQ(v.index_to_node, ids);
  absl::flat_hash_map<std::uint64_t, std::size_t> index;
  for (std::size_t i = 0; i < ids.size(); ++i) index[ids[i]] = i;
  std::vector<std::vector<std::size_t>> out(ids.size()), in(ids.size());
  std::vector<std::vector<double>> w(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    for (const graph::Edge& e : store.get_outgoing_edges(NodeId(ids[i]))) {
      if (type && e.edge_type != *type) continue;
      auto it = index.find(e.target.value);
      // The target lies outside the label. Edges whose source lies outside never get this far, as
      // only chosen nodes are walked.
      if (it == index.end()) continue;
      out[i].push_back(it->second);
      // The outer loop ascends, so each incoming list is filled in order of source index, and the
      // exact comparison below holds the view to that order.
      in[it->second].push_back(i);
      // Stays 1.0 when the property is absent or is neither a float nor an integer.
      double weight = 1.0;
      if (auto p = e.properties.find("w"); p != e.properties.end()) {
        if (p->second.kind() == graph::PropertyKind::Float) weight = p->second.as_float();
        if (p->second.kind() == graph::PropertyKind::Integer) weight = static_cast<double>(p->second.as_integer());
      }
      w[i].push_back(weight);
    }
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(out_of(v, i), out[i]);
    EXPECT_EQ(in_of(v, i), in[i]);
    // Expects a view built with "w": without weights, weights_of would be empty for nodes that
    // have edges.
    EXPECT_EQ(weights_of(v, i), w[i]);
  }
}

// Combined with kTypes this gives four projections of each store: unfiltered, by label, by type
// and by both.
const std::vector<std::optional<std::string_view>> kLabels = {std::nullopt, "L"};
const std::vector<std::optional<std::string_view>> kTypes = {std::nullopt, "A"};

// Random stores with deletions, id reuse, labels, types, parallel edges,
// self-loops and mixed weights.
TEST_F(BuildViewTest, MatchesLiteralProjectionOnRandomStores) {
  // The fixed seed makes each run build the same stores, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (int round = 0; round < 20; ++round) {
    store.clear();
    std::vector<NodeId> nodes;
    for (int i = 0; i < 60; ++i) nodes.push_back(node(rng() % 2 ? std::vector<graph::Label>{"L"} : std::vector<graph::Label>{}));
    for (int k = 0; k < 300; ++k) {
      const EdgeId e = edge(nodes[rng() % nodes.size()], nodes[rng() % nodes.size()], rng() % 3 ? "A" : "B");
      switch (rng() % 4) {
        // Multiples of 1/8 from -4 to 8.375 are exact in binary, so weights can be compared with
        // plain equality.
        case 0: store.set_edge_property(e, "w", PV::floating(static_cast<double>(rng() % 100) / 8 - 4)); break;
        case 1: store.set_edge_property_sparse(e, "w", PV::integer(static_cast<std::int64_t>(rng() % 9))); break;
        case 2: store.set_edge_property(e, "w", PV::string("x")); break;
        default: break;
      }
    }
    // The same node may be drawn twice, so the result of the deletion is not checked.
    for (int k = 0; k < 8; ++k) (void)store.delete_node("default", nodes[rng() % nodes.size()]);
    for (int k = 0; k < 4; ++k) edge(node({"L"}), node(), "A");  // reused ids

    for (auto label : kLabels) {
      for (auto type : kTypes) expect_literal_projection(store, view(label, type, "w"), label, type);
    }
  }
}

// Weights that every edge holds in a column of one kind of number, enough of
// them for the column to be kept densely (as CREATE and SET leave them), and
// the same once deleted ids were reused, or with edges that hold none; on
// the calling thread, and with nodes enough for the pool.
TEST_F(BuildViewTest, MatchesLiteralProjectionOverDenseColumns) {
  struct Case {
    const char* name;
    bool integers;
    int reused;      // edges deleted, then as many made with a weight
    int unweighted;  // edges made last, without a weight
    int nodes = 200;
  };
  const std::vector<Case> cases = {
      {"floats", false, 0, 0},
      {"integers", true, 0, 0},
      {"floats, reused ids", false, 40, 0},
      {"integers, reused ids, one edge without", true, 40, 1},
      {"floats, on the pool", false, 0, 0, 2 * static_cast<int>(algorithms::kParallelThreshold)},
      {"integers, reused ids, on the pool", true, 40, 0, 2 * static_cast<int>(algorithms::kParallelThreshold)},
  };
  std::mt19937_64 rng(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store.clear();
    std::vector<NodeId> nodes;
    for (int i = 0; i < c.nodes; ++i) {
      nodes.push_back(node(i % 2 ? std::vector<graph::Label>{"L"} : std::vector<graph::Label>{}));
    }
    auto weighted_edge = [&] {
      const EdgeId e = edge(nodes[rng() % nodes.size()], nodes[rng() % nodes.size()], rng() % 3 ? "A" : "B");
      store.set_edge_property(e, "w", c.integers ? PV::integer(static_cast<std::int64_t>(rng() % 50) - 10)
                                                 : PV::floating(static_cast<double>(rng() % 1000) / 16 - 8));
      return e;
    };
    std::vector<EdgeId> edges;
    for (int k = 0; k < 3000; ++k) edges.push_back(weighted_edge());
    // Steps of 70 pick distinct edges spread over the list; with 40 deletions the last index is 39
    // * 70 = 2730, below 3000.
    for (int k = 0; k < c.reused; ++k) ASSERT_TRUE(store.delete_edge(edges[static_cast<std::size_t>(k) * 70]));
    for (int k = 0; k < c.reused; ++k) weighted_edge();
    // Runs from an unlabelled node to a labelled one, so it shows up, with weight 1.0, only in the
    // views without a label.
    for (int k = 0; k < c.unweighted; ++k) edge(nodes[0], nodes[1], "A");
    const graph::storage::Column* column = store.edge_columns().column("w");
    ASSERT_NE(column, nullptr);
    // Guards the premise of the test: if the column were not dense, the comparisons could pass
    // without covering the dense case.
    ASSERT_TRUE(c.integers ? column->typed<std::int64_t>()->is_dense() : column->typed<double>()->is_dense());
    for (auto label : kLabels) {
      for (auto type : kTypes) expect_literal_projection(store, view(label, type, "w"), label, type);
    }
  }
}

}  // namespace
}  // namespace tavrisk::algo
