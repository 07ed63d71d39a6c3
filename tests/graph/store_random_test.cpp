// A long random sequence of structural writes against a simple model of the
// graph; the store's tables, lists, counts and catalog must agree with the
// model throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "graph/store.h"

namespace tavrisk::graph {
namespace {

// What the model remembers of a live edge. Properties are left out, since check_store compares
// structure and not values.
struct ModelEdge {
  std::uint64_t source, target;
  std::string type;
};

// The expected state in plain maps: live nodes with their labels, live edges, and the ids waiting
// for reuse. An id is either live or in a free list, and fresh ids start at 1. The free lists are
// stacks, so the order in which ids are pushed decides which ids the store must hand out next.
struct Model {
  std::map<std::uint64_t, std::set<std::string>> nodes;
  std::map<std::uint64_t, ModelEdge> edges;
  std::vector<std::uint64_t> free_nodes, free_edges;
  std::uint64_t next_node = 1, next_edge = 1;

  // Predicts the next id: the most recently freed one if there is any, else the next fresh one. It
  // changes the model, so it may be called only for a creation that succeeded.
  std::uint64_t take(std::vector<std::uint64_t>& free, std::uint64_t& next) {
    if (free.empty()) return next++;
    const std::uint64_t id = free.back();
    free.pop_back();
    return id;
  }
  // Meant for a live edge. Calling it twice for one edge would put the id on the stack twice, and
  // two later edges would be expected to share it.
  void drop_edge(std::uint64_t e) {
    edges.erase(e);
    free_edges.push_back(e);
  }
};

// Short lists make shared labels and types frequent. check_store walks these same arrays, so a
// name used in the test but not listed here would miss the checks made per label and per type.
const char* const kLabels[] = {"A", "B", "C"};
const char* const kTypes[] = {"R", "S", "T"};

// Recomputes the catalog's triples from the model.
std::map<std::tuple<std::string, std::string, std::string>, TripleStats> expected_triples(const Model& m) {
  // The maps count edges per end node: their sizes give the distinct sources and targets, and the
  // largest source count gives the maximum fan-out.
  struct Acc {
    std::uint64_t edges = 0;
    std::map<std::uint64_t, std::uint64_t> sources, targets;
  };
  std::map<std::tuple<std::string, std::string, std::string>, Acc> acc;
  // An edge counts once for each pair of a source label and a target label. From a node with A and
  // B to one with C it adds to two triples; if either end has no label it adds to none. Both ends
  // must be live in the model, because at() throws for an absent id.
  for (const auto& [id, e] : m.edges) {
    for (const auto& s : m.nodes.at(e.source)) {
      for (const auto& t : m.nodes.at(e.target)) {
        Acc& a = acc[{s, e.type, t}];
        ++a.edges;
        ++a.sources[e.source];
        ++a.targets[e.target];
      }
    }
  }
  std::map<std::tuple<std::string, std::string, std::string>, TripleStats> out;
  for (const auto& [key, a] : acc) {
    TripleStats st;
    st.edge_count = a.edges;
    st.distinct_sources = a.sources.size();
    st.distinct_targets = a.targets.size();
    // The divisors cannot be zero, since an entry in acc comes into being together with its first
    // edge.
    st.avg_fan_out = static_cast<double>(a.edges) / static_cast<double>(a.sources.size());
    st.avg_fan_in = static_cast<double>(a.edges) / static_cast<double>(a.targets.size());
    for (const auto& [n, c] : a.sources) st.max_fan_out = std::max(st.max_fan_out, c);
    out[key] = st;
  }
  return out;
}

// Compares all of the store's structural views with the model. A failed ASSERT leaves only this
// function, so a caller that wants to stop has to ask HasFatalFailure itself.
void check_store(const GraphStore& store, const Model& m) {
  ASSERT_EQ(store.node_count(), m.nodes.size());
  ASSERT_EQ(store.edge_count(), m.edges.size());

  // Nodes and the label index.
  std::map<std::string, std::set<std::uint64_t>> by_label;
  for (const auto& [id, labels] : m.nodes) {
    const Node* n = store.get_node(NodeId(id));
    ASSERT_NE(n, nullptr) << id;
    ASSERT_EQ(std::set<std::string>(n->labels.begin(), n->labels.end()), labels) << id;
    for (const auto& l : labels) by_label[l].insert(id);
  }
  for (const char* l : kLabels) {
    // Members come out ascending, each once.
    const LabelMembers* set = store.nodes_with_label(l);
    std::vector<std::uint64_t> got;
    // A label nobody carries may have no index entry or an empty one; both give an empty list here
    // and pass.
    if (set != nullptr) {
      for (NodeId id : *set) got.push_back(id.value);
    }
    ASSERT_EQ(got, std::vector<std::uint64_t>(by_label[l].begin(), by_label[l].end())) << l;
    ASSERT_EQ(store.catalog().label_count(l), by_label[l].size()) << l;
  }

  // Every edge exactly once in each of its two lists; every list sorted and
  // holding only live edges that really join the two nodes.
  std::uint64_t out_total = 0, in_total = 0;
  // Walks the slots and not the model's nodes, so that the slots of deleted nodes, and slot 0, are
  // also seen to be empty.
  for (std::size_t slot = 0; slot < store.node_slot_count(); ++slot) {
    const NodeId id(slot);
    const bool live = m.nodes.contains(slot);
    const auto out = store.outgoing(id);
    const auto in = store.incoming(id);
    if (!live) {
      ASSERT_TRUE(out.empty() && in.empty()) << slot;
      ASSERT_EQ(store.get_node(id), nullptr) << slot;
      continue;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (i > 0) {
        // Equal neighbours are allowed because parallel edges share one; the order among them is
        // not checked here.
        ASSERT_LE(out[i - 1].neighbor(), out[i].neighbor());
      }
      const auto it = m.edges.find(out[i].edge().value);
      ASSERT_NE(it, m.edges.end());
      ASSERT_EQ(it->second.source, slot);
      ASSERT_EQ(it->second.target, out[i].neighbor().value);
      ASSERT_EQ(store.edge_type_names()[out[i].type_code()], it->second.type);
    }
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (i > 0) {
        ASSERT_LE(in[i - 1].neighbor(), in[i].neighbor());
      }
      const auto it = m.edges.find(in[i].edge().value);
      ASSERT_NE(it, m.edges.end());
      ASSERT_EQ(it->second.target, slot);
      ASSERT_EQ(it->second.source, in[i].neighbor().value);
    }
    out_total += out.size();
    in_total += in.size();
  }
  // An edge left out of a list breaks none of the checks made on single entries; it shows up here
  // as a total that is too small.
  ASSERT_EQ(out_total, m.edges.size());
  ASSERT_EQ(in_total, m.edges.size());

  std::map<std::string, std::uint64_t> per_type;
  for (const auto& [id, e] : m.edges) {
    const auto got = store.get_edge_at_version(EdgeId(id), GraphStore::current_version);
    ASSERT_TRUE(got.has_value()) << id;
    ASSERT_EQ(got->source.value, e.source);
    ASSERT_EQ(got->target.value, e.target);
    ASSERT_EQ(got->edge_type, e.type);
    ++per_type[e.type];
  }
  for (const char* t : kTypes) {
    const auto code = store.edge_type_code(t);
    // A type has no code until an edge first uses it, which counts as zero edges.
    ASSERT_EQ(code ? store.edge_count_for_type(*code) : 0u, per_type[t]) << t;
    ASSERT_EQ(store.get_edges_by_type(t).size(), per_type[t]) << t;
  }
  for (std::uint64_t e : m.free_edges) ASSERT_FALSE(store.edge_exists(EdgeId(e))) << e;

  // The catalog's triples are exactly what the current graph forms.
  const auto want = expected_triples(m);
  // With the sizes equal, finding every wanted triple below also rules out stale ones left from
  // earlier labels or edges.
  ASSERT_EQ(store.catalog().triples().size(), want.size());
  for (const auto& [key, st] : want) {
    // The key is source label, type, target label, so t is the edge type here and l the target's
    // label.
    const auto& [s, t, l] = key;
    const TripleStats* got = store.catalog().triple_stats(s, t, l);
    ASSERT_NE(got, nullptr) << s << t << l;
    ASSERT_EQ(*got, st) << s << t << l;
  }
}

TEST(StoreRandomTest, LongRandomSequenceKeepsEveryInvariant) {
  // A constant seed makes a failing step come back on the next run with the same standard library.
  std::mt19937_64 rng(20240611);
  // Gives 0 to n - 1. n must not be 0, because n - 1 would wrap round to the largest value.
  auto pick = [&rng](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); };
  GraphStore store;
  Model m;
  // Some id that may or may not be live, biased towards live ones.
  auto some_node = [&]() -> std::uint64_t {
    // The range runs from 0 to next_node + 1, so it takes in id 0, deleted ids and two ids not
    // handed out yet.
    if (m.nodes.empty() || pick(10) == 0) return pick(m.next_node + 2);
    auto it = m.nodes.begin();
    std::advance(it, static_cast<long>(pick(m.nodes.size())));
    return it->first;
  };
  auto some_edge = [&]() -> std::uint64_t {
    if (m.edges.empty() || pick(10) == 0) return pick(m.next_edge + 2);
    auto it = m.edges.begin();
    std::advance(it, static_cast<long>(pick(m.edges.size())));
    return it->first;
  };

  constexpr int kSteps = 4000;
  for (int step = 0; step < kSteps; ++step) {
    const std::uint64_t op = pick(100);
    // Once 60 nodes are live, these draws fall through to the next branch and create edges
    // instead. The cap keeps the repeated full checks affordable.
    if (op < 20 && m.nodes.size() < 60) {
      std::vector<Label> labels;
      // Up to three draws from three labels, so a list may name a label twice; the model's set
      // keeps it once.
      for (std::uint64_t i = pick(4); i > 0; --i) labels.emplace_back(kLabels[pick(3)]);
      const NodeId id = store.create_node_with_labels(labels);
      ASSERT_EQ(id.value, m.take(m.free_nodes, m.next_node));
      m.nodes[id.value] = std::set<std::string>(labels.begin(), labels.end());
    } else if (op < 60) {
      const std::uint64_t s = some_node(), t = pick(8) == 0 ? s : some_node();
      const char* type = kTypes[pick(3)];
      auto e = store.create_edge(NodeId(s), NodeId(t), type);
      // The source is checked first: when both ends are absent, the error names the source. In
      // neither error case is take called, so a refused edge must not use up an id.
      if (!m.nodes.contains(s)) {
        ASSERT_EQ(e.error(), GraphError::invalid_edge_source(NodeId(s)));
      } else if (!m.nodes.contains(t)) {
        ASSERT_EQ(e.error(), GraphError::invalid_edge_target(NodeId(t)));
      } else {
        ASSERT_TRUE(e.has_value());
        ASSERT_EQ(e->value, m.take(m.free_edges, m.next_edge));
        m.edges[e->value] = ModelEdge{s, t, type};
        if (pick(4) == 0) store.set_edge_property(*e, "w", PropertyValue::integer(static_cast<std::int64_t>(step)));
      }
    } else if (op < 75) {
      const std::uint64_t e = some_edge();
      auto r = store.delete_edge(EdgeId(e));
      ASSERT_EQ(r.has_value(), m.edges.contains(e)) << e;
      if (r) {
        ASSERT_EQ(r->source.value, m.edges[e].source);
        m.drop_edge(e);
      }
    } else if (op < 85) {
      const std::uint64_t n = some_node();
      // The store frees a deleted node's edges in its outgoing list's order,
      // then its incoming list's, a self-loop once. The lists' contents are
      // checked against the model; their order decides the ids handed out next.
      std::vector<std::uint64_t> order;
      // The order has to be read before the deletion, while the lists still exist.
      for (const AdjEntry& e : store.outgoing(NodeId(n))) order.push_back(e.edge().value);
      for (const AdjEntry& e : store.incoming(NodeId(n))) {
        if (e.neighbor() != NodeId(n)) order.push_back(e.edge().value);
      }
      auto r = store.delete_node("g", NodeId(n));
      ASSERT_EQ(r.has_value(), m.nodes.contains(n)) << n;
      if (r) {
        std::set<std::uint64_t> incident;
        for (const auto& [id, e] : m.edges) {
          if (e.source == n || e.target == n) incident.insert(id);
        }
        ASSERT_EQ(std::set<std::uint64_t>(order.begin(), order.end()), incident);
        // Equal sets alone would hide a repeated edge; equal sizes show that each incident edge is
        // freed once.
        ASSERT_EQ(order.size(), incident.size());
        // Pushing the edges in list order puts the last one on top of the stack, where the next
        // edge creation will look for it.
        for (std::uint64_t e : order) m.drop_edge(e);
        m.nodes.erase(n);
        m.free_nodes.push_back(n);
      }
    } else if (op < 93) {
      const std::uint64_t n = some_node();
      const char* label = kLabels[pick(3)];
      auto r = store.add_label_to_node("g", NodeId(n), label);
      ASSERT_EQ(r.has_value(), m.nodes.contains(n));
      if (r) m.nodes[n].insert(label);
    } else if (op < 99) {
      const std::uint64_t n = some_node();
      const char* label = kLabels[pick(3)];
      auto r = store.remove_label_from_node(NodeId(n), label);
      ASSERT_EQ(r.has_value(), m.nodes.contains(n));
      if (r) {
        // The call succeeds on any live node; its value tells whether the label was carried, just
        // as erase returns 1 or 0.
        ASSERT_EQ(*r, m.nodes[n].erase(label) == 1);
      }
    } else if (pick(8) == 0) {
      store.clear();
      m = Model();
    } else {
      const std::uint64_t n = some_node();
      auto r = store.set_node_property("g", NodeId(n), "p", PropertyValue::integer(static_cast<std::int64_t>(step)));
      ASSERT_EQ(r.has_value(), m.nodes.contains(n));
    }
    if (step % 20 == 0) {
      check_store(store, m);
      // Without this test the loop would go on after a failed check and bury the first difference
      // under later ones.
      if (HasFatalFailure()) FAIL() << "after step " << step;
    }
  }
  check_store(store, m);
}

}  // namespace
}  // namespace tavrisk::graph
