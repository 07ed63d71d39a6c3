/*
 * Checks the query functions that read nodes, edges, paths and maps by comparing their printed
 * result or error with an exact string. A fixture builds one small graph and keeps several views
 * of it: full copies, bare references, and references to things deleted afterwards. Each test
 * lists cases in a table, and a shared runner calls the function with or without the store, so a
 * case also records whether the answer can come from the value alone. The order of writes, copies
 * and deletions while the graph is built decides what many cases expect.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/store.h"
#include "query/executor/eval/graph_functions.h"

namespace tavrisk::executor {
namespace {

using graph::GraphStore;
using graph::PropertyValue;

using Fn = ExecResult<Value> (*)(std::span<const Value>, const GraphStore*);

// Folds success and failure into one string, so a single expected text covers both. A failure
// prints with its kind in front, as in "Type error: nodes() requires a path".
std::string show(const ExecResult<Value>& r) { return r ? r->debug() : r.error().to_string(); }

// Keeps the order given, and an empty vector gives an empty array. It builds label arguments and
// also the expected lists in the keys() cases, where order therefore matters.
PropertyValue strings(std::vector<std::string> items) {
  PropertyValue::Array a;
  for (auto& s : items) a.push_back(PropertyValue::string(s));
  return PropertyValue::array(std::move(a));
}

// Nodes: a (:B:A {name: 'a'}) with a column value, b (:K) with a value only
// in its own map, gone (deleted). Edges: ab a-KNOWS->b {w: 1}, cut a-CUT->b
// (deleted since). The path a-ab->b-cut->... keeps the deleted edge's id.
struct GraphFixture {
  GraphStore store;
  NodeId a, b, gone;
  EdgeId ab, cut;
  Value a_ref, b_ref, gone_ref, a_copy, ab_ref, ab_copy, cut_ref, path, map, runtime_map;

  // The steps depend on each other: copies are snapshots taken between writes, and the deletions
  // come last so that the references to gone and cut point at things the store no longer finds.
  GraphFixture() {
    a = store.create_node_with_labels({"B", "A"});
    b = store.create_node_with_labels({"K"});
    gone = store.create_node_with_labels({"G"});
    (void)store.set_node_property("default", a, "name", PropertyValue::string("a"));
    // Must stay between the writes of "name" and "late". That gap is what lets keys() on this copy
    // expect only "name" without a store, but "late" and "name" with one.
    a_copy = Value::node(a, *store.get_node(a));
    // Written after the copy was taken: only the store's view has it.
    (void)store.set_node_property("default", a, "late", PropertyValue::integer(2));
    (void)store.set_node_property("default", b, "x", PropertyValue::integer(1));
    ab = *store.create_edge(a, b, "KNOWS");
    store.set_edge_property(ab, "w", PropertyValue::integer(1));
    // Runs from b back to a, which is why startNode() on cut_ref expects b's id.
    cut = *store.create_edge(b, a, "CUT");
    // Taken after "w" is set, since keys() on this copy runs without a store and still expects
    // "w".
    ab_copy = Value::edge(ab, *store.get_edge_at_version(ab, GraphStore::current_version));
    (void)store.delete_edge(cut);
    (void)store.delete_node("default", gone);
    a_ref = Value::node_ref(a);
    b_ref = Value::node_ref(b);
    gone_ref = Value::node_ref(gone);
    // An edge reference carries its ends and type along with the id, so type() and startNode() can
    // answer without a store, while keys() and properties() cannot.
    ab_ref = Value::edge_ref(ab, a, b, TypeName("KNOWS"));
    cut_ref = Value::edge_ref(cut, b, a, TypeName("CUT"));
    // Three nodes and two edges: the edge at position i joins nodes i and i + 1, so ab links a to
    // b and cut links b back to a.
    path = Value::path({a, b, a}, {ab, cut});
    PropertyValue::Map m;
    // Inserted with "b" before "a", whereas keys() expects "a" before "b", so the result must not
    // follow insertion order.
    m.emplace("b", PropertyValue::integer(1));
    m.emplace("a", PropertyValue::integer(2));
    map = Value(PropertyValue::map(std::move(m)));
    // Holds runtime values directly instead of wrapping a property map. The tests expect keys()
    // and properties() to accept the property map above and reject this one with a type error.
    ValueMap rm;
    rm.insert("k", Value(PropertyValue::integer(1)));
    runtime_map = Value(std::move(rm));
  }
};

struct Case {
  // Only a label for the failure message; nothing parses it, so it must be kept in step with the
  // function and arguments by hand.
  const char* call;
  Fn fn;
  std::vector<Value> args;
  // False passes a null store, which either shows that the value is enough on its own or brings
  // out the "requires store" error.
  bool with_store;
  std::string expected;
};

// GoogleTest builds a new object for each test, so every test starts with a freshly built graph.
class GraphFunctionTest : public ::testing::Test {
 protected:
  GraphFixture g;
  void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      // EXPECT rather than ASSERT lets the remaining cases run after a mismatch.
      EXPECT_EQ(show(c.fn(c.args, c.with_store ? &g.store : nullptr)), c.expected) << c.call;
    }
  }
};

TEST_F(GraphFunctionTest, IdentityAndType) {
  // Expected texts are built from the ids the store handed out, so the cases do not depend on how
  // ids are numbered.
  const std::string a = std::to_string(g.a.value);
  const std::string ab = std::to_string(g.ab.value);
  run({
      {"id(node ref)", fn_id, {g.a_ref}, false, "Property(Integer(" + a + "))"},
      {"id(node copy)", fn_id, {g.a_copy}, false, "Property(Integer(" + a + "))"},
      {"id(edge ref)", fn_id, {g.ab_ref}, false, "Property(Integer(" + ab + "))"},
      {"id(path)", fn_id, {g.path}, true, "Type error: id() requires node or edge"},
      {"id()", fn_id, {}, true, "Runtime error: id() requires 1 argument"},
      {"elementId(node)", fn_element_id, {g.a_ref}, false, "Property(String(\"node:" + a + "\"))"},
      {"elementId(edge copy)", fn_element_id, {g.ab_copy}, false, "Property(String(\"edge:" + ab + "\"))"},
      {"elementId(1)", fn_element_id, {Value(PropertyValue::integer(1))}, true,
       "Type error: elementId() requires a node or edge"},
      {"type(edge ref)", fn_type, {g.ab_ref}, false, "Property(String(\"KNOWS\"))"},
      {"type(edge copy)", fn_type, {g.ab_copy}, false, "Property(String(\"KNOWS\"))"},
      {"type(node)", fn_type, {g.a_ref}, true, "Type error: type() requires an edge"},
      {"startNode(edge ref)", fn_start_node, {g.ab_ref}, false, "NodeRef(NodeId(" + a + "))"},
      {"endNode(edge copy)", fn_end_node, {g.ab_copy}, false, "NodeRef(NodeId(" + std::to_string(g.b.value) + "))"},
      // The ends of a deleted relationship come from the reference, not the store.
      {"startNode(deleted edge)", fn_start_node, {g.cut_ref}, true,
       "NodeRef(NodeId(" + std::to_string(g.b.value) + "))"},
      {"startNode(node)", fn_start_node, {g.a_ref}, true, "Type error: startNode() requires an edge"},
      {"endNode(node)", fn_end_node, {g.a_ref}, true, "Type error: endNode() requires an edge"},
  });
}

// Node a was created with labels B, A, yet labels() expects A, B. hasLabels() needs every string
// label listed: [A, C] gives false because C is absent, while an empty list gives true. The list
// must be a property array; a runtime list is a type error.
TEST_F(GraphFunctionTest, Labels) {
  const std::string gone = std::to_string(g.gone.value);
  run({
      {"labels(node ref)", fn_labels, {g.a_ref}, true, "Property(Array([String(\"A\"), String(\"B\")]))"},
      {"labels(node copy)", fn_labels, {g.a_copy}, false, "Property(Array([String(\"A\"), String(\"B\")]))"},
      {"labels(node ref) without store", fn_labels, {g.a_ref}, false,
       "Runtime error: labels() on NodeRef requires store"},
      {"labels(deleted)", fn_labels, {g.gone_ref}, true, "Runtime error: Node " + gone + " not found"},
      {"labels(edge)", fn_labels, {g.ab_ref}, true, "Type error: labels() requires a node"},
      {"hasLabels(a, [A])", fn_has_labels, {g.a_ref, Value(strings({"A"}))}, true, "Property(Boolean(true))"},
      {"hasLabels(a, [A, B])", fn_has_labels, {g.a_copy, Value(strings({"A", "B"}))}, false,
       "Property(Boolean(true))"},
      {"hasLabels(a, [A, C])", fn_has_labels, {g.a_ref, Value(strings({"A", "C"}))}, true, "Property(Boolean(false))"},
      {"hasLabels(a, [])", fn_has_labels, {g.a_ref, Value(strings({}))}, true, "Property(Boolean(true))"},
      {"hasLabels(a, [1])", fn_has_labels,
       {g.a_ref, Value(PropertyValue::array({PropertyValue::integer(1)}))}, true, "Property(Boolean(true))"},
      {"hasLabels(a, runtime list)", fn_has_labels,
       {g.a_ref, Value(Value::List{Value(PropertyValue::string("A"))})}, true,
       "Type error: hasLabels expects a label list"},
      {"hasLabels(deleted, [G])", fn_has_labels, {g.gone_ref, Value(strings({"G"}))}, true,
       "Runtime error: Node " + gone + " not found"},
      {"hasLabels(ref) without store", fn_has_labels, {g.a_ref, Value(strings({"A"}))}, false,
       "Runtime error: hasLabels on NodeRef requires store"},
      {"hasLabels(edge, [A])", fn_has_labels, {g.ab_ref, Value(strings({"A"}))}, true,
       "Type error: a label test requires a node"},
      {"hasLabels(a)", fn_has_labels, {g.a_ref}, true, "Runtime error: hasLabels() requires 2 arguments"},
  });
}

TEST_F(GraphFunctionTest, PropertiesAndKeys) {
  const std::string gone = std::to_string(g.gone.value);
  const std::string cut = std::to_string(g.cut.value);
  // Prints the expected list through the same debug() as the real result, so keys({"x"}) becomes
  // Property(Array([String("x")])).
  auto keys = [](std::vector<std::string> k) { return "Property(" + strings(std::move(k)).debug() + ")"; };
  run({
      // A node read with a store shows what the store holds now, column values included.
      {"keys(node copy) with store", fn_keys, {g.a_copy}, true, keys({"late", "name"})},
      {"keys(node copy) without store", fn_keys, {g.a_copy}, false, keys({"name"})},
      {"keys(node ref)", fn_keys, {g.b_ref}, true, keys({"x"})},
      {"keys(map)", fn_keys, {g.map}, false, keys({"a", "b"})},
      {"keys(edge ref)", fn_keys, {g.ab_ref}, true, keys({"w"})},
      {"keys(edge copy)", fn_keys, {g.ab_copy}, false, keys({"w"})},
      {"keys(node ref) without store", fn_keys, {g.a_ref}, false, "Runtime error: keys() on NodeRef requires store"},
      {"keys(edge ref) without store", fn_keys, {g.ab_ref}, false, "Runtime error: keys() on EdgeRef requires store"},
      {"keys(runtime map)", fn_keys, {g.runtime_map}, true, "Type error: keys() requires a node, edge, or map"},
      {"properties(edge ref)", fn_properties, {g.ab_ref}, true, "Property(Map({\"w\": Integer(1)}))"},
      {"properties(node ref)", fn_properties, {g.b_ref}, true, "Property(Map({\"x\": Integer(1)}))"},
      {"properties(deleted node)", fn_properties, {g.gone_ref}, true, "Runtime error: Node " + gone + " not found"},
      {"properties(deleted edge)", fn_properties, {g.cut_ref}, true, "Runtime error: Edge " + cut + " not found"},
      {"properties(node ref) without store", fn_properties, {g.a_ref}, false,
       "Runtime error: properties() on NodeRef requires store"},
      {"properties(edge ref) without store", fn_properties, {g.ab_ref}, false,
       "Runtime error: properties() on EdgeRef requires store"},
      {"properties(runtime map)", fn_properties, {g.runtime_map}, true,
       "Type error: properties() requires a node, edge, or map"},
      {"properties(1)", fn_properties, {Value(PropertyValue::integer(1))}, true,
       "Type error: properties() requires a node, edge, or map"},
  });
}

// nodes() needs no store because the path holds the node ids. relationships() looks its edges up,
// and one it cannot resolve becomes Null in place, so the list keeps its length of two even with
// no store.
TEST_F(GraphFunctionTest, Paths) {
  const std::string a = std::to_string(g.a.value), b = std::to_string(g.b.value), ab = std::to_string(g.ab.value);
  run({
      {"nodes(p)", fn_nodes, {g.path}, false,
       "List([NodeRef(NodeId(" + a + ")), NodeRef(NodeId(" + b + ")), NodeRef(NodeId(" + a + "))])"},
      // The relationship deleted since the path was bound reads as null.
      {"relationships(p)", fn_relationships, {g.path}, true,
       "List([EdgeRef(EdgeId(" + ab + "), NodeId(" + a + "), NodeId(" + b + "), EdgeType(\"KNOWS\")), Null])"},
      {"relationships(p) without store", fn_relationships, {g.path}, false, "List([Null, Null])"},
      {"nodes(node)", fn_nodes, {g.a_ref}, true, "Type error: nodes() requires a path"},
      {"relationships(edge)", fn_relationships, {g.ab_ref}, true, "Type error: relationships() requires a path"},
  });
}

}  // namespace
}  // namespace tavrisk::executor
