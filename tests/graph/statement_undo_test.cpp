// Statement atomicity: a write statement that fails, at any of its mutating
// store calls or by a natural error, leaves the store observably as it was.
// Each case compares a canonical dump of everything a user or the planner can
// see (ids and their free order, adjacency order, labels, properties in the
// nodes' maps and in the columns, timestamps, the label index, the edge type
// table, catalog counts, property index, constraint and vector index
// entries, hierarchy indexes with their stale flags and measures, schema
// objects) before and after.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/hash_growth.h"
#include "graph/store.h"
#include "query/query_engine.h"

#include <cstdlib>
#include <new>

// Allocations of this thread fail from the armed count on: a store call must
// leave nothing half done when memory runs out inside it. Replaces every form
// of new and delete, so that the sanitizers' own see matching pairs.
namespace {
thread_local long allocations_until_failure = -1;
void* allocate_or_fail(std::size_t n) {
  if (allocations_until_failure == 0) throw std::bad_alloc();
  if (allocations_until_failure > 0) --allocations_until_failure;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return allocate_or_fail(n); }
void* operator new[](std::size_t n) { return allocate_or_fail(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate_or_fail(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace tavrisk::graph {

// The test-only fault point and the id counters; not part of the store's
// interface and not reachable from the Python module.
struct GraphStoreTestAccess {
  static void fail_call(GraphStore& s, std::uint64_t k) { s.undo_.fail_at = k; }
  static std::uint64_t calls(const GraphStore& s) { return s.undo_.calls; }
  static std::string ids(const GraphStore& s) {
    std::string out = "next node " + std::to_string(s.next_node_id_) + " edge " + std::to_string(s.next_edge_id_) +
                      "\nfree nodes";
    for (auto id : s.free_node_ids_) out += " " + std::to_string(id);
    out += "\nfree edges";
    for (auto id : s.free_edge_ids_) out += " " + std::to_string(id);
    out += "\nslots " + std::to_string(s.nodes_.size()) + " " + std::to_string(s.edge_endpoints_.size()) + "\n";
    return out;
  }
  static bool statistics_cached(const GraphStore& s) { return s.statistics_cache_.get() != nullptr; }
  // What the tables hold room for: the most of the per-node and per-edge
  // arrays' capacities, the node records' segments held, and the largest
  // capacity of a dense column's values.
  static constexpr std::size_t kKeptSlots = GraphStore::kKeptSlots;
  struct Room {
    std::size_t node_slots = 0;
    std::size_t node_array = 0;
    std::size_t segments = 0;
    std::size_t edge_array = 0;
    std::size_t column = 0;
  };
  static Room room(const GraphStore& s) {
    Room r;
    r.node_slots = s.nodes_.size();
    r.node_array = std::max({s.node_flags_.capacity(), s.node_label_sets_.capacity(), s.outgoing_.capacity(),
                             s.incoming_.capacity()});
    r.segments = s.nodes_.segments_held();
    r.edge_array = std::max(s.edge_endpoints_.capacity(), s.edge_type_codes_.capacity());
    for (const storage::Column& c : s.node_columns_.columns()) {
      if (const auto* typed = c.typed<std::int64_t>(); typed && typed->dense()) {
        r.column = std::max(r.column, typed->dense()->values.capacity());
      }
    }
    return r;
  }
};

namespace {

using Access = GraphStoreTestAccess;

std::string value_text(const PropertyValue& v) { return v.debug(); }

std::string map_text(const PropertyMap& m) {
  std::map<std::string, std::string> sorted;
  for (const auto& [k, v] : m) sorted[k.str()] = value_text(v);
  std::string out = "{";
  for (const auto& [k, v] : sorted) out += k + ": " + v + ", ";
  return out + "}";
}

std::string columns_text(const storage::ColumnStore& columns, std::uint64_t row) {
  std::string out = "[";
  for (std::size_t i = 0; i < columns.columns().size(); ++i) {
    if (columns.columns()[i].has(row)) out += columns.names()[i] + "=" + value_text(columns.columns()[i].get(row)) + " ";
  }
  return out + "]";
}

std::string index_text(const index::PropertyIndex& ix) {
  std::string out;
  for (const auto& [value, ids] : ix.entries()) {
    std::vector<std::uint64_t> sorted;
    ids.for_each([&](NodeId id) { sorted.push_back(id.value); });
    std::sort(sorted.begin(), sorted.end());
    out += "  " + value_text(value) + " ->";
    for (auto id : sorted) out += " " + std::to_string(id);
    out += "\n";
  }
  return out;
}

// Everything observable of the store, in a canonical order.
std::string dump(const GraphStore& s) {
  std::string out = Access::ids(s);
  out += "counts " + std::to_string(s.node_count()) + " " + std::to_string(s.edge_count()) + "\n";
  out += "node columns";
  for (const auto& n : s.node_columns().names()) out += " " + n;
  out += "\nedge columns";
  for (const auto& n : s.edge_columns().names()) out += " " + n;
  out += "\n";
  // Rows past the last node, where the next nodes go, hold no values.
  for (std::size_t slot = s.node_slot_count(); slot < s.node_slot_count() + 8; ++slot) {
    if (columns_text(s.node_columns(), slot) != "[]") out += "row " + std::to_string(slot) + " has values\n";
  }
  for (std::size_t slot = 0; slot < s.node_slot_count(); ++slot) {
    const NodeId id(slot);
    const Node* n = s.get_node(id);
    if (n == nullptr) {
      if (s.node_exists(id) || !s.outgoing(id).empty() || !s.incoming(id).empty()) out += "dead slot in use\n";
      if (columns_text(s.node_columns(), slot) != "[]") out += "dead slot " + std::to_string(slot) + " has values\n";
      continue;
    }
    std::vector<std::string> labels(n->labels.begin(), n->labels.end());
    std::sort(labels.begin(), labels.end());
    out += "node " + std::to_string(slot) + " :";
    for (const auto& l : labels) out += l + ":";
    out += " " + map_text(n->properties) + " " + columns_text(s.node_columns(), slot) + " t " +
           std::to_string(n->created_at) + "/" + std::to_string(n->updated_at) + "\n  out";
    for (const AdjEntry& e : s.outgoing(id)) {
      out += " (" + std::to_string(e.neighbor().value) + "," + std::to_string(e.edge().value) + "," +
             std::to_string(e.type_code()) + ")";
    }
    out += "\n  in";
    for (const AdjEntry& e : s.incoming(id)) {
      out += " (" + std::to_string(e.neighbor().value) + "," + std::to_string(e.edge().value) + "," +
             std::to_string(e.type_code()) + ")";
    }
    out += "\n";
  }
  for (std::uint64_t e = 0; e < 4096; ++e) {
    auto edge = s.get_edge_at_version(EdgeId(e), 1);
    if (!edge) continue;
    out += "edge " + std::to_string(e) + " " + std::to_string(edge->source.value) + "-" + edge->edge_type + "->" +
           std::to_string(edge->target.value) + " " + map_text(edge->properties) + " " +
           columns_text(s.edge_columns(), e) + "\n";
  }
  out += "types";
  for (std::size_t c = 0; c < s.edge_type_names().size(); ++c) {
    out += " " + s.edge_type_names()[c] + "=" + std::to_string(s.edge_count_for_type(static_cast<std::uint16_t>(c)));
  }
  out += "\n";
  std::map<std::string, std::string> label_index;
  for (const auto& [label, members] : s.label_index()) {
    std::string ids;
    for (NodeId id : members) ids += " " + std::to_string(id.value);
    label_index[label] = ids;
  }
  for (const auto& [label, ids] : label_index) out += "label " + label + ":" + ids + "\n";
  std::map<std::string, std::uint64_t> label_counts(s.catalog().label_counts().begin(),
                                                    s.catalog().label_counts().end());
  for (const auto& [label, count] : label_counts) out += "catalog " + label + " " + std::to_string(count) + "\n";
  std::vector<std::string> triples;
  for (const auto& [key, entry] : s.catalog().triples()) {
    const TripleStats& t = entry.stats;
    triples.push_back(key.source_label + "-" + key.edge_type + "->" + key.target_label + " " +
                      std::to_string(t.edge_count) + " " + std::to_string(t.distinct_sources) + " " +
                      std::to_string(t.distinct_targets) + " " + std::to_string(t.max_fan_out) + " " +
                      std::to_string(t.avg_fan_out) + " " + std::to_string(t.avg_fan_in));
  }
  std::sort(triples.begin(), triples.end());
  for (const auto& t : triples) out += "triple " + t + "\n";

  const auto& pix = *s.property_indexes();
  auto indexes = pix.list_indexes();
  std::sort(indexes.begin(), indexes.end());
  for (const auto& key : indexes) {
    out += "index " + key.label + "." + key.property + "\n";
    out += pix.get_index(key.label, key.property)->read([](const index::PropertyIndex& ix) { return index_text(ix); });
  }
  auto constraints = pix.list_constraints();
  std::sort(constraints.begin(), constraints.end());
  for (const auto& key : constraints) {
    out += "unique " + key.label + "." + key.property + "\n";
    out += pix.get_constraint(key.label, key.property)->read([](const index::PropertyIndex& ix) {
      return index_text(ix);
    });
  }
  out += std::string("any unique ") + (pix.has_any_unique_constraints() ? "yes" : "no") + "\n";
  auto vectors = s.vector_indexes()->list_indices();
  std::sort(vectors.begin(), vectors.end());
  for (const auto& key : vectors) {
    out += "vector " + key.label + "." + key.property + "\n";
    out += s.vector_indexes()->get_index(key.label, key.property)->read([&](const vector::VectorIndex& ix) {
      std::string text = "  dims " + std::to_string(ix.dimensions()) + " metric " +
                         std::to_string(static_cast<int>(ix.metric())) + " size " + std::to_string(ix.size()) + "\n";
      for (std::size_t slot = 0; slot < s.node_slot_count() + 8; ++slot) {
        auto v = ix.vector_of(NodeId(slot));
        if (!v) continue;
        text += "  " + std::to_string(slot) + ":";
        for (float f : *v) text += " " + std::to_string(f);
        text += "\n";
      }
      return text;
    });
  }
  const auto& hierarchies = *s.hierarchy_indexes();
  for (const auto& info : hierarchies.list()) {
    out += "hierarchy " + info.name + " stale " + (info.stale ? "yes" : "no") + " nodes " +
           std::to_string(info.nodes) + " edges " + std::to_string(info.edges) + "\n";
    out += hierarchies.get(info.name)->read([](const index::hierarchy::HierarchyEntry& e) {
      std::string text = "  unlabelled " + std::to_string(e.unlabelled_count) + ":";
      for (auto flag : e.unlabelled) text += flag ? " 1" : " 0";
      text += "\n";
      if (!e.index) return text;
      const auto ids = e.index->poset().ids();
      for (index::hierarchy::Pos p = 0; p < ids.size(); ++p) {
        text += "  " + std::to_string(ids[p].value) + ": " + index::hierarchy::measure_debug(e.index->measure_at(p)) +
                " sum " + index::hierarchy::measure_debug(e.index->rollup(p, index::hierarchy::RollupOp::Sum)) + "\n";
      }
      return text;
    });
  }
  return out;
}

// The dump without the nodes' timestamps, which two stores built alike take
// at different moments.
std::string untimed(const GraphStore& s) {
  std::string text = dump(s);
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t t = text.find(" t ", at);
    const std::size_t end = t == std::string::npos ? text.size() : text.find('\n', t);
    out += text.substr(at, (t == std::string::npos ? text.size() : t) - at);
    at = end;
  }
  return out;
}

// A store with a property index, a unique constraint and a vector index, a
// non-trivial free list, parallel edges, a self-loop and edge properties.
void build_fixture(GraphStore& s) {
  s.create_property_index("P", "name");
  ASSERT_TRUE(s.create_unique_constraint("P", "uid"));
  s.create_vector_index("P", "emb", 2, vector::DistanceMetric::L2);
  std::vector<NodeId> p;
  for (int i = 1; i <= 5; ++i) {
    const NodeId id = s.create_node_with_labels({"P"});
    ASSERT_TRUE(s.set_node_property("default", id, "name", PropertyValue::string("p" + std::to_string(i))));
    ASSERT_TRUE(s.set_node_property("default", id, "uid", PropertyValue::integer(i)));
    ASSERT_TRUE(s.set_node_property(
        "default", id, "emb",
        PropertyValue::array({PropertyValue::floating(i), PropertyValue::floating(1.0 / i)})));
    p.push_back(id);
  }
  const NodeId q1 = s.create_node_with_labels({"Q", "S"});
  const NodeId gone1 = s.create_node_with_labels({"Q"});
  const NodeId q2 = s.create_node_with_labels({});
  const NodeId gone2 = s.create_node_with_labels({"Q"});
  ASSERT_TRUE(s.set_node_property("default", q1, "k", PropertyValue::integer(7)));
  ASSERT_TRUE(s.set_node_property("default", q2, "k", PropertyValue::string("free")));
  auto edge = [&](NodeId a, NodeId b, const char* type) {
    auto e = s.create_edge(a, b, type);
    EXPECT_TRUE(e);
    return *e;
  };
  const EdgeId r1 = edge(p[0], p[1], "R");
  edge(p[0], p[1], "R");  // parallel
  edge(p[0], p[1], "T");
  edge(p[1], p[0], "R");
  edge(p[2], p[2], "R");  // self-loop
  // A hierarchy over T that the next T edge makes stale, and a current one
  // over U measuring uid.
  index::hierarchy::HierarchySpec over_t("ht", {"T"});
  over_t.measure = index::hierarchy::MeasureSpec{"uid", "P"};
  over_t.aggregates = {index::hierarchy::RollupOp::Sum};
  ASSERT_TRUE(s.hierarchy_indexes()->create(s, over_t));
  edge(p[2], q1, "T");
  edge(q1, p[3], "R");
  edge(q2, p[4], "U");
  const EdgeId dead = edge(p[3], p[4], "R");
  s.set_edge_property(r1, "w", PropertyValue::integer(3));
  s.set_edge_property_sparse(r1, "note", PropertyValue::string("sparse"));
  ASSERT_TRUE(s.delete_edge(dead));
  ASSERT_TRUE(s.delete_node("default", gone2));
  ASSERT_TRUE(s.delete_node("default", gone1));
  s.create_node_with_labels({"Lone"});  // takes id 7, leaving 9 free
  edge(p[3], p[2], "U");
  index::hierarchy::HierarchySpec over_u("hu", {"U"});
  over_u.measure = index::hierarchy::MeasureSpec{"uid", std::nullopt};
  over_u.aggregates = {index::hierarchy::RollupOp::Sum};
  ASSERT_TRUE(s.hierarchy_indexes()->create(s, over_u));
}

struct Outcome {
  bool failed = false;
  std::string error;
};

Outcome run(query::QueryEngine& engine, GraphStore& s, const std::string& text) {
  try {
    auto r = engine.execute_mut(text, s, "default");
    if (!r) return {true, r.error().to_string()};
    return {};
  } catch (const std::exception& e) {
    return {true, e.what()};
  }
}

// Multi-row statements covering every write kind the planner runs today,
// and the schema statements that make a store call (MERGE, REMOVE and
// FOREACH join when they are planned; their store calls, and DROP INDEX,
// which only the registry sees, are covered below).
const std::vector<std::string> kStatements = {
    "MATCH (a:P) CREATE (a)-[:R {w: a.uid}]->(b:P:New {name: 'n' + a.name, uid: a.uid + 100})",
    "MATCH (a:P) CREATE (x:X {v: a.uid})",
    "CREATE (a:N {v: 1})-[:R]->(b:N {v: 2}), (b)-[:R]->(a)",
    "MATCH (a:P), (b:Q) CREATE (a)-[:L {s: 'x'}]->(b)",
    "MATCH (n:P) SET n.name = n.name + '!', n.count = n.uid",
    "MATCH (n:P) SET n += {extra: 1, name: 'same'}",
    "MATCH (n:P) SET n = {only: n.uid}",
    "MATCH (n:P) SET n.emb = [1.5, 2.5]",
    "MATCH (n:P) SET n.emb = 'not a vector'",
    "MATCH (n:P) SET n.uid = n.uid + 10",
    "MATCH (n:P) SET n:Extra:S",
    "MATCH (n:Q) SET n:P",
    // Batches past the size a node's labels are scanned at, on nodes with
    // parallel edges and a self-loop.
    "MATCH (n:P) SET n:L0:L1:L2:L3:L4:L5:L6:L7:L8:L9:L10:L11:L12:L13:L14:L15:L16:L17:L18:L19:P:S:L3",
    "MATCH (n) REMOVE n:P, n:S, n:Missing, n:Q",
    "MATCH ()-[r:R]->() SET r.w = 5, r.fresh = true",
    "MATCH ()-[r:R]->() DELETE r",
    "MATCH (n:P) DETACH DELETE n",
    "MATCH (n) DETACH DELETE n",
    "CREATE INDEX ON :S(k)",
    "CREATE INDEX ON :Q(k)",
    "CREATE CONSTRAINT ON (n:Q) ASSERT n.k IS UNIQUE",
    "CREATE VECTOR INDEX p_emb FOR (n:P) ON (n.emb) OPTIONS {dimensions: 2, similarity: 'cosine'}",
    "CREATE HIERARCHY INDEX hx ON ()-[:T|U]->() MEASURE P.uid",
    "REBUILD HIERARCHY INDEX ht",
    "DROP HIERARCHY INDEX hu",
    "MATCH (a:P), (b:P) WHERE a.uid = 1 AND b.uid = 2 CREATE (a)-[:U]->(b)",
    // Rows whose results nothing reads are written a chunk at a time.
    "UNWIND [[1, 2], [2, 1], [1, 1], [2, 9]] AS e MATCH (a:P), (b:P) WHERE a.uid = e[0] AND b.uid = e[1] "
    "CREATE (a)-[:FRESH {w: e[0]}]->(b)",
    "UNWIND [[1, 2], [2, 1]] AS e MATCH (a:P) WHERE a.uid = e[0] MATCH (b:P) WHERE b.uid = e[1] CREATE (a)-[:R]->(b)",
    "UNWIND [{u: 301, n: 'x'}, {u: 302}] AS r CREATE (:P:Loaded {uid: r.u, name: r.n, k: 1})",
    // A chunk of nodes (the free id first, then fresh ones) without values.
    "UNWIND range(1, 5) AS i CREATE (:Loaded:Loaded:New)",
    // The same with values in columns the fixture has and in a new one.
    "UNWIND range(1, 5) AS i CREATE (:Loaded {uid: 500 + i, name: 'l', fresh: i, k: 2})",
    // Ids the statement freed taken again while it runs: the deleted node
    // still held by its record makes way for the new one, once and twice.
    "MATCH (n:Q) DETACH DELETE n CREATE (:Again {v: 1})",
    "MATCH (n:P) DETACH DELETE n WITH count(*) AS c UNWIND range(1, 7) AS i CREATE (:Again {v: i})",
    "MATCH (n:Lone) DELETE n CREATE (m:Again) DELETE m CREATE (:Again {v: 2})",
    // Deletions of nodes of several label sets, with and without
    // relationships, and of nodes the statement made itself.
    "MATCH (n) WHERE n.uid IS NULL DETACH DELETE n",
    "UNWIND range(1, 4) AS i CREATE (n:Made {v: i}) WITH n WHERE n.v % 2 = 0 DELETE n",
};

class StatementUndoTest : public ::testing::TestWithParam<std::string> {};

TEST_P(StatementUndoTest, FailureAtEveryCallLeavesTheStoreAsItWas) {
  query::QueryEngine engine;
  std::uint64_t total = 0;
  {
    GraphStore s;
    build_fixture(s);
    const std::string before = dump(s);
    const Outcome clean = run(engine, s, GetParam());
    ASSERT_FALSE(clean.failed) << clean.error;
    total = Access::calls(s);
    ASSERT_GT(total, 0u);
    ASSERT_NE(dump(s), before) << "the statement must change the fixture";
  }
  for (std::uint64_t k = 1; k <= total; ++k) {
    GraphStore s;
    build_fixture(s);
    const std::string before = dump(s);
    Access::fail_call(s, k);
    const Outcome out = run(engine, s, GetParam());
    Access::fail_call(s, 0);
    ASSERT_TRUE(out.failed) << "failure at call " << k;
    ASSERT_EQ(dump(s), before) << "failure at call " << k << " of " << total << ": " << out.error;
    EXPECT_FALSE(Access::statistics_cached(s));
    // The store keeps working: the statement now runs to the end.
    const Outcome again = run(engine, s, GetParam());
    ASSERT_FALSE(again.failed) << again.error;
  }
}

INSTANTIATE_TEST_SUITE_P(WriteKinds, StatementUndoTest, ::testing::ValuesIn(kStatements));

// Failures that come from the statement itself, not from an injected fault.
TEST(StatementUndo, NaturalFailuresLeaveTheStoreAsItWas) {
  struct Case {
    std::string text;
    std::string error;  // a part of the error text
  };
  const std::vector<Case> cases = {
      // The third row's uid 1 is held by the fixture's first node.
      {"UNWIND [1, 2, 3] AS i CREATE (:P {name: 'u', uid: CASE WHEN i = 3 THEN 1 ELSE 100 + i END})",
       "already has value"},
      {"MATCH (n:P) SET n.uid = n.uid * 0", "already has value"},
      {"MATCH (n:P) SET n.x = 1 RETURN n.x / 0 AS boom", "Division by zero"},
      // Measures of a hierarchy index and its stale flag come back too.
      {"MATCH (n:P) SET n.uid = n.uid + 10 RETURN n.uid / 0 AS boom", "Division by zero"},
      {"MATCH (a:P), (b:P) WHERE a.uid = 1 AND b.uid = 2 CREATE (a)-[:U]->(b) RETURN 1 / 0 AS boom",
       "Division by zero"},
      {"MATCH (n:P) DETACH DELETE n RETURN 1 / 0 AS boom", "Division by zero"},
      {"MATCH (n:Q) SET n:P RETURN 1 / 0 AS boom", "Division by zero"},
      // Rows written a chunk at a time: the failing row is the last.
      {"UNWIND [[1, 2, 1], [2, 1, 0]] AS e MATCH (a:P), (b:P) WHERE a.uid = e[0] AND b.uid = e[1] "
       "CREATE (a)-[:FRESH {w: 1 / e[2]}]->(b)",
       "Division by zero"},
      {"UNWIND [1, 2, 0] AS i CREATE (:P:Loaded {uid: 400 + i, w: 1 / i})", "Division by zero"},
      // A chunk of nodes: the rows before a row that fails to evaluate are
      // still written, so the second row's duplicate uid is what is reported.
      {"UNWIND [1, 2, 0] AS i CREATE (:P:Loaded {uid: CASE i WHEN 2 THEN 1 ELSE 400 + i END, w: 1 / i})",
       "already has value"},
      // The unconnected node goes first, then a connected one fails.
      {"MATCH (n:Lone), (m:Q) DELETE n, m", "relationship"},
  };
  query::QueryEngine engine;
  for (const Case& c : cases) {
    GraphStore s;
    build_fixture(s);
    const std::string before = dump(s);
    const Outcome out = run(engine, s, c.text);
    ASSERT_TRUE(out.failed) << c.text;
    EXPECT_NE(out.error.find(c.error), std::string::npos) << c.text << ": " << out.error;
    EXPECT_EQ(dump(s), before) << c.text;
  }
}

// Schema changes made through the store's calls and the registries are taken
// back too; a failure at any of them restores the schema.
TEST(StatementUndo, SchemaChangesAreTakenBack) {
  auto ddl = [](GraphStore& s) {
    s.create_property_index("P", "uid");
    s.create_property_index("Q", "k");
    auto unique = s.create_unique_constraint("Q", "k");
    if (!unique) throw std::runtime_error(unique.error().to_string());
    s.create_vector_index("P", "emb", 2, vector::DistanceMetric::Cosine);  // replaces the existing one
    s.create_vector_index("Q", "v", 3, vector::DistanceMetric::L2);
    s.property_indexes()->drop_index("P", "name");
    s.rebuild_vector_index();
    auto clash = s.create_unique_constraint("P", "shared");
    if (!clash) throw std::runtime_error(clash.error().to_string());
  };
  std::uint64_t total = 0;
  {
    GraphStore s;
    build_fixture(s);
    const std::string before = dump(s);
    ASSERT_TRUE(s.open_statement());
    ddl(s);
    total = Access::calls(s);
    EXPECT_NE(dump(s), before);
    s.rollback_statement();
    EXPECT_EQ(dump(s), before);
  }
  for (std::uint64_t k = 1; k <= total; ++k) {
    GraphStore s;
    build_fixture(s);
    const std::string before = dump(s);
    ASSERT_TRUE(s.open_statement());
    Access::fail_call(s, k);
    EXPECT_ANY_THROW(ddl(s)) << k;
    s.rollback_statement();
    EXPECT_EQ(dump(s), before) << "failure at call " << k;
  }
  // A unique constraint the statement added is the store's only one: after
  // the rollback, writes no longer pay for constraint checks.
  GraphStore s;
  ASSERT_TRUE(s.open_statement());
  ASSERT_TRUE(s.create_unique_constraint("A", "b"));
  EXPECT_TRUE(s.property_indexes()->has_any_unique_constraints());
  s.rollback_statement();
  EXPECT_FALSE(s.property_indexes()->has_any_unique_constraints());
}

// The removals and the other store calls no statement makes yet.
TEST(StatementUndo, RemovalsAreTakenBack) {
  auto removals = [](GraphStore& s) {
    s.remove_node_property("default", NodeId(1), "name");
    s.remove_node_property("default", NodeId(2), "emb");
    s.remove_node_property("default", NodeId(2), "absent");
    if (!s.remove_label_from_node(NodeId(3), "P")) throw std::runtime_error("remove label");
    if (!s.remove_label_from_node(NodeId(6), "S")) throw std::runtime_error("remove label");  // its only :S
    if (!s.remove_label_from_node(NodeId(7), "Lone")) throw std::runtime_error("remove label");
    if (!s.add_label_to_node("default", NodeId(7), "P")) throw std::runtime_error("add label");
    s.remove_edge_property(EdgeId(1), "w");
    s.remove_edge_property(EdgeId(1), "note");
    s.set_edge_property_sparse(EdgeId(2), "fresh", PropertyValue::integer(1));
    if (!s.delete_node("default", NodeId(3))) throw std::runtime_error("delete node");  // with its self-loop
    if (!s.delete_edge(EdgeId(2))) throw std::runtime_error("delete edge");
  };
  std::uint64_t total = 0;
  {
    GraphStore s;
    build_fixture(s);
    const std::string before = dump(s);
    ASSERT_TRUE(s.open_statement());
    removals(s);
    total = Access::calls(s);
    EXPECT_NE(dump(s), before);
    s.rollback_statement();
    EXPECT_EQ(dump(s), before);
  }
  for (std::uint64_t k = 1; k <= total; ++k) {
    GraphStore s;
    build_fixture(s);
    const std::string before = dump(s);
    ASSERT_TRUE(s.open_statement());
    Access::fail_call(s, k);
    EXPECT_ANY_THROW(removals(s)) << k;
    s.rollback_statement();
    EXPECT_EQ(dump(s), before) << "failure at call " << k;
  }
}

// The label sets a node passes through on its way to many labels, one label
// at a time, take no room once the statement ends: a rolled-back statement
// leaves the sets it numbered to none, a committed one only those nodes
// carry.
TEST(StatementUndo, LabelSetsNoNodeCarriesAreGivenBack) {
  auto live_sets = [](const GraphStore& s) {
    std::size_t sets = 0, names = 0;
    for (std::size_t id = 1; id < s.catalog().label_set_count(); ++id) {
      const auto& set = s.catalog().label_set(static_cast<GraphCatalog::LabelSetId>(id));
      sets += set.empty() ? 0 : 1;
      names += set.size();
    }
    return std::pair(sets, names);
  };
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit);
    GraphStore s;
    build_fixture(s);
    // What the fixture left uncarried goes with the first statement.
    ASSERT_TRUE(s.open_statement());
    s.commit_statement();
    const auto [sets_before, names_before] = live_sets(s);
    const std::string before = dump(s);
    ASSERT_TRUE(s.open_statement());
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(s.add_label_to_node("default", NodeId(1), "L" + std::to_string(i)));
    ASSERT_TRUE(s.remove_label_from_node(NodeId(1), "L7"));
    if (!commit) {
      s.rollback_statement();
      EXPECT_EQ(dump(s), before);
      EXPECT_EQ(live_sets(s), std::pair(sets_before, names_before));
      continue;
    }
    s.commit_statement();
    // Node 1's new set of 2,000 labels, and nothing of the sets before it.
    EXPECT_EQ(live_sets(s), std::pair(sets_before + 1, names_before + 2000));
    EXPECT_EQ(s.get_node(NodeId(1))->labels.size(), 2000u);
  }
}

// A committed statement keeps its changes and leaves nothing to undo; nested
// opens belong to the outer statement.
TEST(StatementUndo, CommitKeepsChangesAndNestedOpensDoNotClose) {
  GraphStore s;
  build_fixture(s);
  ASSERT_TRUE(s.open_statement());
  EXPECT_FALSE(s.open_statement());
  s.create_node_with_labels({"Kept"});
  s.commit_statement();
  const std::string after = dump(s);
  EXPECT_NE(after.find("label Kept: 9"), std::string::npos) << after;
  s.rollback_statement();  // nothing open: no effect
  EXPECT_EQ(dump(s), after);
}

// A batch of edges: a bad pair anywhere writes none of it; a written batch
// (ids from the free list first, then fresh ones, a new type) is taken back
// whole by the statement's rollback.
TEST(StatementUndo, EdgeBatchIsAllOrNothingAndRollsBack) {
  GraphStore s;
  build_fixture(s);
  const std::string before = dump(s);
  const std::vector<NodeId> live = {NodeId(1), NodeId(2), NodeId(3)};
  ASSERT_TRUE(s.open_statement());
  const std::vector<EdgeEnds> bad = {{live[0], live[1]}, {live[1], NodeId(9'999)}};
  auto refused = s.create_edges(bad, "BATCH");
  ASSERT_FALSE(refused);
  EXPECT_EQ(dump(s), before);
  std::vector<EdgeEnds> good;
  for (int i = 0; i < 40; ++i) good.push_back({live[i % 3], live[(i * 7) % 3]});
  std::vector<EdgeId> ids;
  ASSERT_TRUE(s.create_edges(good, "BATCH", &ids));
  ASSERT_EQ(ids.size(), good.size());
  EXPECT_EQ(s.get_edge_at_version(ids.back(), GraphStore::current_version)->source, good.back().source);
  EXPECT_NE(dump(s), before);
  s.rollback_statement();
  EXPECT_EQ(dump(s), before);
}

// A batch of edges whose ids are all fresh is recorded as one run; a
// statement holding batches of both kinds is taken back whole, edges in
// ids' order afterwards as before.
TEST(StatementUndo, FreshEdgeBatchRollsBackAsOneRun) {
  GraphStore s;
  build_fixture(s);
  const std::string before = dump(s);
  ASSERT_TRUE(s.open_statement());
  std::vector<EdgeEnds> ends;
  for (int i = 0; i < 30; ++i) ends.push_back({NodeId(1 + i % 5), NodeId(1 + (i * 3) % 5)});
  std::vector<EdgeId> first, second;
  ASSERT_TRUE(s.create_edges(ends, "R", &first));   // the free ids, then fresh ones
  ASSERT_TRUE(s.create_edges(ends, "NEW", &second));  // fresh only, a new type
  for (std::size_t i = 1; i < second.size(); ++i) ASSERT_EQ(second[i].value, second[i - 1].value + 1);
  s.rollback_statement();
  EXPECT_EQ(dump(s), before);
  // Once taken back, the same batches give the same ids again.
  ASSERT_TRUE(s.open_statement());
  std::vector<EdgeId> again;
  ASSERT_TRUE(s.create_edges(ends, "R", &again));
  ASSERT_TRUE(s.create_edges(ends, "NEW", &again));
  s.commit_statement();
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(again, first);
}

// A batch of nodes is the same as one call per node (ids, labels, label
// index, catalog counts), and a statement's rollback takes it back whole,
// whether its ids came from the free list, fresh, or both.
TEST(StatementUndo, NodeBatchMatchesSingleCreatesAndRollsBack) {
  const std::vector<std::vector<Label>> label_lists = {{}, {"P"}, {"New", "P", "New"}};
  for (const auto& labels : label_lists) {
    for (const std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{6}}) {
      GraphStore batch, single;
      build_fixture(batch);
      build_fixture(single);
      const std::string before = dump(batch);
      ASSERT_TRUE(batch.open_statement());
      std::vector<NodeId> ids(count);
      batch.create_nodes_with_labels(labels, ids);
      // A second batch takes fresh ids only.
      std::vector<NodeId> more(count);
      batch.create_nodes_with_labels(labels, more);
      for (std::size_t i = 0; i < 2 * count; ++i) {
        const NodeId id = single.create_node_with_labels(labels);
        EXPECT_EQ(id, i < count ? ids[i] : more[i - count]);
      }
      // Timestamps aside, which the two stores take at different moments.
      EXPECT_EQ(untimed(batch), untimed(single));
      EXPECT_EQ(batch.catalog().label_count("P"), single.catalog().label_count("P"));
      EXPECT_EQ(batch.catalog().label_count("New"), single.catalog().label_count("New"));
      batch.rollback_statement();
      EXPECT_EQ(dump(batch), before) << labels.size() << " labels, " << count << " nodes";
    }
  }
}

// Memory running out at any allocation inside a batch of new nodes (their
// records, label sets and property maps, the table's growth, the label's
// members, the catalog's and the label index's growth for a label new to
// the store, the statement's record) leaves the store as it was once the
// statement rolls back, and the batch then succeeds.
TEST(StatementUndo, AllocationFailureInsideANodeBatchIsTakenBack) {
  // Runs the batch with allocations failing from the k-th on, rolls the
  // statement back and checks the store; whether the batch completed.
  auto batch_completes = [](const std::vector<Label>& labels, std::size_t count, long k) {
    GraphStore s;
    build_fixture(s);
    const std::string before = dump(s);
    EXPECT_TRUE(s.open_statement());
    std::vector<NodeId> ids(count);
    bool completed = false;
    allocations_until_failure = k;
    try {
      s.create_nodes_with_labels(labels, ids, 3);
      completed = true;
    } catch (const std::bad_alloc&) {
    }
    allocations_until_failure = -1;
    s.rollback_statement();
    EXPECT_EQ(dump(s), before) << labels.size() << " labels, " << count << " nodes, failure at allocation " << k;
    return completed;
  };
  // New labels enough in number to make the label index and the catalog grow.
  std::vector<Label> new_labels;
  for (int i = 0; i < 40; ++i) new_labels.push_back("New" + std::to_string(i));
  const std::vector<std::vector<Label>> label_lists = {{}, {"P"}, {"Q", "S", "Q"}, {"New"}, {"P", "New", "Other"},
                                                       new_labels};
  for (const auto& labels : label_lists) {
    for (const std::size_t count : {std::size_t{1}, std::size_t{6}}) {
      for (long k = 0; !batch_completes(labels, count, k); ++k) {
        ASSERT_LT(k, 10000) << "the batch never completed";
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
  // A batch large enough that its label members turn into a bitmap, which
  // taking them back turns into a list again while every allocation fails:
  // failures among the first records and around the end of the batch.
  const long count = 3000;
  for (long k = 0; k < count + 40; k = k == 5 ? count - 4 : k + 1) {
    batch_completes({"P"}, count, k);
    if (::testing::Test::HasFailure()) return;
  }
}

// The store's own tables (labels, label sets, relationship types, property
// keys, the catalog's triples) grow while a statement brings in names new to
// them. A growth that fails for want of memory, at each one a statement
// makes and with the tables filled to each size around their growth, ends
// the statement with the store as it was; the statement then succeeds and
// leaves what it leaves without the failure.
TEST(StatementUndo, FailedGrowthOfTheStoresTablesIsTakenBack) {
  const std::vector<std::string> statements = {
      "CREATE (:Fresh:Other {newkey: 1})-[:NEWTYPE]->(:Fresh {otherkey: 'x'})",
      "MATCH (a:P), (b:P) WHERE a.uid < 3 CREATE (a)-[:NEWTYPE]->(b)",
      "UNWIND range(1, 5) AS i CREATE (:Fresh:Many {batchkey: i})",
      "MATCH (n:P) WHERE n.uid < 3 SET n:Fresh:Other",
      "MATCH (n:P) WHERE n.uid = 1 REMOVE n:P",
      "MATCH (n:Q) SET n.newkey = 1",
  };
  // The store's tables with `extra` more names of each kind.
  auto make = [](GraphStore& s, int extra) {
    build_fixture(s);
    for (int i = 0; i < extra; ++i) {
      const std::string tag = std::to_string(i);
      const NodeId a = s.create_node_with_labels({"Pad" + tag, "P"});
      ASSERT_TRUE(s.set_node_property("default", a, "pad" + tag, PropertyValue::integer(i)));
      ASSERT_TRUE(s.create_edge(a, NodeId(1), "PAD" + tag));
    }
  };
  query::QueryEngine engine;
  std::uint64_t failures = 0;
  for (const std::string& statement : statements) {
    for (int extra = 0; extra <= 12; ++extra) {
      GraphStore clean;
      make(clean, extra);
      ASSERT_FALSE(run(engine, clean, statement).failed) << statement;
      const std::string expected = untimed(clean);
      for (long k = 0;; ++k) {
        ASSERT_LT(k, 100) << statement << ": the statement never completed";
        GraphStore s;
        make(s, extra);
        const std::string before = dump(s);
        base::GROWTHS_UNTIL_FAILURE = k;
        const Outcome out = run(engine, s, statement);
        const bool fired = base::GROWTHS_UNTIL_FAILURE < 0;
        base::GROWTHS_UNTIL_FAILURE = -1;
        if (!out.failed) {
          EXPECT_FALSE(fired) << statement;
          EXPECT_EQ(untimed(s), expected) << statement << " with " << extra << " more names";
          break;
        }
        ++failures;
        ASSERT_TRUE(fired) << statement << ": " << out.error;
        ASSERT_EQ(dump(s), before) << statement << " with " << extra << " more names, growth " << k << " failing";
        const Outcome again = run(engine, s, statement);
        ASSERT_FALSE(again.failed) << statement << ": " << again.error;
        ASSERT_EQ(untimed(s), expected) << statement << " with " << extra << " more names, after growth " << k;
      }
    }
  }
  // The statements did make the tables grow, and those growths failed.
  EXPECT_GT(failures, 20u);
}

// The local undo of a CREATE whose property write fails deletes the new node;
// the rollback still leaves the free list as it was, so the next node gets
// the id it would have got.
TEST(StatementUndo, CreateRefusedByConstraintKeepsFreeListOrder) {
  query::QueryEngine engine;
  GraphStore s;
  build_fixture(s);
  const std::string before = dump(s);
  const Outcome out = run(engine, s, "CREATE (:X {v: 1}), (:P {name: 'dup', uid: 2})");
  ASSERT_TRUE(out.failed);
  EXPECT_EQ(dump(s), before);
  EXPECT_EQ(s.create_node_with_labels({}).value, 9u);  // the free id
}

// The untimed dump without the tables' length, which a committed deletion
// may shorten (only what lies past the last live node or relationship).
std::string dump_unsized(const GraphStore& s) {
  std::string text = untimed(s);
  const std::size_t at = text.find("\nslots ");
  return text.erase(at + 1, text.find('\n', at + 1) - at);
}

// A statement that fails after making many nodes gives back the room it
// took: the node records' segments, the arrays by node and the values'
// column grow for it and shrink again when it is rolled back.
TEST(StatementUndo, RollbackGivesBackTheRoomTheStatementTook) {
  query::QueryEngine engine;
  GraphStore s;
  build_fixture(s);
  const std::string before = dump(s);
  const Access::Room start = Access::room(s);
  const Outcome out = run(engine, s, "UNWIND range(1, 100000) AS i CREATE (:Big {uid: i, w: 1 / (100000 - i)})");
  ASSERT_TRUE(out.failed);
  EXPECT_NE(out.error.find("Division by zero"), std::string::npos) << out.error;
  EXPECT_EQ(dump(s), before);
  const Access::Room after = Access::room(s);
  EXPECT_EQ(after.node_slots, start.node_slots);
  EXPECT_LE(after.segments, (after.node_slots + NodeTable::kSegment - 1) / NodeTable::kSegment);
  EXPECT_LE(after.node_array, std::max(start.node_array, 2 * after.node_slots + Access::kKeptSlots));
  EXPECT_LE(after.column, std::max<std::size_t>(start.column, 64));
  // The store then takes the same statement, and the same ids, as before.
  ASSERT_FALSE(run(engine, s, "UNWIND range(1, 100000) AS i CREATE (:Big {uid: i})").failed);
  EXPECT_EQ(s.node_count(), 100008u);
  EXPECT_NE(s.get_node(NodeId(100008)), nullptr);  // the free 9 first, then 10 on
  EXPECT_EQ(s.get_node(NodeId(100009)), nullptr);
}

// Nodes deleted by a committed statement give back what they held: records
// in segments of which no node is left, and the tables past the last live
// node. Ids come back in the same order, and the store reads the same, as
// after the same deletions made outside a statement.
TEST(StatementUndo, CommittedDeletionsGiveBackTheirRoom) {
  constexpr std::uint64_t kNodes = 5000;
  for (const bool keep_last : {false, true}) {
    SCOPED_TRACE(keep_last);
    GraphStore s, plain;
    for (GraphStore* t : {&s, &plain}) {
      std::vector<NodeId> ids(kNodes);
      t->create_nodes_with_labels({"M"}, ids);
      for (NodeId id : ids) ASSERT_TRUE(t->set_node_property("g", id, "v", PropertyValue::integer(id.value)));
      ASSERT_TRUE(t->create_edge(ids[0], ids[1], "R"));
      ASSERT_TRUE(t->create_edge(ids[kNodes - 2], ids[kNodes - 1], "R"));
    }
    const NodeId keep(keep_last ? kNodes : 1);
    // Taken back, the deletions leave the store as it was.
    const std::string before = dump(s);
    ASSERT_TRUE(s.open_statement());
    for (std::uint64_t id = 1; id <= kNodes; ++id) {
      if (id != keep.value) ASSERT_TRUE(s.delete_node("g", NodeId(id)));
    }
    s.rollback_statement();
    ASSERT_EQ(dump(s), before);
    ASSERT_TRUE(s.open_statement());
    for (std::uint64_t id = 1; id <= kNodes; ++id) {
      if (id == keep.value) continue;
      ASSERT_TRUE(s.delete_node("g", NodeId(id)));
      ASSERT_TRUE(plain.delete_node("g", NodeId(id)));
    }
    s.commit_statement();
    const Access::Room room = Access::room(s);
    EXPECT_EQ(room.node_slots, keep.value + 1);
    // Only the kept node's segment is held.
    EXPECT_EQ(room.segments, 1u);
    EXPECT_LE(room.node_array, 2 * room.node_slots + Access::kKeptSlots);
    EXPECT_LE(room.column, 2 * 64 * ((keep.value + 63) / 64));
    EXPECT_EQ(dump_unsized(s), dump_unsized(plain));
    // The freed ids come back most recently freed first, in both.
    for (int i = 0; i < 3; ++i) {
      std::vector<NodeId> again(700), plain_again(700);
      s.create_nodes_with_labels({"M"}, again);
      plain.create_nodes_with_labels({"M"}, plain_again);
      ASSERT_EQ(again, plain_again);
      ASSERT_TRUE(s.set_node_property("g", again.back(), "v", PropertyValue::integer(i)));
      ASSERT_TRUE(plain.set_node_property("g", plain_again.back(), "v", PropertyValue::integer(i)));
    }
    EXPECT_EQ(dump_unsized(s), dump_unsized(plain));
  }
}

// Deleting, taking the ids again and deleting once more in one statement
// reads, once committed, as the same calls made outside a statement.
TEST(StatementUndo, IdsFreedAndTakenAgainInOneStatementCommitAsWithoutOne) {
  GraphStore s, plain;
  build_fixture(s);
  build_fixture(plain);
  auto calls = [](GraphStore& t) {
    for (std::uint64_t id : {1, 4, 6}) ASSERT_TRUE(t.delete_node("default", NodeId(id)));
    std::vector<NodeId> ids(4);
    t.create_nodes_with_labels({"Again"}, ids);  // 6, 4, 1, then the fixture's free 9
    ASSERT_TRUE(t.set_node_property("default", ids[0], "v", PropertyValue::integer(1)));
    ASSERT_TRUE(t.delete_node("default", ids[0]));
    ASSERT_TRUE(t.create_edge(ids[1], ids[2], "AGAIN"));
    t.create_node_with_labels({"Twice"});
  };
  ASSERT_TRUE(s.open_statement());
  calls(s);
  s.commit_statement();
  calls(plain);
  EXPECT_EQ(dump_unsized(s), dump_unsized(plain));
}

}  // namespace
}  // namespace tavrisk::graph
