// Property writes through the store and the index entries they leave behind:
// unique constraints (refusal and release), property indexes after every write
// path, and vector indexes after deletion, id reuse and label loss.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "graph/store.h"

namespace tavrisk::graph {
namespace {

using PV = PropertyValue;

// "value:id,id value:id" in key order, ids ascending within a key.
std::string dump(const index::PropertyIndex& ix) {
  // The ids are copied out and sorted so that the text does not depend on the order for_each
  // visits them in. Each entry after the first is preceded by a space, so ids 1 and 2 under
  // Integer(20) followed by id 3 under Null read "Integer(20):1,2 Null:3". An index without
  // entries gives an empty string, which the step table below uses as an expected result.
  std::string out;
  for (const auto& [value, ids] : ix.entries()) {
    std::vector<std::uint64_t> sorted;
    ids.for_each([&](NodeId id) { sorted.push_back(id.value); });
    std::sort(sorted.begin(), sorted.end());
    if (!out.empty()) out += ' ';
    value.append_debug(out);
    out += ':';
    for (std::size_t i = 0; i < sorted.size(); ++i) out += (i ? "," : "") + std::to_string(sorted[i]);
  }
  return out;
}

// GoogleTest builds a new fixture for each TEST_F, so the store starts empty and the ids restart.
// The tests depend on this: nodes get the ids 1, 2, 3 in order of creation, and the expected
// strings contain those numbers literally. Creating one more node at the start of a test shifts
// the ids it expects.
class IndexWiringTest : public ::testing::Test {
 protected:
  NodeId node(std::vector<Label> labels = {}) { return store.create_node_with_labels(labels); }
  // Returns void because ASSERT_TRUE leaves the function with a plain return. A failure therefore
  // ends this helper but not the calling test, which goes on with the value unwritten. Use it for
  // writes that must succeed; tests of a refusal call the store directly and look at the result.
  void set(NodeId id, std::string key, PV value) {
    auto r = store.set_node_property("default", id, std::move(key), std::move(value));
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
  }
  // The text is built inside the read callback and returned as a string of its own, so nothing
  // refers to the index after the read ends. "<no index>" keeps a missing index apart from one
  // that exists but has no entries, which gives an empty string.
  std::string index_dump(std::string_view label, std::string_view property) const {
    auto handle = store.property_indexes()->get_index(label, property);
    if (!handle) return "<no index>";
    return handle->read([](const index::PropertyIndex& ix) { return dump(ix); });
  }
  // Node ids the vector index returns for the query, nearest first.
  std::vector<std::uint64_t> nearest(std::string_view label, std::string_view property, std::vector<float> query,
                                     std::size_t k = 10) const {
    // EXPECT is used because ASSERT cannot compile in a function that returns a value. The test
    // for a result below is needed for that reason: a failed search is recorded as a failure and
    // execution continues, giving an empty list instead of reading a value that is not there.
    auto found = store.vector_search(label, property, query, k);
    EXPECT_TRUE(found.has_value());
    std::vector<std::uint64_t> ids;
    if (found) {
      for (const auto& n : *found) ids.push_back(n.node_id.value);
    }
    return ids;
  }
  static PV vec(std::vector<float> v) { return PV::vector(std::move(v)); }

  GraphStore store;
};

// ---------------------------------------------------------------------------
// Unique constraints

TEST_F(IndexWiringTest, ViolationNamesHolderAndChangesNothing) {
  // The constraint exists before the first node, so the checks here happen on each write and not
  // while the constraint is being created.
  ASSERT_TRUE(store.create_unique_constraint("User", "uid").has_value());
  std::vector<NodeId> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(node({"User"}));
  set(ids[2], "uid", PV::integer(42));  // NodeId(3)
  set(ids[4], "uid", PV::integer(7));   // NodeId(5)

  // Node 5 holds 7 and asks for 42, which node 3 holds. Giving it an earlier value of its own lets
  // the test see whether a refused write had already dropped the old entry.
  auto r = store.set_node_property("default", ids[4], "uid", PV::integer(42));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), GraphError::Kind::ConstraintViolation);
  EXPECT_EQ(r.error().to_string(),
            "Constraint violation: :User(uid) already has value Integer(42) on node NodeId(3)");
  // Node 5 keeps its value everywhere.
  EXPECT_EQ(store.get_node(ids[4])->get_property("uid"), PV::integer(7));
  // The value is readable in three places, the node, the column store and the index, and each is
  // checked because a write refused half way could leave them in disagreement.
  EXPECT_EQ(store.node_columns().get_property(ids[4].value, "uid"), PV::integer(7));
  EXPECT_EQ(index_dump("User", "uid"), "Integer(7):5 Integer(42):3");
  EXPECT_EQ(store.property_indexes()->unique_constraint_holder("User", "uid", PV::integer(7)), ids[4]);

  // The holder may write the value it already holds; an Integer and a Float
  // are different values.
  set(ids[2], "uid", PV::integer(42));
  set(ids[0], "uid", PV::floating(42.0));
  // Null is never refused and never enters the constraint.
  set(ids[1], "uid", PV::null());
  set(ids[3], "uid", PV::null());
  // Nodes 2 and 4 both hold null at this point, so a lookup that returned either of them would
  // mean null had been entered as a value.
  EXPECT_FALSE(store.property_indexes()->unique_constraint_holder("User", "uid", PV::null()).has_value());
  // A node without the constrained label is not checked.
  const NodeId other = node({"Guest"});
  set(other, "uid", PV::integer(42));
}

TEST_F(IndexWiringTest, ConstrainedValueIsReleasedByEveryWayOfLosingIt) {
  // The store is a parameter of release because each case runs on a store of its own, not on the
  // fixture's. An ASSERT inside one of the lambdas returns from that lambda alone, and the checks
  // after it still run.
  struct Case {
    const char* name;
    std::function<void(GraphStore&, NodeId)> release;
  };
  const Case cases[] = {
      {"value changed",
       [](GraphStore& s, NodeId n) { ASSERT_TRUE(s.set_node_property("g", n, "uid", PV::integer(43))); }},
      {"set to null", [](GraphStore& s, NodeId n) { ASSERT_TRUE(s.set_node_property("g", n, "uid", PV::null())); }},
      {"property removed", [](GraphStore& s, NodeId n) { s.remove_node_property("g", n, "uid"); }},
      {"node deleted", [](GraphStore& s, NodeId n) { ASSERT_TRUE(s.delete_node("g", n)); }},
      {"label removed", [](GraphStore& s, NodeId n) { ASSERT_EQ(s.remove_label_from_node(n, "User"), true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphStore s;
    ASSERT_TRUE(s.create_unique_constraint("User", "uid").has_value());
    // The second label leaves the holder an ordinary labelled node after "User" is taken away, so
    // that case tests the loss of the constrained label and not of all labels.
    const NodeId holder = s.create_node_with_labels({"User", "Admin"});
    const NodeId other = s.create_node_with_labels({"User"});
    ASSERT_TRUE(s.set_node_property("g", holder, "uid", PV::integer(42)));
    // This refusal shows the constraint is in force before the release. Without it, the successful
    // write further down would also pass on a store that checked nothing.
    ASSERT_FALSE(s.set_node_property("g", other, "uid", PV::integer(42)));
    c.release(s, holder);
    // The release is checked twice: the lookup must find no holder, and then another node must be
    // able to take the value and become the holder itself.
    EXPECT_FALSE(s.property_indexes()->unique_constraint_holder("User", "uid", PV::integer(42)).has_value());
    auto taken = s.set_node_property("g", other, "uid", PV::integer(42));
    ASSERT_TRUE(taken.has_value()) << taken.error().to_string();
    EXPECT_EQ(s.property_indexes()->unique_constraint_holder("User", "uid", PV::integer(42)), other);
  }
}

// Both nodes can hold 1 at first because node 2 is a "Guest" and outside the constraint. The
// conflict arises when the label is added, so that call has to compare the values the node already
// has with those of the present holders.
TEST_F(IndexWiringTest, AddingAConstrainedLabelIsRefusedOnADuplicate) {
  ASSERT_TRUE(store.create_unique_constraint("User", "uid").has_value());
  const NodeId a = node({"User"});
  const NodeId b = node({"Guest"});
  set(a, "uid", PV::integer(1));
  set(b, "uid", PV::integer(1));
  auto r = store.add_label_to_node("default", b, "User");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "Constraint violation: :User(uid) already has value Integer(1) on node NodeId(1)");
  // A refused label must be absent from the node, from the label's member list and from the index;
  // the three are kept separately and are checked one by one.
  EXPECT_FALSE(store.get_node(b)->has_label("User"));
  EXPECT_EQ(store.nodes_with_label("User")->size(), 1u);
  EXPECT_EQ(index_dump("User", "uid"), "Integer(1):1");

  // With the value changed the label is accepted and the value enters.
  set(b, "uid", PV::integer(2));
  ASSERT_TRUE(store.add_label_to_node("default", b, "User").has_value());
  EXPECT_EQ(store.property_indexes()->unique_constraint_holder("User", "uid", PV::integer(2)), b);
  // Adding a label the node already carries is never refused.
  ASSERT_TRUE(store.add_label_to_node("default", a, "User").has_value());
}

// Nodes 1 and 2 share the value 1 before there is a constraint, and node 3 holds null. The first
// attempt has to fail on the pair; after node 2 changes to 2 the same call succeeds.
TEST_F(IndexWiringTest, ConstraintCreationEntersExistingValuesOrRefusesDuplicates) {
  const NodeId a = node({"User"});
  const NodeId b = node({"User"});
  const NodeId c = node({"User"});
  set(a, "uid", PV::integer(1));
  set(b, "uid", PV::integer(1));
  set(c, "uid", PV::null());

  auto refused = store.create_unique_constraint("User", "uid");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), GraphError::Kind::ConstraintViolation);
  // The text is matched only up to "NodeId(", since either node of the pair may be the one
  // reported, depending on which is visited first.
  EXPECT_NE(refused.error().to_string().find(":User(uid) already has value Integer(1) on node NodeId("),
            std::string::npos);
  // A failed creation must leave neither the constraint nor the property index that a successful
  // one brings with it.
  EXPECT_FALSE(store.property_indexes()->has_unique_constraint("User", "uid"));
  EXPECT_FALSE(store.property_indexes()->has_index("User", "uid"));

  set(b, "uid", PV::integer(2));
  ASSERT_TRUE(store.create_unique_constraint("User", "uid").has_value());
  EXPECT_EQ(store.property_indexes()->unique_constraint_holder("User", "uid", PV::integer(1)), a);
  EXPECT_EQ(store.property_indexes()->unique_constraint_holder("User", "uid", PV::integer(2)), b);
  // The property index that came with it holds every value, null included.
  EXPECT_EQ(index_dump("User", "uid"), "Integer(1):1 Integer(2):2 Null:3");
  // The value 2 was written before the constraint was created, so this refusal shows that existing
  // values are enforced and not merely listed.
  EXPECT_FALSE(store.set_node_property("g", c, "uid", PV::integer(2)).has_value());
}

// ---------------------------------------------------------------------------
// Property indexes

TEST_F(IndexWiringTest, PropertyIndexFollowsEveryWritePath) {
  store.create_property_index("Person", "age");
  const NodeId n1 = node({"Person"});
  const NodeId n2 = node({"Person", "Staff"});
  const NodeId loose = node();
  // The steps share one store and run in order, each starting from the state the previous one
  // left. Node 1 regains Integer(20) at "label added", for example, because its property outlived
  // the loss of the label. Inserting or moving a step changes what the later ones must expect.
  struct Step {
    const char* name;
    std::function<void()> act;
    const char* expected;
  };
  const Step steps[] = {
      {"first write", [&] { set(n1, "age", PV::integer(10)); }, "Integer(10):1"},
      {"change moves the id", [&] { set(n1, "age", PV::integer(20)); }, "Integer(20):1"},
      {"second holder", [&] { set(n2, "age", PV::integer(20)); }, "Integer(20):1,2"},
      {"unlabelled node", [&] { set(loose, "age", PV::integer(20)); }, "Integer(20):1,2"},
      {"other key", [&] { set(n1, "name", PV::string("a")); }, "Integer(20):1,2"},
      {"null enters", [&] { set(n2, "age", PV::null()); }, "Integer(20):1 Null:2"},
      {"label removed", [&] { ASSERT_EQ(store.remove_label_from_node(n1, "Person"), true); }, "Null:2"},
      {"other label removed", [&] { ASSERT_EQ(store.remove_label_from_node(n2, "Staff"), true); }, "Null:2"},
      {"label added", [&] { ASSERT_TRUE(store.add_label_to_node("g", n1, "Person")); }, "Integer(20):1 Null:2"},
      {"label added again", [&] { ASSERT_TRUE(store.add_label_to_node("g", n1, "Person")); },
       "Integer(20):1 Null:2"},
      {"property removed", [&] { store.remove_node_property("g", n2, "age"); }, "Integer(20):1"},
      {"removing an absent property", [&] { store.remove_node_property("g", n2, "age"); }, "Integer(20):1"},
      {"node deleted", [&] { ASSERT_TRUE(store.delete_node("g", n1)); }, ""},
      {"id reused without the value", [&] { ASSERT_EQ(node({"Person"}), n1); }, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    EXPECT_EQ(index_dump("Person", "age"), step.expected);
  }
}

// Integer 30 and Float 30.0 are separate keys, so the equality count for Integer(30) is 1 and not
// 2. Node 3 has the same value but the label "City", and stays out.
TEST_F(IndexWiringTest, PropertyIndexCreationEntersExistingValues) {
  const NodeId a = node({"Person"});
  const NodeId b = node({"Person"});
  const NodeId c = node({"City"});
  set(a, "age", PV::integer(30));
  set(b, "age", PV::floating(30.0));
  set(c, "age", PV::integer(30));
  store.create_property_index("Person", "age");
  EXPECT_EQ(index_dump("Person", "age"), "Integer(30):1 Float(30.0):2");
  // Creating it again keeps the entries.
  store.create_property_index("Person", "age");
  EXPECT_EQ(index_dump("Person", "age"), "Integer(30):1 Float(30.0):2");
  EXPECT_EQ(store.property_indexes()->indexed_equality_count("Person", "age", PV::integer(30)), 1u);
}

// Deleting the node frees its id, and the next node created receives it again. A failed write that
// left a value behind under the id would therefore show up on an unrelated node.
TEST_F(IndexWiringTest, NodeNotFoundWritesNothing) {
  store.create_property_index("Person", "age");
  const NodeId gone = node({"Person"});
  ASSERT_TRUE(store.delete_node("g", gone));
  auto r = store.set_node_property("g", gone, "age", PV::integer(5));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), GraphError::Kind::NodeNotFound);
  EXPECT_EQ(index_dump("Person", "age"), "");
  // A node created later under the id inherits nothing from the failed write.
  ASSERT_EQ(node({"Person"}), gone);
  EXPECT_TRUE(store.node_properties_full(gone).empty());
}

// ---------------------------------------------------------------------------
// Vector indexes

TEST_F(IndexWiringTest, VectorIndexHoldsOneCurrentVectorPerNode) {
  store.create_vector_index("Doc", "emb", 3, vector::DistanceMetric::Cosine);
  const NodeId a = node({"Doc"});
  const NodeId b = node({"Doc"});
  const NodeId c = node({"Doc", "Draft"});
  // The search asks for up to ten nodes and there are never more than three, so the expected list
  // checks both which nodes are in the index and their order. As with the property steps, each one
  // builds on the one before.
  struct Step {
    const char* name;
    std::function<void()> act;
    std::vector<float> query;
    std::vector<std::uint64_t> expected;
  };
  // In "numeric array counts" node 3 equals the query (1, 2.5, 3) and has cosine similarity 1.
  // Node 1 holds (0, 0.1, 1) and comes to about 0.80, node 2 holds (0, 1, 0) and comes to about
  // 0.62, hence 3, 1, 2. A vector that was added without removing the node's old one could list
  // the same id twice.
  const Step steps[] = {
      {"first vectors", [&] {
         set(a, "emb", vec({1, 0, 0}));
         set(b, "emb", vec({0, 1, 0}));
       },
       {1, 0, 0}, {1, 2}},
      {"a change replaces", [&] { set(a, "emb", vec({0, 0.1f, 1})); }, {0, 0, 1}, {1, 2}},
      {"numeric array counts", [&] {
         set(c, "emb", PV::array({PV::integer(1), PV::floating(2.5), PV::integer(3)}));
       },
       {1, 2.5f, 3}, {3, 1, 2}},
      {"wrong length drops the node", [&] { set(a, "emb", vec({1, 2})); }, {0, 1, 0}, {2, 3}},
      {"no vector form drops the node", [&] { set(c, "emb", PV::string("x")); }, {0, 1, 0}, {2}},
      {"vector back", [&] { set(c, "emb", vec({0, 0, 1})); }, {0, 0, 1}, {3, 2}},
      {"other label removed keeps it", [&] { ASSERT_EQ(store.remove_label_from_node(c, "Draft"), true); },
       {0, 0, 1}, {3, 2}},
      {"label removed", [&] { ASSERT_EQ(store.remove_label_from_node(c, "Doc"), true); }, {0, 0, 1}, {2}},
      {"label added back", [&] { ASSERT_TRUE(store.add_label_to_node("g", c, "Doc")); }, {0, 0, 1}, {3, 2}},
      {"property removed", [&] { store.remove_node_property("g", c, "emb"); }, {0, 0, 1}, {2}},
      {"node deleted", [&] { ASSERT_TRUE(store.delete_node("g", b)); }, {0, 1, 0}, {}},
      {"id reused", [&] { ASSERT_EQ(node({"Doc"}), b); }, {0, 1, 0}, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    EXPECT_EQ(nearest("Doc", "emb", step.query), step.expected);
  }
}

TEST_F(IndexWiringTest, VectorIndexCreationAndRebuildUseExistingVectors) {
  const NodeId a = node({"Doc"});
  const NodeId b = node({"Doc"});
  const NodeId c = node({"Doc"});
  const NodeId other = node({"Page"});
  set(a, "emb", vec({1, 0}));
  set(b, "emb", PV::array({PV::integer(0), PV::integer(1)}));
  set(c, "emb", vec({1, 1, 1}));  // wrong length: left out
  set(other, "emb", vec({1, 0}));
  store.create_vector_index("Doc", "emb", 2, vector::DistanceMetric::L2);
  // By L2 distance node 1 at (1, 0) is 0.1 from the query and node 2 at (0, 1) about 1.35. The
  // small second component avoids a query that coincides with a stored vector. Node 2 was written
  // as an array of integers and is still found.
  EXPECT_EQ(nearest("Doc", "emb", {1, 0.1f}), (std::vector<std::uint64_t>{1, 2}));
  // Searching with the wrong length is an error, a missing index an empty list.
  auto wrong = store.vector_search("Doc", "emb", std::vector<float>{1, 0, 0}, 1);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind(), vector::VectorError::Kind::DimensionMismatch);
  // Node 4 already has a vector under "Page", but no index covers that label yet, so the search
  // succeeds with nothing.
  EXPECT_TRUE(nearest("Page", "emb", {1, 0}).empty());

  store.create_vector_index("Page", "emb", 2, vector::DistanceMetric::Cosine);
  // The rebuild runs with two indexes of different metrics present. Both must return their own
  // nodes afterwards, and node 3 with its three components must still be left out of the first.
  store.rebuild_vector_index();
  EXPECT_EQ(nearest("Doc", "emb", {1, 0.1f}), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(nearest("Page", "emb", {1, 0}), (std::vector<std::uint64_t>{4}));
}

TEST_F(IndexWiringTest, ClearStartsWithNewEmptyRegistries) {
  ASSERT_TRUE(store.create_unique_constraint("User", "uid").has_value());
  store.create_vector_index("Doc", "emb", 2, vector::DistanceMetric::Cosine);
  // The handles are taken before clear() so that the old registries stay reachable and can be
  // compared with the new ones. A reader that fetched a handle earlier goes on seeing the old
  // contents and must ask the store again to see the new.
  auto old_properties = store.property_indexes();
  auto old_vectors = store.vector_indexes();
  store.clear();
  EXPECT_NE(store.property_indexes(), old_properties);
  EXPECT_NE(store.vector_indexes(), old_vectors);
  EXPECT_FALSE(store.property_indexes()->has_any_unique_constraints());
  EXPECT_TRUE(store.vector_indexes()->list_indices().empty());
  // The old handles keep what they had.
  EXPECT_TRUE(old_properties->has_unique_constraint("User", "uid"));
  EXPECT_EQ(old_vectors->list_indices().size(), 1u);
}

// ---------------------------------------------------------------------------
// Edge properties and full node maps

TEST_F(IndexWiringTest, EdgePropertyWrites) {
  const NodeId a = node();
  const NodeId b = node();
  const EdgeId e = store.create_edge(a, b, "R").value();
  // The two setters differ in where the value goes. Both add it to the edge's property map, which
  // then has two entries, but the sparse one does not write the column, so reading "note" from the
  // columns gives null.
  store.set_edge_property(e, "w", PV::integer(3));
  store.set_edge_property_sparse(e, "note", PV::string("x"));
  auto edge = store.get_edge_at_version(e, GraphStore::current_version);
  ASSERT_TRUE(edge.has_value());
  EXPECT_EQ(edge->properties.size(), 2u);
  EXPECT_EQ(store.edge_columns().get_property(e.value, "w"), PV::integer(3));
  EXPECT_TRUE(store.edge_columns().get_property(e.value, "note").is_null());
  store.remove_edge_property(e, "w");
  EXPECT_TRUE(store.edge_columns().get_property(e.value, "w").is_null());
  // The removal has to reach the map as well as the column: "w" is gone from both, and "note" is
  // the one property left.
  EXPECT_EQ(store.get_edge_at_version(e, 1)->properties.size(), 1u);
}

}  // namespace
}  // namespace tavrisk::graph
