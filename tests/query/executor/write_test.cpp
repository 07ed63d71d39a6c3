// The write operators over hand-built operator trees and a real store.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/store.h"
#include "index/manager.h"
#include "query/executor/operator/physical_operator.h"
#include "query/executor/write/create_node.h"
#include "query/executor/write/create_nodes_and_edges.h"
#include "query/executor/write/delete.h"
#include "query/executor/write/label_mutation.h"
#include "query/executor/write/match_create_edge.h"
#include "query/executor/write/set_property.h"
#include "query/parser/query_builder.h"
#include "test_operators.h"

namespace tavrisk::executor {
namespace {

using graph::GraphStore;
using graph::PropertyValue;
using query::Expression;
using testing_ops::FixedRows;
using testing_ops::RowPuller;
using testing_ops::RecordResult;
using testing_ops::BatchResult;

// An expression from its query text.
Expression expr(std::string_view text) {
  // The text is parsed as the single item of a RETURN clause and that item's expression is taken
  // out, so the tests work with expressions built by the real parser. The alias x is there just to
  // complete the query.
  auto q = query::parser::parse_query("RETURN " + std::string(text) + " AS x");
  if (!q || !q->return_clause) {
    // A text that does not parse marks the test as failed but lets it go on with an empty
    // expression. The ASSERT macros cannot be used here because they need a function returning
    // void.
    ADD_FAILURE() << "cannot parse " << text;
    return Expression();
  }
  return q->return_clause->items.at(0).expression;
}

// The result is an optional so that it can be passed straight to node_spec and edge_spec, where
// nullopt stands for no computed properties. If a key is repeated, the last text wins.
std::optional<query::ExpressionMap> exprs(std::vector<std::pair<std::string, std::string>> entries) {
  query::ExpressionMap out;
  for (auto& [key, text] : entries) out.insert_or_assign(key, expr(text));
  return out;
}

// Gives a braced list of key and value pairs the type PropertyList, for the literal properties of
// a node or relationship. Computed properties go through exprs instead.
PropertyList literal_map(std::vector<std::pair<std::string, PropertyValue>> entries) { return entries; }

// "a=Integer(1) b=String(\"x\")" in key order.
std::string props_text(const graph::PropertyMap& map) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& [key, value] : map) entries.emplace_back(key, value.debug());
  // Sorting makes the text independent of the map's own iteration order, so expected strings can
  // simply list the keys alphabetically.
  std::sort(entries.begin(), entries.end());
  std::string out;
  for (const auto& [key, value] : entries) out += (out.empty() ? "" : " ") + key + "=" + value;
  return out;
}

// A node without properties gives an empty string, which is what the tests compare with when
// nothing should have been written.
std::string node_props(const GraphStore& store, NodeId id) { return props_text(store.node_properties_full(id)); }

// A relationship that does not exist reads as "<gone>", which keeps it apart from one that exists
// without properties and gives an empty string.
std::string edge_props(const GraphStore& store, EdgeId id) {
  auto edge = store.get_edge_at_version(id, GraphStore::current_version);
  return edge ? props_text(edge->properties) : "<gone>";
}

// Labels come out sorted and each with a leading colon, as in ":A:B". A node without labels gives
// an empty string and a node that does not exist gives "<gone>".
std::string labels_text(const GraphStore& store, NodeId id) {
  const graph::Node* node = store.get_node(id);
  if (node == nullptr) return "<gone>";
  std::vector<std::string> labels(node->labels.begin(), node->labels.end());
  std::sort(labels.begin(), labels.end());
  std::string out;
  for (const auto& l : labels) out += ":" + l;
  return out;
}

// "a=N1 r=E2 x=Integer(3)" in binding order.
std::string row_text(const Record& row) {
  std::string out;
  for (const Binding& b : row.bindings) {
    out += out.empty() ? "" : " ";
    out += std::string(b.name.view()) + "=";
    // A node held whole and a node held by reference both print as N and the id. A test that cares
    // which of the two a row carries has to look at the value itself, as the first CreateNode test
    // does.
    if (auto id = b.value.node_id()) {
      out += "N" + std::to_string(id->value);
    } else if (auto e = b.value.edge_id()) {
      out += "E" + std::to_string(e->value);
    } else {
      out += b.value.debug();
    }
  }
  return out;
}

// Everything the operator yields through the mutating pull, as the mutating
// executor pulls it (in chunks, with write access); or only the error.
std::vector<std::string> run_mut(PhysicalOperator& op, GraphStore& store) {
  // The context carries write access to the store. The tests of the read-only protocol use
  // RowPuller instead, which takes just the operator and the store.
  ExecContext ctx = ExecContext::writing(store, "default");
  auto rows = testing_ops::pull_rows(op, ctx);
  // A failed run is reduced to one entry that starts with "error: ", so rows produced before the
  // failure do not show up in the result. What those rows wrote has to be checked in the store.
  if (!rows) return {"error: " + rows.error().to_string()};
  std::vector<std::string> out;
  for (const Record& r : *rows) out.push_back(row_text(r));
  return out;
}

std::string error_of(const std::vector<std::string>& pulled) {
  // The prefix "error: " is 7 characters long, so substr(7) leaves the bare message. A run that
  // succeeded gives an empty string, with or without rows, and this lets case tables use an empty
  // error to mean success.
  return !pulled.empty() && pulled.back().starts_with("error: ") ? pulled.back().substr(7) : "";
}

// Each inner list is one input row and its pairs are bound in the order written, which is also the
// order row_text prints them in. An empty outer list makes an input that ends at once.
OperatorPtr rows(std::vector<std::vector<std::pair<std::string, Value>>> spec) {
  std::vector<Record> out;
  for (auto& row : spec) {
    Record r;
    for (auto& [name, value] : row) r.bind(name, std::move(value));
    out.push_back(std::move(r));
  }
  return std::make_unique<FixedRows>(std::move(out));
}

// With an empty list this still yields one row, a row that binds nothing, whereas rows({}) yields
// no row at all. Operators that work once per row behave differently on the two.
OperatorPtr one_row(std::vector<std::pair<std::string, Value>> bindings) { return rows({std::move(bindings)}); }

// The parameters are ordered for short calls, variable and labels first, and differ from the field
// order of NodeToCreate. A nullopt variable describes a node that the statement leaves unnamed.
NodeToCreate node_spec(std::optional<std::string> variable, std::vector<std::string> labels,
                       PropertyList properties = {},
                       std::optional<query::ExpressionMap> property_exprs = std::nullopt) {
  return NodeToCreate{std::move(labels), std::move(properties), std::move(variable), std::move(property_exprs)};
}

// Source and target are variable names that the operator looks up among the row's bindings, not
// node ids. The relationship points from source to target.
EdgeToCreate edge_spec(std::string source, std::string target, std::string type,
                       std::optional<std::string> variable = std::nullopt, PropertyList properties = {},
                       std::optional<query::ExpressionMap> property_exprs = std::nullopt) {
  return EdgeToCreate{std::move(source), std::move(target),   std::move(type),
                      std::move(properties), std::move(variable), std::move(property_exprs)};
}

// ---------------------------------------------------------------------------
// The protocol shared by the write operators.

TEST(WriteProtocol, CreatingOperatorsRefuseTheReadOnlyPulls) {
  struct Case {
    std::string message;
    // A function rather than a finished operator, so each case builds its operator inside the
    // loop, next to the fresh store it runs against.
    std::function<OperatorPtr()> make;
  };
  const std::vector<Case> cases = {
      {"CREATE writes and cannot run in a read-only statement",
       [] {
         std::vector<NodeToCreate> nodes;
         nodes.push_back(node_spec("n", {"A"}));
         return std::make_unique<CreateNodeOperator>(std::move(nodes));
       }},
      {"CREATE writes and cannot run in a read-only statement",
       [] {
         std::vector<NodeToCreate> nodes;
         nodes.push_back(node_spec("a", {}));
         nodes.push_back(node_spec("b", {}));
         std::vector<EdgeToCreate> edges;
         edges.push_back(edge_spec("a", "b", "R"));
         return std::make_unique<CreateNodesAndEdgesOperator>(std::make_unique<CreateNodeOperator>(std::move(nodes)),
                                                              std::move(edges));
       }},
      {"CREATE writes and cannot run in a read-only statement",
       [] {
         std::vector<NodeToCreate> nodes;
         nodes.push_back(node_spec("x", {"X"}));
         // The input yields one row without bindings, so there is a row for which the operator
         // would create the node if it were allowed to write. The refusal therefore does not come
         // from an empty input.
         return std::make_unique<MatchCreateEdgeOperator>(one_row({}), std::move(nodes), std::vector<EdgeToCreate>{});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    GraphStore store;
    OperatorPtr op = c.make();
    // Each request below gets a puller of its own. The next test keeps one puller across calls
    // instead, because there the second call has to go on where the first one stopped.
    RecordResult one = RowPuller(*op, store).next();
    ASSERT_FALSE(one);
    // to_string() puts the kind of error in front, while message(), used for the batch below,
    // returns the text without it.
    EXPECT_EQ(one.error().to_string(), "Runtime error: " + c.message);
    BatchResult batch = RowPuller(*op, store).next_batch(1);
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().message(), c.message);
    // A batch of zero rows is no refusal: the call succeeds and hands back an empty result,
    // because nothing has to be produced for it.
    BatchResult none = RowPuller(*op, store).next_batch(0);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // The refusal has to come before any write, so the store is still empty after the three
    // requests.
    EXPECT_EQ(store.node_count(), 0u);
    EXPECT_TRUE(op->is_mutating());
    // These operators describe themselves with the bare word Unknown, and no child is listed even
    // for the two that are built over another operator.
    EXPECT_EQ(op->describe().format(), "Unknown\n");
  }
}

TEST(WriteProtocol, RowOperatorsPassReadOnlyPullsThroughWithoutWriting) {
  GraphStore store;
  const NodeId a = store.create_node_with_labels({"A"});
  const NodeId b = store.create_node_with_labels({});
  ASSERT_TRUE(store.create_edge(a, b, "R"));
  // Builds a new two-row input on every call, since each of the three operators needs an input of
  // its own.
  auto input = [&] { return rows({{{"n", Value::node_ref(a)}}, {{"n", Value::node_ref(b)}}}); };
  std::vector<OperatorPtr> ops;
  ops.push_back(std::make_unique<SetPropertyOperator>(
      input(), std::vector<SetAssignment>{SetAssignment::property_item("n", "x", expr("1"))}));
  // Adds L and removes A, so a write that slipped through would show in the labels of node 1,
  // which are compared with ":A" at the end.
  ops.push_back(std::make_unique<LabelMutationOperator>(input(), std::vector<LabelChange>{{"n", "L"}},
                                                        std::vector<LabelChange>{{"n", "A"}}));
  // The last argument turns on detaching. The relationship between the two nodes would thus not
  // stop this delete, and the counts at the end would drop if it took effect.
  ops.push_back(std::make_unique<DeleteOperator>(input(), std::vector<Expression>{expr("n")}, true));
  for (OperatorPtr& op : ops) {
    SCOPED_TRACE(op->describe().name);
    // One puller serves both calls: next() takes the first row, and next_batch(10) then returns
    // the one row that is left, a batch shorter than asked for.
    RowPuller pulled(*op, store);
    RecordResult first = pulled.next();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(row_text(**first), "n=N1");
    BatchResult rest = pulled.next_batch(10);
    ASSERT_TRUE(rest && *rest);
    ASSERT_EQ((*rest)->records.size(), 1u);
    EXPECT_EQ(row_text((*rest)->records[0]), "n=N2");
  }
  // Checked once after all three operators have run over the same store, so a write by one of them
  // would be seen here.
  EXPECT_EQ(store.node_count(), 2u);
  EXPECT_EQ(store.edge_count(), 1u);
  EXPECT_EQ(labels_text(store, a), ":A");
  EXPECT_EQ(node_props(store, a), "");
}

TEST(WriteProtocol, ABatchThatMeetsAFailureReturnsOnlyTheFailure) {
  GraphStore store;
  std::vector<std::vector<std::pair<std::string, Value>>> input;
  // The nodes get the ids 1 to 4 in this order, so the zero belongs to node 3. Two rows come
  // before the failure and one after it.
  for (int v : {1, 2, 0, 4}) {
    const NodeId id = store.create_node_with_labels({});
    ASSERT_TRUE(store.set_node_property("default", id, "v", PropertyValue::integer(v)));
    input.push_back({{"n", Value::node_ref(id)}});
  }
  // The value is worked out per row: 12 / 1 gives 12, 12 / 2 gives 6, and 12 / 0 fails on the
  // third row.
  SetPropertyOperator op(rows(std::move(input)),
                         {SetAssignment::property_item("n", "q", expr("12 / n.v"))});
  const auto pulled = run_mut(op, store);
  // The error stands alone: the two rows that had already succeeded are not handed out along with
  // it.
  ASSERT_EQ(pulled.size(), 1u);
  EXPECT_TRUE(pulled[0].starts_with("error: ")) << pulled[0];
  // The rows before the failure were written; nothing after it.
  EXPECT_EQ(node_props(store, NodeId(1)), "q=Integer(12) v=Integer(1)");
  EXPECT_EQ(node_props(store, NodeId(2)), "q=Integer(6) v=Integer(2)");
  // The failing row gets no property q at all, not even one set to null, because its value is
  // computed before the write.
  EXPECT_EQ(node_props(store, NodeId(3)), "v=Integer(0)");
  EXPECT_EQ(node_props(store, NodeId(4)), "v=Integer(4)");
}

TEST(WriteProtocol, DescriptionsOfTheRowOperators) {
  // The operators of this test are never pulled, just described, so an input without rows is
  // enough.
  auto input = [] { return rows({}); };
  SetPropertyOperator set(input(), {SetAssignment::entity_item("m", expr("n"), false),
                                    SetAssignment::property_item("n", "a", expr("n.b + 1")),
                                    SetAssignment::entity_item("n", expr("{k: 1}"), true)});
  EXPECT_EQ(set.describe().name, "SetProperty");
  // The text lists the property assignment before the two entity assignments, although one of
  // those was given first. This is the order of the description alone; the order in which items
  // take effect is covered by AssignmentsOnNodes. A false flag prints as = and replaces, a true
  // flag prints as += and merges.
  EXPECT_EQ(set.describe().details, "n.a = n.b + Integer(1), m = n, n += Map({\"k\": Integer(1)})");
  EXPECT_EQ(set.describe().children.size(), 1u);
  LabelMutationOperator labels(input(), {{"n", "A"}}, {{"m", "B"}});
  // Added labels are marked with a plus sign and come first, removed labels follow with a minus
  // sign.
  EXPECT_EQ(labels.describe().details, "+n:A, -m:B");
  DeleteOperator del(input(), {expr("a"), expr("r")}, false);
  EXPECT_EQ(del.describe().name, "Delete");
  EXPECT_EQ(del.describe().details, "a, r");
  DeleteOperator detach(input(), {expr("a")}, true);
  // Detaching shows in the operator's name, not in its details.
  EXPECT_EQ(detach.describe().name, "DetachDelete");
}

// ---------------------------------------------------------------------------
// CREATE without reading clauses.

TEST(CreateNode, CreatesEveryNodeOnceAndHandsOutOneRow) {
  GraphStore store;
  std::vector<NodeToCreate> nodes;
  // This node has both literal and computed properties, and they end up together in one property
  // map: x and s are given as values, while y becomes 3 and t becomes "AB" through their
  // expressions.
  nodes.push_back(node_spec("n", {"A", "B"},
                            literal_map({{"x", PropertyValue::integer(1)}, {"s", PropertyValue::string("a")}}),
                            exprs({{"y", "1 + 2"}, {"t", "'A' + 'B'"}})));
  // A node without a variable still gets a binding in the row, under a generated name that ends in
  // its position in the list, here 1 because it is the second node.
  nodes.push_back(node_spec(std::nullopt, {}));
  CreateNodeOperator op(std::move(nodes));
  // The generated name starts with the control character 1. The hex escape ends at the underscore,
  // which is not a hex digit.
  EXPECT_EQ(run_mut(op, store), (std::vector<std::string>{"n=N1 \x01__created_node_1=N2"}));
  EXPECT_EQ(store.node_count(), 2u);
  EXPECT_EQ(labels_text(store, NodeId(1)), ":A:B");
  EXPECT_EQ(node_props(store, NodeId(1)), "s=String(\"a\") t=String(\"AB\") x=Integer(1) y=Integer(3)");

  // The row carries the node itself, not a reference; a run's later pulls
  // create nothing more.
  ExecContext ctx = ExecContext::writing(store, "default");
  // Whether the nodes have been created is tracked in this state and not in the operator, so a new
  // state starts a new run. The operator that already ran above therefore creates its two nodes
  // once more.
  StatePtr state = op.make_state();
  Chunk chunk = op.make_chunk();
  auto first = op.pull(ctx, *state, chunk);
  ASSERT_TRUE(first && *first);
  const Value cell = chunk_value(chunk, 0, 0);
  const NodeValue* n = cell.as_node();
  ASSERT_NE(n, nullptr);
  // The text from run_mut would show just N and the id, so the value is inspected directly. It has
  // to hold the computed properties as well as the literal ones.
  EXPECT_EQ(props_text(n->node.properties), "s=String(\"a\") t=String(\"AB\") x=Integer(1) y=Integer(3)");
  auto end = op.pull(ctx, *state, chunk);
  ASSERT_TRUE(end);
  // The second pull with the same state succeeds and returns false, the sign that the rows have
  // ended.
  EXPECT_FALSE(*end);
  // Two nodes come from run_mut and two from the first pull here; the pull after it added none.
  EXPECT_EQ(store.node_count(), 4u);
}

TEST(CreateNode, PropertyExpressionsAreStoredOrFailBeforeAnyNode) {
  struct Case {
    std::string text;
    // The stored property of node b, or the error (then no node is made).
    std::string stored;
    // An empty error means that the statement succeeds and that the stored text applies.
    std::string error;
  };
  // The two unbound cases show that a bare variable and a property access give the same message.
  // The sum with null is no failure: it evaluates to null, and the key x is kept with that value.
  const std::vector<Case> cases = {
      {"m.y", "",
       "Runtime error: CREATE property `x` refers to variable `m`, which is not bound here; bind it first with "
       "MATCH, WITH or UNWIND"},
      {"m", "",
       "Runtime error: CREATE property `x` refers to variable `m`, which is not bound here; bind it first with "
       "MATCH, WITH or UNWIND"},
      // A failure that is not an unbound name is reported as it is.
      {"1 / 0", "", "Runtime error: Division by zero"},
      {"1 + null", "x=Null", ""},
      {"[1, [1 + 1]]", "x=Array([Integer(1), Array([Integer(2)])])", ""},
      {"{k: 1 + 1}", "x=Map({\"k\": Integer(2)})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    GraphStore store;
    std::vector<NodeToCreate> nodes;
    // Node a has nothing that could fail and comes first. A node count of zero after an error
    // therefore shows that the expressions of every node are evaluated before the first node is
    // made.
    nodes.push_back(node_spec("a", {"P"}));
    nodes.push_back(node_spec("b", {"P"}, {}, exprs({{"x", c.text}})));
    CreateNodeOperator op(std::move(nodes));
    EXPECT_EQ(error_of(run_mut(op, store)), c.error);
    if (!c.error.empty()) {
      EXPECT_EQ(store.node_count(), 0u);
      // The comparison with the stored property needs node 2, which does not exist after a
      // failure.
      continue;
    }
    EXPECT_EQ(store.node_count(), 2u);
    EXPECT_EQ(node_props(store, NodeId(2)), c.stored);
  }
}

TEST(CreateNodesAndEdges, CreatesRelationshipsBetweenTheCreatedNodes) {
  GraphStore store;
  std::vector<NodeToCreate> nodes;
  nodes.push_back(node_spec("a", {"P"}, literal_map({{"x", PropertyValue::integer(5)}})));
  nodes.push_back(node_spec("b", {"P"}));
  nodes.push_back(node_spec("c", {}));
  std::vector<EdgeToCreate> edges;
  edges.push_back(edge_spec("a", "b", "KNOWS", std::nullopt, literal_map({{"since", PropertyValue::integer(2020)}})));
  // Written right to left: the planner hands the ends over already swapped.
  edges.push_back(edge_spec("c", "a", "S", "s"));
  // The expressions of a relationship can read the nodes created by the same statement: a.x is 5,
  // so from_a becomes 10.
  edges.push_back(edge_spec("b", "c", "T", std::nullopt, {}, exprs({{"w", "1 + 1"}, {"from_a", "a.x * 2"}})));
  CreateNodesAndEdgesOperator op(std::make_unique<CreateNodeOperator>(std::move(nodes)), std::move(edges));
  // Nodes are bound first and relationships after them. An unnamed relationship gets a generated
  // name with its position in the list, and the named one in the middle still takes up position 1,
  // which is why the numbers go from 0 to 2.
  EXPECT_EQ(run_mut(op, store),
            (std::vector<std::string>{"a=N1 b=N2 c=N3 \x01__created_edge_0=E1 s=E2 \x01__created_edge_2=E3"}));
  EXPECT_EQ(store.edge_count(), 3u);
  EXPECT_EQ(store.edge_endpoints(EdgeId(1)), (graph::EdgeEnds{NodeId(1), NodeId(2)}));
  // The second relationship was given as c to a, so it runs from node 3 to node 1 and the operator
  // does not turn it round.
  EXPECT_EQ(store.edge_endpoints(EdgeId(2)), (graph::EdgeEnds{NodeId(3), NodeId(1)}));
  EXPECT_EQ(edge_props(store, EdgeId(1)), "since=Integer(2020)");
  // The relationship's property expressions are written too.
  EXPECT_EQ(edge_props(store, EdgeId(3)), "from_a=Integer(10) w=Integer(2)");
  EXPECT_EQ(store.node_count(), 3u);
}

TEST(CreateNodesAndEdges, FailuresKeepWhatWasCreatedBefore) {
  struct Case {
    std::string name;
    // The relationship that fails. It is added behind a valid one, so each case can tell what was
    // done before the failure from what the failing relationship itself would do.
    EdgeToCreate second;
    std::string error;
  };
  // An expected error that ends in a star is compared as a prefix, because the full text would go
  // on with the debug output of a whole node. The created nodes are held whole in the row, hence
  // Node and not NodeRef in that message.
  const std::vector<Case> cases = {
      {"missing end", edge_spec("a", "zz", "R"), "Variable not found: zz"},
      {"unbound in expression", edge_spec("a", "b", "R", std::nullopt, {}, exprs({{"w", "q.x"}})),
       "Runtime error: CREATE property `w` refers to variable `q`, which is not bound here; bind it first with "
       "MATCH, WITH or UNWIND"},
      {"failing expression", edge_spec("a", "b", "R", std::nullopt, {}, exprs({{"w", "a.x / 0"}})),
       "Runtime error: Division by zero"},
      {"unstorable value", edge_spec("a", "b", "R", std::nullopt, {}, exprs({{"w", "[a.x, b]"}})),
       "Type error: property `w` must be a scalar or a list or map of scalars, got List([Property(Integer(1)), "
       "Node(*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphStore store;
    std::vector<NodeToCreate> nodes;
    nodes.push_back(node_spec("a", {}, literal_map({{"x", PropertyValue::integer(1)}})));
    nodes.push_back(node_spec("b", {}));
    std::vector<EdgeToCreate> edges;
    edges.push_back(edge_spec("a", "b", "FIRST"));
    edges.push_back(c.second);
    CreateNodesAndEdgesOperator op(std::make_unique<CreateNodeOperator>(std::move(nodes)), std::move(edges));
    const std::string error = error_of(run_mut(op, store));
    // Cuts off the star and compares the rest as a prefix; other texts must match completely.
    if (c.error.ends_with('*')) {
      EXPECT_TRUE(error.starts_with(c.error.substr(0, c.error.size() - 1))) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
    // Both nodes stay, because the nodes are made before the relationships are worked on. A
    // failing expression of a node is different: it is found before anything is created.
    EXPECT_EQ(store.node_count(), 2u);
    // Only the first relationship exists: a refused one leaves nothing behind.
    EXPECT_EQ(store.edge_count(), 1u);
  }
}

// ---------------------------------------------------------------------------
// CREATE after reading clauses.

struct PeopleGraph {
  // The three people get the ids 1 to 3, with n set to 10, 20 and 30. Tests that use this graph
  // rely on it, since the first node they create is expected to be node 4.
  GraphStore store;
  std::vector<NodeId> people;
  PeopleGraph() {
    for (int n : {10, 20, 30}) {
      const NodeId id = store.create_node_with_labels({"P"});
      (void)store.set_node_property("default", id, "n", PropertyValue::integer(n));
      people.push_back(id);
    }
  }
  // One row per person, binding a to a reference and not to a whole node. A property such as a.n
  // is therefore not part of the row, and error texts show the value as NodeRef.
  OperatorPtr each_person() const {
    std::vector<std::vector<std::pair<std::string, Value>>> out;
    for (NodeId id : people) out.push_back({{"a", Value::node_ref(id)}});
    return rows(std::move(out));
  }
};

TEST(MatchCreateEdge, CreatesNodesAndRelationshipsForEveryRow) {
  PeopleGraph g;
  std::vector<NodeToCreate> nodes;
  // The name is an ordinary variable as far as the operator is concerned, and the relationship
  // below uses it as its target. The property a.missing evaluates to null, and the key is stored
  // with that null instead of being left out.
  nodes.push_back(node_spec("__anon_mcreate_0", {"Item"}, {}, exprs({{"n", "a.n"}, {"none", "a.missing"}})));
  std::vector<EdgeToCreate> edges;
  edges.push_back(edge_spec("a", "__anon_mcreate_0", "HAS", "r", {}, exprs({{"w", "a.n + 1"}})));
  MatchCreateEdgeOperator op(g.each_person(), std::move(nodes), std::move(edges));
  // The input bindings come first, then the created node, then the relationship under its own name
  // and once more as _edge. The ids rise by one per row, as each row adds one node and one
  // relationship.
  EXPECT_EQ(run_mut(op, g.store), (std::vector<std::string>{"a=N1 __anon_mcreate_0=N4 r=E1 _edge=E1",
                                                               "a=N2 __anon_mcreate_0=N5 r=E2 _edge=E2",
                                                               "a=N3 __anon_mcreate_0=N6 r=E3 _edge=E3"}));
  // For i = 1 this expects node 5 with n=20, the value of the second person, and relationship 2
  // from node 2 to node 5 with w=21.
  for (int i = 0; i < 3; ++i) {
    const NodeId item(4 + i);
    EXPECT_EQ(labels_text(g.store, item), ":Item");
    EXPECT_EQ(node_props(g.store, item), "n=Integer(" + std::to_string(10 * (i + 1)) + ") none=Null");
    EXPECT_EQ(g.store.edge_endpoints(EdgeId(1 + i)), (graph::EdgeEnds{g.people[i], item}));
    EXPECT_EQ(edge_props(g.store, EdgeId(1 + i)), "w=Integer(" + std::to_string(10 * (i + 1) + 1) + ")");
  }
  EXPECT_EQ(g.store.node_count(), 6u);
  EXPECT_EQ(g.store.edge_count(), 3u);
}

TEST(MatchCreateEdge, RowsAndSkippedRelationships) {
  PeopleGraph g;
  // Two relationships per row: one output row per input row binding both
  // (each under its name, "_edge" holding the last), and the path.
  {
    std::vector<NodeToCreate> nodes;
    nodes.push_back(node_spec("b", {}));
    nodes.push_back(node_spec("c", {}));
    std::vector<EdgeToCreate> edges;
    edges.push_back(edge_spec("a", "b", "R", "r1"));
    edges.push_back(edge_spec("b", "c", "S", "r2"));
    // A path names its nodes by variable and its relationships by their position in the list of
    // edges, so 0 and 1 stand for r1 and r2.
    std::vector<PathToCreate> paths{{"p", {"a", "b", "c"}, {0, 1}}};
    MatchCreateEdgeOperator op(rows({{{"a", Value::node_ref(g.people[0])}}, {{"a", Value::node_ref(g.people[1])}}}),
                               std::move(nodes), std::move(edges), std::move(paths));
    // The binding _edge enters the row right after r1 and is then overwritten in place when r2 is
    // created. That is why it stands before r2 and yet shows the same relationship.
    EXPECT_EQ(run_mut(op, g.store), (std::vector<std::string>{"a=N1 b=N4 c=N5 r1=E1 _edge=E2 r2=E2 p=Path { nodes: [NodeId(1), NodeId(4), NodeId(5)], edges: "
                                                               "[EdgeId(1), EdgeId(2)] }",
                                                               "a=N2 b=N6 c=N7 r1=E3 _edge=E4 r2=E4 p=Path { nodes: [NodeId(2), NodeId(6), NodeId(7)], edges: "
                                                               "[EdgeId(3), EdgeId(4)] }"}));
  }
  // An end bound to null, to something else than a node, or not bound fails
  // the statement before anything of that row is written.
  struct BadEnd {
    Value m;
    std::string error;
  };
  const std::vector<BadEnd> bad_ends = {
      {Value::null(), "Runtime error: CREATE cannot use `m` as the end of a relationship: it is null"},
      {Value(PropertyValue::integer(1)),
       "Type error: CREATE cannot use `m` as the end of a relationship: it is not a node, got Property(Integer(1))"},
  };
  for (const BadEnd& bad : bad_ends) {
    SCOPED_TRACE(bad.error);
    std::vector<NodeToCreate> nodes;
    // This node is needed by both relationships and would be made first. It must not appear for
    // the second row, so the ends have to be checked before the nodes of a row are created.
    nodes.push_back(node_spec("k", {"K"}));
    std::vector<EdgeToCreate> edges;
    // This relationship is valid in both rows. In the second row it must still not be written,
    // because the bad end of the one after it fails the whole row.
    edges.push_back(edge_spec("a", "k", "R"));
    edges.push_back(edge_spec("m", "k", "R"));
    // The first row binds m to a proper node and succeeds with one node and two relationships. The
    // second row carries the bad value.
    MatchCreateEdgeOperator op(rows({{{"a", Value::node_ref(g.people[1])}, {"m", Value::node_ref(g.people[2])}},
                                     {{"a", Value::node_ref(g.people[0])}, {"m", bad.m}}}),
                               std::move(nodes), std::move(edges));
    // The counts are taken anew for each case, because the graph is shared by all blocks of this
    // test and keeps growing.
    const std::size_t nodes_before = g.store.node_count();
    const std::size_t edges_before = g.store.edge_count();
    EXPECT_EQ(error_of(run_mut(op, g.store)), bad.error);
    // The first row's writes stay; nothing of the second row was made.
    EXPECT_EQ(g.store.node_count(), nodes_before + 1);
    EXPECT_EQ(g.store.edge_count(), edges_before + 2);
  }
  {
    // Here m has no binding at all, which gives another error than a binding that holds null.
    std::vector<EdgeToCreate> edges;
    edges.push_back(edge_spec("a", "m", "R"));
    MatchCreateEdgeOperator op(rows({{{"a", Value::node_ref(g.people[2])}}}), {}, std::move(edges));
    EXPECT_EQ(error_of(run_mut(op, g.store)), "Variable not found: m");
  }
  // Without relationships: one row per input row.
  {
    std::vector<NodeToCreate> nodes;
    nodes.push_back(node_spec("x", {"Tag"}));
    MatchCreateEdgeOperator op(g.each_person(), std::move(nodes), {});
    EXPECT_EQ(run_mut(op, g.store).size(), 3u);
    // The label Tag is used in this block alone, so the count is not disturbed by the nodes that
    // the blocks above left in the graph.
    EXPECT_EQ(g.store.nodes_with_label("Tag")->size(), 3u);
  }
}

TEST(MatchCreateEdge, ValuesThatCannotBeStoredFailWithATypeError) {
  struct Case {
    std::string name;
    // Chooses where the expression goes: on the relationship if true, on the created node b if
    // false.
    bool on_edge;
    std::string text;
    std::string error;
    std::size_t nodes_after;
    std::size_t edges_after;
  };
  // The counts start from the 3 people. An error in a node's property leaves them at 3, while an
  // error in the relationship's property comes after b and c were made for the row and leaves 5.
  // An unbound name gives the plain text here, not the longer hint that CREATE without reading
  // clauses adds.
  const std::vector<Case> cases = {
      // A node's properties are evaluated before it is made: none is left.
      {"node holds a node", false, "a", "Type error: property `v` must be a scalar or a list or map of scalars, got "
                                        "NodeRef(NodeId(1))", 3, 0},
      {"edge list holding a node", true, "[1, a]",
       "Type error: property `v` must be a scalar or a list or map of scalars, got List([Property(Integer(1)), "
       "NodeRef(NodeId(1))])",
       5, 0},
      {"unbound", true, "q.x", "Variable not found: q", 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeopleGraph g;
    std::vector<NodeToCreate> nodes;
    nodes.push_back(node_spec("b", {"X"}, {}, c.on_edge ? std::nullopt : exprs({{"v", c.text}})));
    // Node c has no part in the relationship. It is there to show that the nodes of a row are all
    // made before the relationship's properties are evaluated.
    nodes.push_back(node_spec("c", {"X"}));
    std::vector<EdgeToCreate> edges;
    edges.push_back(edge_spec("a", "b", "R", std::nullopt, {}, c.on_edge ? exprs({{"v", c.text}}) : std::nullopt));
    // The input has three rows, but the first one already fails, so the expected counts contain
    // the effect of a single row.
    MatchCreateEdgeOperator op(g.each_person(), std::move(nodes), std::move(edges));
    EXPECT_EQ(error_of(run_mut(op, g.store)), c.error);
    EXPECT_EQ(g.store.node_count(), c.nodes_after);
    EXPECT_EQ(g.store.edge_count(), c.edges_after);
  }
}

// ---------------------------------------------------------------------------
// SET

struct SetCase {
  std::string name;
  // The assignments of one SET clause, in the order written. They run on a single row that binds
  // n, m, s (null) and i (the number 3); the name zz is left unbound.
  std::vector<SetAssignment> items;
  // Properties of n (node 1) and m (node 2) afterwards, or the error.
  std::string n_after;
  std::string m_after;
  // Empty means success, a lone star accepts whatever error comes, and a star at the end compares
  // the text before it as a prefix.
  std::string error;
};

TEST(MatchCreateEdge, ListsAndMapsAreStoredWhole) {
  PeopleGraph g;
  std::vector<NodeToCreate> nodes;
  // The inner list holds a.n, which is 10 for the first person, so the value has to be computed at
  // each level of nesting before it is stored as one property.
  nodes.push_back(node_spec("b", {"X"}, {}, exprs({{"v", "[1, [a.n]]"}})));
  std::vector<EdgeToCreate> edges;
  edges.push_back(edge_spec("a", "b", "R", std::nullopt, {}, exprs({{"w", "{k: [a.n, {l: null}]}"}})));
  MatchCreateEdgeOperator op(rows({{{"a", Value::node_ref(g.people[0])}}}), std::move(nodes), std::move(edges));
  EXPECT_EQ(run_mut(op, g.store).size(), 1u);
  EXPECT_EQ(node_props(g.store, NodeId(4)), "v=Array([Integer(1), Array([Integer(10)])])");
  // The null inside the inner map is kept as an entry, and neither the list nor the maps are
  // flattened.
  EXPECT_EQ(edge_props(g.store, EdgeId(1)), "w=Map({\"k\": Array([Integer(10), Map({\"l\": Null})])})");
}

TEST(SetProperty, AssignmentsOnNodes) {
  using A = SetAssignment;
  // Every case starts from n with a=0 and b=2 and m with c=7. Values of property items are
  // evaluated before the row is written: in the swap, a gets 2 and b gets the old 0. Copying an
  // entity is different, as it sees the items before it: m = n after n.x = 1 copies x as well. On
  // a null or unbound target the item is skipped even if its value is not a map.
  const std::vector<SetCase> cases = {
      {"swap", {A::property_item("n", "a", expr("n.b")), A::property_item("n", "b", expr("n.a"))},
       "a=Integer(2) b=Integer(0)", "c=Integer(7)", ""},
      {"last wins", {A::property_item("n", "x", expr("1")), A::property_item("n", "x", expr("2"))},
       "a=Integer(0) b=Integer(2) x=Integer(2)", "c=Integer(7)", ""},
      {"null is kept", {A::property_item("n", "a", expr("null"))}, "a=Null b=Integer(2)", "c=Integer(7)", ""},
      // A node is no property value; nothing of the row is written.
      {"node refused", {A::property_item("n", "a", expr("5")), A::property_item("n", "friend", expr("m"))},
       "a=Integer(0) b=Integer(2)", "c=Integer(7)",
       "Type error: property `friend` must be a scalar or a list or map of scalars, got Node(*"},
      {"nesting kept whole", {A::property_item("n", "l", expr("[1, [2, m.c], 'a', {k: [m.c]}]"))},
       "a=Integer(0) b=Integer(2) l=Array([Integer(1), Array([Integer(2), Integer(7)]), String(\"a\"), "
       "Map({\"k\": Array([Integer(7)])})])",
       "c=Integer(7)", ""},
      {"list holding a node refused", {A::property_item("n", "l", expr("[1, m]"))}, "a=Integer(0) b=Integer(2)",
       "c=Integer(7)",
       "Type error: property `l` must be a scalar or a list or map of scalars, got List([Property(Integer(1)), "
       "Node(*"},
      {"map entry holding a node refused", {A::entity_item("n", expr("{a: 1, f: m}"), true)},
       "a=Integer(0) b=Integer(2)", "c=Integer(7)",
       "Type error: property `f` must be a scalar or a list or map of scalars, got Node(*"},
      {"replace", {A::entity_item("n", expr("{a: 1}"), false)}, "a=Integer(1)", "c=Integer(7)", ""},
      {"merge", {A::entity_item("n", expr("{a: 1}"), true)}, "a=Integer(1) b=Integer(2)", "c=Integer(7)", ""},
      {"replace with null", {A::entity_item("n", expr("null"), false)}, "", "c=Integer(7)", ""},
      {"merge null", {A::entity_item("n", expr("null"), true)}, "a=Integer(0) b=Integer(2)", "c=Integer(7)", ""},
      {"copy an entity", {A::entity_item("n", expr("m"), false)}, "c=Integer(7)", "c=Integer(7)", ""},
      {"map with expressions", {A::entity_item("n", expr("{a: m.c, z: [m.c]}"), true)},
       "a=Integer(7) b=Integer(2) z=Array([Integer(7)])", "c=Integer(7)", ""},
      {"not a map", {A::entity_item("n", expr("'x'"), false)}, "a=Integer(0) b=Integer(2)", "c=Integer(7)",
       "Type error: SET <entity> = expects a map or another entity, got Property(String(\"x\"))"},
      {"not a map on a null target", {A::entity_item("s", expr("1"), false)}, "a=Integer(0) b=Integer(2)",
       "c=Integer(7)", ""},
      // Null (an OPTIONAL MATCH that found nothing) and unbound names set nothing.
      {"null and unbound targets skipped",
       {A::entity_item("zz", expr("'x'"), false), A::property_item("zz", "a", expr("1")),
        A::entity_item("s", expr("{a: 1}"), false), A::property_item("s", "a", expr("1"))},
       "a=Integer(0) b=Integer(2)", "c=Integer(7)", ""},
      // Any other value cannot hold properties.
      {"property of a number", {A::property_item("i", "a", expr("1"))}, "a=Integer(0) b=Integer(2)", "c=Integer(7)",
       "Type error: SET cannot change the properties of `i`: it is not a node or relationship, got "
       "Property(Integer(3))"},
      {"map onto a number", {A::entity_item("i", expr("{a: 1}"), true)}, "a=Integer(0) b=Integer(2)",
       "c=Integer(7)",
       "Type error: SET cannot change the properties of `i`: it is not a node or relationship, got "
       "Property(Integer(3))"},
      // Items apply in the order written.
      {"entity then property", {A::entity_item("n", expr("{a: 1}"), false), A::property_item("n", "b", expr("2"))},
       "a=Integer(1) b=Integer(2)", "c=Integer(7)", ""},
      {"copy before the property is set",
       {A::entity_item("m", expr("n"), false), A::property_item("n", "x", expr("1"))},
       "a=Integer(0) b=Integer(2) x=Integer(1)", "a=Integer(0) b=Integer(2)", ""},
      {"copy after the property is set",
       {A::property_item("n", "x", expr("1")), A::entity_item("m", expr("n"), false)},
       "a=Integer(0) b=Integer(2) x=Integer(1)", "a=Integer(0) b=Integer(2) x=Integer(1)", ""},
      // A failing value fails the statement before anything of the row is written.
      {"failing value", {A::property_item("n", "a", expr("5")), A::property_item("n", "p", expr("undefinedVar"))},
       "a=Integer(0) b=Integer(2)", "c=Integer(7)", "Variable not found: undefinedVar"},
      {"failing entity value", {A::entity_item("n", expr("{a: 1 / 0}"), false)}, "a=Integer(0) b=Integer(2)",
       "c=Integer(7)", "*"},
  };
  // Each case has its own store, so n is node 1 and m is node 2 throughout, as the expected rows
  // require.
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.name);
    GraphStore store;
    const NodeId n = store.create_node_with_labels({"A"});
    const NodeId m = store.create_node_with_labels({});
    ASSERT_TRUE(store.set_node_property("default", n, "a", PropertyValue::integer(0)));
    ASSERT_TRUE(store.set_node_property("default", n, "b", PropertyValue::integer(2)));
    ASSERT_TRUE(store.set_node_property("default", m, "c", PropertyValue::integer(7)));
    // The two nodes are bound in different forms on purpose of coverage: n as a reference and m as
    // a whole node with its properties. The default value bound to s is null.
    SetPropertyOperator op(one_row({{"n", Value::node_ref(n)},
                                    {"m", Value::node(m, *store.get_node(m))},
                                    {"s", Value()},
                                    {"i", Value(PropertyValue::integer(3))}}),
                           c.items);
    const auto pulled = run_mut(op, store);
    // The lone star has to be tested before the prefix form, since it ends in a star too.
    if (c.error == "*") {
      EXPECT_FALSE(error_of(pulled).empty());
    } else if (c.error.ends_with('*')) {
      EXPECT_TRUE(error_of(pulled).starts_with(c.error.substr(0, c.error.size() - 1))) << error_of(pulled);
    } else {
      EXPECT_EQ(error_of(pulled), c.error);
    }
    // A successful SET hands the row on with the same bindings. The comparison shows ids, not
    // properties, so what was written is checked in the store below.
    if (c.error.empty()) {
      EXPECT_EQ(pulled, (std::vector<std::string>{"n=N1 m=N2 s=Null i=Property(Integer(3))"}));
    }
    // This check runs for the failing cases too, where it shows that a row with an error in its
    // values leaves both nodes as they were.
    EXPECT_EQ(node_props(store, n), c.n_after);
    EXPECT_EQ(node_props(store, m), c.m_after);
  }
}

TEST(SetProperty, AssignmentsOnRelationships) {
  GraphStore store;
  const NodeId a = store.create_node_with_labels({});
  const NodeId b = store.create_node_with_labels({});
  const EdgeId e = *store.create_edge(a, b, "R");
  store.set_edge_property(e, "w", PropertyValue::integer(1));
  store.set_edge_property(e, "keep", PropertyValue::integer(9));
  // Builds a new row for each block, while the store is shared. The blocks depend on their order,
  // each starting from the properties the previous one left.
  auto row = [&] { return one_row({{"r", Value::edge_ref(e, a, b, TypeName("R"))}}); };
  {
    // The key weight is new and stands beside w, which keeps its value 1.
    SetPropertyOperator op(row(), {SetAssignment::property_item("r", "weight", expr("2"))});
    EXPECT_EQ(run_mut(op, store).size(), 1u);
    EXPECT_EQ(edge_props(store, e), "keep=Integer(9) w=Integer(1) weight=Integer(2)");
  }
  {
    // The false flag replaces the whole property map, so keep and weight disappear along with the
    // old value of w.
    SetPropertyOperator op(row(), {SetAssignment::entity_item("r", expr("{w: 5}"), false)});
    EXPECT_EQ(run_mut(op, store).size(), 1u);
    EXPECT_EQ(edge_props(store, e), "w=Integer(5)");
  }
  {
    // A relationship held by reference as the source: read from the store.
    const NodeId c = store.create_node_with_labels({});
    ASSERT_TRUE(store.set_node_property("default", c, "old", PropertyValue::integer(1)));
    // The node takes over the relationship's properties as they are after the block above, w=5,
    // and loses its own property old because this is a replacement.
    SetPropertyOperator op(one_row({{"r", Value::edge_ref(e, a, b, TypeName("R"))}, {"c", Value::node_ref(c)}}),
                           {SetAssignment::entity_item("c", expr("r"), false)});
    EXPECT_EQ(run_mut(op, store).size(), 1u);
    EXPECT_EQ(node_props(store, c), "w=Integer(5)");
  }
}

TEST(SetProperty, NothingIsWrittenWithoutRows) {
  GraphStore store;
  SetPropertyOperator op(rows({}), {SetAssignment::property_item("n", "x", expr("1"))});
  // An input without rows is no error: the run ends with no output rows.
  EXPECT_EQ(run_mut(op, store), std::vector<std::string>{});
}

TEST(LabelMutation, AddsThenRemovesLabelsOnNodesOnly) {
  GraphStore store;
  const NodeId n = store.create_node_with_labels({"Old", "Keep"});
  const NodeId m = store.create_node_with_labels({"Keep"});
  const EdgeId r = *store.create_edge(n, m, "R");
  // Adding a label the node already has and removing one it does not have are both accepted
  // without effect. The null in s and the unbound zz are skipped in the same way as targets of
  // SET.
  LabelMutationOperator op(one_row({{"n", Value::node_ref(n)}, {"s", Value::null()}}),
                           {{"n", "New"}, {"n", "Keep"}, {"s", "Person"}, {"zz", "X"}},
                           {{"n", "Old"}, {"n", "Never"}, {"s", "Old"}});
  EXPECT_EQ(run_mut(op, store).size(), 1u);
  EXPECT_EQ(labels_text(store, n), ":Keep:New");
  // Node m is not bound in the row, so its label must not change.
  EXPECT_EQ(labels_text(store, m), ":Keep");

  // Labels belong to nodes: a relationship or any other value fails.
  for (const char* which : {"add", "remove"}) {
    SCOPED_TRACE(which);
    // The same change is tried once as an addition and once as a removal, with the other list
    // empty, so both ways have to reject the relationship by themselves.
    const bool add = std::string_view(which) == "add";
    std::vector<LabelChange> changes{{"r", "Person"}};
    LabelMutationOperator bad(one_row({{"r", Value::edge_ref(r, n, m, TypeName("R"))}}),
                              add ? changes : std::vector<LabelChange>{}, add ? std::vector<LabelChange>{} : changes);
    EXPECT_EQ(error_of(run_mut(bad, store)), "Type error: labels belong to nodes: `r` is a relationship");
  }

  // A node that is gone fails with the store's text as a runtime error.
  LabelMutationOperator gone(one_row({{"n", Value::node_ref(NodeId(99))}}), {{"n", "L"}}, {});
  EXPECT_EQ(error_of(run_mut(gone, store)), "Runtime error: Node NodeId(99) not found");
}

// ---------------------------------------------------------------------------
// Unique constraints: every write path fails with the store's own text.

TEST(WriteConstraints, UniqueViolationsFailWithTheStoresText) {
  auto constrained_store = [] {
    auto store = std::make_unique<GraphStore>();
    // The constraint is in place before the first node, so the holder's value is written under it
    // and takes the value 1 for k.
    store->property_indexes()->create_unique_constraint("P", "k");
    // As the first node of the store the holder has id 1, the id that the expected message names.
    const NodeId holder = store->create_node_with_labels({"P"});
    // EXPECT is used because the lambda returns a value, which rules out the ASSERT macros.
    EXPECT_TRUE(store->set_node_property("default", holder, "k", PropertyValue::integer(1)));
    return store;
  };
  // One text for all blocks: whichever operator does the write, the message of the store must come
  // through unchanged.
  const std::string violation = "Graph error: Constraint violation: :P(k) already has value Integer(1) on node NodeId(1)";
  {
    SCOPED_TRACE("CREATE without reading clauses");
    auto store = constrained_store();
    std::vector<NodeToCreate> nodes;
    nodes.push_back(node_spec("a", {"P"}, literal_map({{"k", PropertyValue::integer(2)}})));
    // The sum evaluates to 1 without trouble, so the failure arises when node b is stored and not
    // when its expression is evaluated. By then node a exists, which is why it stays here although
    // a failing expression would have left no node.
    nodes.push_back(node_spec("b", {"P"}, {}, exprs({{"k", "0 + 1"}})));
    CreateNodeOperator op(std::move(nodes));
    EXPECT_EQ(error_of(run_mut(op, *store)), violation);
    // The earlier node stays, the refused one is gone again.
    EXPECT_EQ(store->node_count(), 2u);
    EXPECT_EQ(node_props(*store, NodeId(2)), "k=Integer(2)");
  }
  {
    SCOPED_TRACE("CREATE after reading clauses");
    auto store = constrained_store();
    std::vector<NodeToCreate> nodes;
    nodes.push_back(node_spec("b", {"P"}, literal_map({{"k", PropertyValue::integer(1)}})));
    std::vector<EdgeToCreate> edges;
    edges.push_back(edge_spec("a", "b", "R"));
    MatchCreateEdgeOperator op(one_row({{"a", Value::node_ref(NodeId(1))}}), std::move(nodes), std::move(edges));
    EXPECT_EQ(error_of(run_mut(op, *store)), violation);
    // Just the holder is left: the refused node is gone again, and its relationship was not made.
    EXPECT_EQ(store->node_count(), 1u);
    EXPECT_EQ(store->edge_count(), 0u);
  }
  {
    SCOPED_TRACE("SET");
    auto store = constrained_store();
    const NodeId other = store->create_node_with_labels({"P"});
    // The first item is written before the store refuses the second, and the third is not reached.
    // Only errors found while the values are evaluated leave the row untouched; a refusal by the
    // store keeps the items already applied.
    SetPropertyOperator op(one_row({{"n", Value::node_ref(other)}}),
                           {SetAssignment::property_item("n", "before", expr("1")),
                            SetAssignment::property_item("n", "k", expr("1")),
                            SetAssignment::property_item("n", "after", expr("1"))});
    EXPECT_EQ(error_of(run_mut(op, *store)), violation);
    EXPECT_EQ(node_props(*store, other), "before=Integer(1)");
    // The same value is assigned through a merged map, so the constraint has to hold for entity
    // assignments as well as for single properties.
    SetPropertyOperator entity(one_row({{"n", Value::node_ref(other)}}),
                               {SetAssignment::entity_item("n", expr("{k: 1}"), true)});
    EXPECT_EQ(error_of(run_mut(entity, *store)), violation);
  }
}

// ---------------------------------------------------------------------------
// DELETE

// a -R-> b, a -S-> c, c -LOOP-> c; d alone.
struct DeleteGraph {
  GraphStore store;
  NodeId a, b, c, d;
  EdgeId ab, ac, cc;
  // The ids follow the order of creation: a to d are nodes 1 to 4, and ab, ac and cc are
  // relationships 1 to 3. The expected texts of the Delete tests are written with these numbers.
  DeleteGraph() {
    a = store.create_node_with_labels({"X"});
    b = store.create_node_with_labels({"X"});
    c = store.create_node_with_labels({});
    d = store.create_node_with_labels({});
    ab = *store.create_edge(a, b, "R");
    ac = *store.create_edge(a, c, "S");
    cc = *store.create_edge(c, c, "LOOP");
  }
  Value n(NodeId id) const { return Value::node_ref(id); }
  // The ends and the type are read from the store, so the relationship must still exist when the
  // value is built. The tests build their input rows before the operator runs.
  Value e(EdgeId id) const {
    auto ends = *store.edge_endpoints(id);
    return Value::edge_ref(id, ends.source, ends.target, TypeName(*store.get_edge_type(id)));
  }
  // Lists what is left as node ids, a bar and relationship ids. The full graph reads "N1N2N3N4 |
  // E1 E2 E3".
  std::string alive() const {
    std::string out;
    for (NodeId id : {a, b, c, d}) out += store.get_node(id) ? "N" + std::to_string(id.value) : "";
    out += " |";
    for (EdgeId id : {ab, ac, cc}) out += store.edge_exists(id) ? " E" + std::to_string(id.value) : "";
    return out;
  }
};

TEST(Delete, DeletesWhatTheRowsBind) {
  struct Case {
    std::string name;
    // Query texts of the DELETE items, evaluated for each row. They can be plain variables, lists
    // or computed values.
    std::vector<std::string> items;
    bool detach;
    // Builds the input rows from the graph.
    std::function<OperatorPtr(const DeleteGraph&)> input;
    std::string alive_after;
    std::string error;
  };
  // Nodes are judged by the relationships left once the input has ended, so deleting b together
  // with ab works in either order. Null, unbound names and a missing property delete nothing, and
  // deleting the same node twice is accepted. Other values are a type error.
  const std::vector<Case> cases = {
      {"lonely node", {"x"}, false, [](const DeleteGraph& g) { return one_row({{"x", g.n(g.d)}}); },
       "N1N2N3 | E1 E2 E3", ""},
      {"relationship", {"r"}, false, [](const DeleteGraph& g) { return one_row({{"r", g.e(g.ab)}}); },
       "N1N2N3N4 | E2 E3", ""},
      {"node with relationships", {"x"}, false, [](const DeleteGraph& g) { return one_row({{"x", g.n(g.a)}}); },
       "N1N2N3N4 | E1 E2 E3",
       "Runtime error: Cannot delete node NodeId(1) because it still has relationships; delete them first or use "
       "DETACH DELETE"},
      {"detach with a self-loop", {"x"}, true, [](const DeleteGraph& g) { return one_row({{"x", g.n(g.c)}}); },
       "N1N2N4 | E1", ""},
      {"relationship then node", {"r", "x"}, false,
       [](const DeleteGraph& g) { return one_row({{"x", g.n(g.b)}, {"r", g.e(g.ab)}}); }, "N1N3N4 | E2 E3", ""},
      {"node then relationship", {"x", "r"}, false,
       [](const DeleteGraph& g) { return one_row({{"x", g.n(g.b)}, {"r", g.e(g.ab)}}); }, "N1N3N4 | E2 E3", ""},
      // a is met with its first relationship still there; by the end of the
      // input the statement has deleted both.
      {"node over several rows", {"x", "r"}, false,
       [](const DeleteGraph& g) {
         // The node a comes up in both rows, each time with another of its two relationships.
         return rows({{{"x", g.n(g.a)}, {"r", g.e(g.ab)}}, {{"x", g.n(g.a)}, {"r", g.e(g.ac)}}});
       },
       "N2N3N4 | E3", ""},
      {"deleted twice", {"x", "x"}, true,
       [](const DeleteGraph& g) { return rows({{{"x", g.n(g.a)}}, {{"x", g.n(g.a)}}}); }, "N2N3N4 | E3", ""},
      {"null and unbound", {"x", "nobody"}, false, [](const DeleteGraph&) { return one_row({{"x", Value()}}); },
       "N1N2N3N4 | E1 E2 E3", ""},
      {"evaluated list", {"[x, y]"}, false,
       [](const DeleteGraph& g) { return one_row({{"x", g.n(g.d)}, {"y", g.e(g.ab)}}); }, "N1N2N3 | E2 E3", ""},
      {"path", {"p"}, false,
       [](const DeleteGraph& g) {
         // The path covers a, ab and b. With ab deleted, b has no relationship left and goes, but
         // a still has ac and is refused. The deletions made before the error stay, so b and ab
         // are missing from the expected text.
         return one_row({{"p", Value::path({g.a, g.b}, {g.ab})}});
       },
       "N1N3N4 | E2 E3",
       "Runtime error: Cannot delete node NodeId(1) because it still has relationships; delete them first or use "
       "DETACH DELETE"},
      {"detached path", {"p"}, true,
       [](const DeleteGraph& g) { return one_row({{"p", Value::path({g.a, g.b}, {g.ab})}}); }, "N3N4 | E3", ""},
      {"missing property", {"x.name"}, false,
       [](const DeleteGraph& g) { return one_row({{"x", g.n(g.d)}}); }, "N1N2N3N4 | E1 E2 E3", ""},
      {"computed value", {"'a' + 'b'"}, false, [](const DeleteGraph& g) { return one_row({{"x", g.n(g.d)}}); },
       "N1N2N3N4 | E1 E2 E3", "Type error: DELETE expects a node, a relationship or a path, got Property(String(\"ab\"))"},
      {"string", {"x"}, false, [](const DeleteGraph&) { return one_row({{"x", Value(PropertyValue::string("a"))}}); },
       "N1N2N3N4 | E1 E2 E3", "Type error: DELETE expects a node, a relationship or a path, got Property(String(\"a\"))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteGraph g;
    std::vector<Expression> items;
    for (const std::string& text : c.items) items.push_back(expr(text));
    // The input is built here, while the graph is still complete, and the operator changes the
    // graph when it is pulled below.
    DeleteOperator op(c.input(g), std::move(items), c.detach);
    const auto pulled = run_mut(op, g.store);
    EXPECT_EQ(error_of(pulled), c.error);
    // The graph is compared after errors as well, since a failed DELETE may have removed something
    // before it stopped.
    EXPECT_EQ(g.alive(), c.alive_after);
  }
}

TEST(Delete, RowsKeepTheirBindings) {
  DeleteGraph g;
  // Detaching removes ab and ac along with the two nodes, which leaves the self-loop on c as the
  // last relationship.
  DeleteOperator op(rows({{{"x", g.n(g.a)}}, {{"x", g.n(g.b)}}}), {expr("x")}, true);
  // The rows still come out after their nodes were deleted, with the bindings they came in with,
  // so clauses behind DELETE can go on using them.
  EXPECT_EQ(run_mut(op, g.store), (std::vector<std::string>{"x=N1", "x=N2"}));
  EXPECT_EQ(g.alive(), "N3N4 | E3");
}

}  // namespace
}  // namespace tavrisk::executor
