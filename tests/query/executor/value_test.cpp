/*
 * Checks how runtime values compare, hash, print, copy and nest, and how a Record binds and clones
 * them. Two notions of sameness run through it: operator== keeps a runtime list apart from a
 * property array with the same items, while same_key, used for grouping and DISTINCT, treats them
 * as one. Both must agree with hash(), so values that are the same under either one have to hash
 * alike. The later tests cover lists shared between copies, which a change or a take through one
 * value must leave whole for the others.
 */
#include <gtest/gtest.h>

#include <absl/container/flat_hash_set.h>

#include <cmath>
#include <limits>

#include "query/executor/record/record.h"
#include "query/executor/record/value.h"

namespace tavrisk::executor {
namespace {

using graph::PropertyValue;

Value integer(std::int64_t i) { return Value(PropertyValue::integer(i)); }
Value floating(double f) { return Value(PropertyValue::floating(f)); }
Value string(std::string_view s) { return Value(PropertyValue::string(s)); }

// The id goes into the Node itself as well as into the Value built around it. The key and number
// let two copies of one node differ in content while their id stays the same.
Node node_with(std::uint64_t id, std::string_view key, std::int64_t v) {
  Node n;
  n.id = NodeId(id);
  n.properties.emplace(std::string(key), PropertyValue::integer(v));
  return n;
}

// Inserts in the order given, so a test can build one map in two orders and check that the order
// has no effect on equality, hash or debug text.
ValueMap map_of(std::vector<std::pair<std::string, Value>> entries) {
  ValueMap m;
  for (auto& [k, v] : entries) m.insert(k, v);
  return m;
}

// The 40 bytes are a ceiling, not an exact size: a new or larger alternative in Value that pushes
// it past this fails here.
TEST(ValueTest, StaysSmallAndScalarsNeedNoHeap) {
  EXPECT_LE(sizeof(Value), 40u);
  // A short string lives inline in the PropertyValue, hence in the Value.
  Value v = string("short");
  EXPECT_EQ(v.as_property()->as_string(), "short");
}

// Nodes and relationships compare by id alone, whether held as a reference or a copy; lists and
// paths compare by content and order, maps by content without order. The kind counts first, so
// node 5 and relationship 5 differ, and so do integer 1 and float 1.0.
TEST(ValueTest, EqualityFollowsTheVariantRules) {
  struct Case {
    const char* what;
    Value a;
    Value b;
    bool equal;
  };
  std::vector<Case> cases;
  cases.push_back({"node ref equals a node copy", Value::node_ref(NodeId(5)), Value::node(NodeId(5), node_with(5, "x", 1)), true});
  cases.push_back({"node copy equals whatever it holds", Value::node(NodeId(5), node_with(5, "x", 1)),
                   Value::node(NodeId(5), node_with(5, "y", 2)), true});
  cases.push_back({"node is not a relationship", Value::node_ref(NodeId(5)),
                   Value::edge_ref(EdgeId(5), NodeId(1), NodeId(2), TypeName("R")), false});
  // Only the id 7 agrees here: the endpoints are 1 and 2 against 3 and 4, and the types are R and
  // S. Equality and hash must therefore ignore both endpoints and type.
  cases.push_back({"edge ref equals edge copy", Value::edge_ref(EdgeId(7), NodeId(1), NodeId(2), TypeName("R")),
                   Value::edge(EdgeId(7), Edge::create(EdgeId(7), NodeId(3), NodeId(4), "S")), true});
  cases.push_back({"integer 1 is not float 1.0", integer(1), floating(1.0), false});
  cases.push_back({"null property equals null property", Value(PropertyValue::null()), Value(PropertyValue::null()), true});
  cases.push_back({"null property is not Null", Value(PropertyValue::null()), Value::null(), false});
  cases.push_back({"Null equals Null", Value::null(), Value::null(), true});
  // Follows the IEEE rule for NaN, which same_key sets aside in the next test so that NaNs form
  // one group.
  cases.push_back({"NaN is unequal to itself", floating(std::nan("")), floating(std::nan("")), false});
  cases.push_back({"lists by content", Value(Value::List{integer(1), integer(2)}), Value(Value::List{integer(1), integer(2)}), true});
  cases.push_back({"list order matters", Value(Value::List{integer(1), integer(2)}), Value(Value::List{integer(2), integer(1)}), false});
  cases.push_back({"array property is not a List",
                   Value(PropertyValue::array({PropertyValue::integer(1)})), Value(Value::List{integer(1)}), false});
  cases.push_back({"maps ignore insertion order", Value(map_of({{"a", integer(1)}, {"b", integer(2)}})),
                   Value(map_of({{"b", integer(2)}, {"a", integer(1)}})), true});
  cases.push_back({"map with an extra key differs", Value(map_of({{"a", integer(1)}})),
                   Value(map_of({{"a", integer(1)}, {"b", integer(2)}})), false});
  cases.push_back({"paths by content", Value::path({NodeId(1), NodeId(2)}, {EdgeId(3)}),
                   Value::path({NodeId(1), NodeId(2)}, {EdgeId(3)}), true});
  cases.push_back({"path is not a list", Value::path({}, {}), Value(Value::List{}), false});
  for (const Case& c : cases) {
    // Each pair is tried both ways round, because a comparison between two forms, such as
    // reference and copy, could be right in one direction only.
    EXPECT_EQ(c.a == c.b, c.equal) << c.what;
    EXPECT_EQ(c.b == c.a, c.equal) << c.what << " (reversed)";
    // Hashes are compared for equal pairs only, since unequal values may collide without harm.
    if (c.equal) {
      EXPECT_EQ(c.a.hash(), c.b.hash()) << c.what;
    }
  }
}

// The keys of DISTINCT, UNION, grouping and the distinct aggregates: a value
// is one key however it was made, and one key hashes as one.
TEST(ValueTest, KeysAreOneWhicheverWayTheyWereMade) {
  using PV = PropertyValue;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Builds the property form of a list, the counterpart of Value::List. The table sets one against
  // the other, with pmap doing the same for maps.
  auto array = [](std::initializer_list<PV> items) { return Value(PV::array(PV::Array(items))); };
  auto pmap = [](std::initializer_list<std::pair<const char*, PV>> entries) {
    PV::Map m;
    for (const auto& [k, v] : entries) m.emplace(k, v);
    return Value(PV::map(std::move(m)));
  };
  struct Case {
    const char* what;
    Value a;
    Value b;
    bool same;
  };
  std::vector<Case> cases;
  cases.push_back({"a runtime list and a property list", Value(Value::List{integer(1), string("a")}),
                   array({PV::integer(1), PV::string("a")}), true});
  cases.push_back({"two runtime lists", Value(Value::List{integer(1)}), Value(Value::List{integer(1)}), true});
  cases.push_back({"Integer 1 and Float 1.0 inside lists", Value(Value::List{integer(1)}), array({PV::floating(1.0)}),
                   false});
  cases.push_back({"a list with another length", Value(Value::List{integer(1)}),
                   array({PV::integer(1), PV::integer(1)}), false});
  // Both sides read [1, [[2]]]. The left one changes from runtime to property form at its
  // innermost list, so comparison and hash have to cross between the forms at any depth, not just
  // at the top.
  cases.push_back({"nested lists of mixed forms",
                   Value(Value::List{integer(1), Value(Value::List{array({PV::integer(2)})})}),
                   array({PV::integer(1), PV::array({PV::array({PV::integer(2)})})}), true});
  cases.push_back({"nested lists differing deep down", Value(Value::List{Value(Value::List{integer(2)})}),
                   array({PV::array({PV::integer(3)})}), false});
  // The runtime map gets b before a, and its value under a is a runtime list, so this pair needs
  // both order-free maps and the crossing of forms within map values.
  cases.push_back({"a runtime map and a property map", Value(map_of({{"b", integer(2)}, {"a", Value(Value::List{integer(1)})}})),
                   pmap({{"a", PV::array({PV::integer(1)})}, {"b", PV::integer(2)}}), true});
  cases.push_back({"maps with other keys", Value(map_of({{"a", integer(1)}})), pmap({{"b", PV::integer(1)}}), false});
  cases.push_back({"maps with other values", Value(map_of({{"a", integer(1)}})), pmap({{"a", PV::floating(1.0)}}), false});
  cases.push_back({"a map is not a list", Value(map_of({})), array({}), false});
  cases.push_back({"the two nulls", Value::null(), Value(PV::null()), true});
  cases.push_back({"the two nulls inside lists", Value(Value::List{Value::null()}), array({PV::null()}), true});
  cases.push_back({"null is not an empty list", Value::null(), Value(Value::List{}), false});
  // The two NaNs differ in their sign bit, so a hash taken over the raw bits would split one key
  // in two. The zeros of both signs below raise the same point.
  cases.push_back({"NaNs of both signs", floating(nan), floating(-nan), true});
  cases.push_back({"NaNs inside lists and maps", Value(Value::List{floating(-nan)}), array({PV::floating(nan)}), true});
  cases.push_back({"NaN inside a property map", pmap({{"k", PV::floating(-nan)}}), pmap({{"k", PV::floating(nan)}}), true});
  cases.push_back({"NaN is not infinity", floating(nan), floating(std::numeric_limits<double>::infinity()), false});
  cases.push_back({"zeros of both signs", Value(Value::List{floating(-0.0)}), array({PV::floating(0.0)}), true});
  cases.push_back({"a node and a reference to it", Value::node_ref(NodeId(5)), Value::node(NodeId(5), node_with(5, "x", 1)),
                   true});
  cases.push_back({"a node is not its id", Value::node_ref(NodeId(5)), integer(5), false});
  cases.push_back({"lists of nodes", Value(Value::List{Value::node_ref(NodeId(5))}),
                   Value(Value::List{Value::node(NodeId(5), node_with(5, "x", 1))}), true});
  cases.push_back({"a list of a node is not a property list", Value(Value::List{Value::node_ref(NodeId(5))}),
                   array({PV::integer(5)}), false});
  cases.push_back({"a path is not a list", Value::path({}, {}), array({}), false});
  for (const Case& c : cases) {
    EXPECT_EQ(same_key(c.a, c.b), c.same) << c.what;
    EXPECT_EQ(same_key(c.b, c.a), c.same) << c.what << " (reversed)";
    if (c.same) {
      EXPECT_EQ(c.a.hash(), c.b.hash()) << c.what;
    }
    // Equality itself keeps the forms apart as before.
    if (c.a == c.b) {
      // Checks one direction only: equal values must share a key, but a shared key does not imply
      // equality, as the two nulls and the NaNs show.
      EXPECT_TRUE(same_key(c.a, c.b)) << c.what;
    }
  }
}

// Six inserts leave 4 entries: the node reference and its copy fall together, the relationship
// with the same number 1 stays, the two runtime lists merge, and the property array remains apart.
// That array hashes like the list, so it is operator== that keeps it separate.
TEST(ValueTest, HashSetsDeduplicateByValueEquality) {
  absl::flat_hash_set<Value> set;
  set.insert(Value::node_ref(NodeId(1)));
  set.insert(Value::node(NodeId(1), node_with(1, "a", 1)));
  set.insert(Value::edge_ref(EdgeId(1), NodeId(1), NodeId(1), TypeName("T")));
  set.insert(Value(Value::List{integer(1)}));
  set.insert(Value(Value::List{integer(1)}));
  set.insert(Value(PropertyValue::array({PropertyValue::integer(1)})));
  EXPECT_EQ(set.size(), 4u);
}

TEST(ValueTest, DebugTexts) {
  struct Case {
    Value value;
    std::string text;
  };
  std::vector<Case> cases;
  cases.push_back({integer(42), "Property(Integer(42))"});
  cases.push_back({string("a\"b"), "Property(String(\"a\\\"b\"))"});
  cases.push_back({Value::null(), "Null"});
  cases.push_back({Value(PropertyValue::null()), "Property(Null)"});
  cases.push_back({Value::node_ref(NodeId(3)), "NodeRef(NodeId(3))"});
  cases.push_back({Value::edge_ref(EdgeId(7), NodeId(1), NodeId(2), TypeName("KNOWS")),
                   "EdgeRef(EdgeId(7), NodeId(1), NodeId(2), EdgeType(\"KNOWS\"))"});
  cases.push_back({Value::path({NodeId(1), NodeId(2)}, {EdgeId(7)}), "Path { nodes: [NodeId(1), NodeId(2)], edges: [EdgeId(7)] }"});
  cases.push_back({Value::path({}, {}), "Path { nodes: [], edges: [] }"});
  cases.push_back({Value(Value::List{integer(1), Value::null()}), "List([Property(Integer(1)), Null])"});
  cases.push_back({Value(Value::List{}), "List([])"});
  // The keys print in sorted order although b was inserted first, so the text does not depend on
  // how the map was built.
  cases.push_back({Value(map_of({{"b", integer(2)}, {"a", Value::null()}})), "Map({\"a\": Null, \"b\": Property(Integer(2))})"});
  cases.push_back({Value(ValueMap{}), "Map({})"});
  for (const Case& c : cases) EXPECT_EQ(c.value.debug(), c.text);

  Node n;
  n.id = NodeId(1);
  n.created_at = n.updated_at = 5;
  // The expected text takes in the node's own debug(), so this checks the wrapping around it and
  // not the node's format.
  EXPECT_EQ(Value::node(NodeId(1), n).debug(), "Node(NodeId(1), " + n.debug() + ")");
}

TEST(ValueTest, CopiesAreDeep) {
  Value original(Value::List{string("a string far longer than fourteen bytes"), Value(map_of({{"k", integer(1)}}))});
  Value copy = original;
  // A list may be shared between copies until one of them changes it. list_to_change() has to give
  // the copy a list of its own first, or this write would show up in original.
  copy.list_to_change()->at(0) = integer(0);
  EXPECT_EQ(original.as_list()->at(0).as_property()->as_string(), "a string far longer than fourteen bytes");
  EXPECT_FALSE(original == copy);
}

// Taking items out of a list moves them only from a list no other value
// shares: a shared one is read item by item, as often as rows ask.
TEST(ValueTest, TakingFromASharedListLeavesItWhole) {
  const std::string text = "a string far longer than fourteen bytes";
  Value::List items{Value::node_ref(NodeId(3)), string(text), Value::null()};
  const Value original(items);
  // In each round the copy shares its list with original, so its takes must read without moving.
  // The second round would find holes if the first had moved items out, and take_list() still
  // returns all three after two single takes.
  for (int round = 0; round < 2; ++round) {
    Value copy = original;
    EXPECT_EQ(copy.take_list_item(1).as_property()->as_string(), text);
    EXPECT_EQ(*copy.take_list_item(0).node_id(), NodeId(3));
    EXPECT_EQ(copy.take_list(), items);
  }
  EXPECT_EQ(*original.as_list(), items);

  // This list has no other owner, so takes do move: a taken item leaves a null in its slot, which
  // keeps the positions and the size of 3, while take_list() leaves the list empty.
  Value alone(items);
  EXPECT_EQ(alone.take_list_item(1).as_property()->as_string(), text);
  EXPECT_TRUE(alone.as_list()->at(1).is_null());  // moved out
  EXPECT_EQ(alone.take_list().size(), 3u);
  EXPECT_TRUE(alone.as_list()->empty());

  Value empty(Value::List{});
  EXPECT_TRUE(empty.take_list().empty());
  // A value whose empty list was taken is still a list and can grow again.
  empty.list_to_change()->push_back(integer(1));
  EXPECT_EQ(empty.as_list()->size(), 1u);
}

TEST(ValueTest, IsNullCoversBothForms) {
  EXPECT_TRUE(Value::null().is_null());
  EXPECT_TRUE(Value(PropertyValue::null()).is_null());
  EXPECT_FALSE(integer(0).is_null());
  EXPECT_FALSE(Value(Value::List{}).is_null());
}

TEST(ValueTest, ExtendPath) {
  // With no path to extend, the result is a new one from the two nodes and the relationship.
  Value fresh = extend_path(nullptr, NodeId(1), NodeId(2), EdgeId(9));
  EXPECT_EQ(fresh, Value::path({NodeId(1), NodeId(2)}, {EdgeId(9)}));

  // The path grows only because it ends at node 2, where the new step starts; just node 3 and
  // relationship 10 are added.
  Value grown = extend_path(&fresh, NodeId(2), NodeId(3), EdgeId(10));
  EXPECT_EQ(grown, Value::path({NodeId(1), NodeId(2), NodeId(3)}, {EdgeId(9), EdgeId(10)}));
  EXPECT_EQ(fresh, Value::path({NodeId(1), NodeId(2)}, {EdgeId(9)}));  // unchanged

  // The path ends at node 2 but this step starts at 5, so the old path is dropped and a new one
  // begins. An empty path, or a value that is no path, is treated likewise below.
  Value elsewhere = extend_path(&fresh, NodeId(5), NodeId(6), EdgeId(11));
  EXPECT_EQ(elsewhere, Value::path({NodeId(5), NodeId(6)}, {EdgeId(11)}));
  Value empty = Value::path({}, {});
  EXPECT_EQ(extend_path(&empty, NodeId(1), NodeId(2), EdgeId(3)), Value::path({NodeId(1), NodeId(2)}, {EdgeId(3)}));
  Value other = integer(1);
  EXPECT_EQ(extend_path(&other, NodeId(1), NodeId(2), EdgeId(3)), Value::path({NodeId(1), NodeId(2)}, {EdgeId(3)}));
}

TEST(RecordTest, BindReplacesInPlaceAndKeepsOrder) {
  Record r;
  r.bind("a", integer(1));
  r.bind("b", integer(2));
  // Rebinding a overwrites the first slot instead of adding a third, so the positions of names in
  // a record hold steady. Lookup is case-sensitive, and an unbound name gives a null pointer.
  r.bind("a", integer(3));
  ASSERT_EQ(r.bindings.size(), 2u);
  EXPECT_EQ(r.bindings[0].name.view(), "a");
  EXPECT_EQ(r.bindings[1].name.view(), "b");
  EXPECT_EQ(*r.get("a"), integer(3));
  EXPECT_EQ(r.get("A"), nullptr);
  EXPECT_EQ(r.get("c"), nullptr);
}

TEST(ValueNestingTest, DepthCountsRuntimeAndPropertyListsAndMaps) {
  // An empty property list in `levels` containers: property lists and maps
  // in turn for the inner half, runtime ones for the outer half.
  auto nest = [](std::size_t levels) {
    PropertyValue inner = PropertyValue::array({});
    std::size_t i = 0;
    // The counter i carries on into the second loop, so the two halves add up to `levels`
    // containers. For 7 levels, 3 are property containers and 4 runtime ones around them.
    for (; i < levels / 2; ++i) {
      if (i % 2 == 0) {
        // The number comes before the nested item, so a depth count that looked at the first item
        // alone would stop short.
        inner = PropertyValue::array({PropertyValue::integer(2), std::move(inner)});
      } else {
        PropertyValue::Map m;
        m.insert_or_assign("b", std::move(inner));
        inner = PropertyValue::map(std::move(m));
      }
    }
    Value out(std::move(inner));
    for (; i < levels; ++i) {
      if (i % 2 == 0) {
        out = Value(Value::List{Value(PropertyValue::integer(1)), std::move(out)});
      } else {
        ValueMap m;
        m.insert("a", std::move(out));
        out = Value(std::move(m));
      }
    }
    return out;
  };
  const Value scalar(PropertyValue::integer(7));
  // A scalar has depth 0, so it is not deeper than 0 and any container may hold it.
  EXPECT_FALSE(nests_deeper_than(scalar, 0));
  EXPECT_FALSE(too_deep_to_hold(scalar));
  for (std::size_t levels : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{7}, kMaxValueNesting - 2,
                             kMaxValueNesting - 1, kMaxValueNesting + 3}) {
    const Value v = nest(levels);
    // The innermost empty list counts as a level too, so nest(0) has depth 1 and nest(2) has depth
    // 3.
    const std::size_t depth = levels + 1;
    // The pair of checks pins the depth exactly: deeper than depth - 1, but not deeper than depth.
    // With the limit of 500 named in the message below, a value of depth 499 may still be held, as
    // its container reaches 500, while one of depth 500 may not.
    EXPECT_TRUE(nests_deeper_than(v, depth - 1)) << levels;
    EXPECT_FALSE(nests_deeper_than(v, depth)) << levels;
    // A container holding v nests one deeper than v.
    EXPECT_EQ(too_deep_to_hold(v), depth + 1 > kMaxValueNesting) << levels;
  }
  EXPECT_EQ(nested_too_deeply().to_string(), "Runtime error: list or map nested too deeply (limit 500)");
}

TEST(RecordTest, CopiesShareNamesAndCopyValues) {
  Record r;
  Name n("person");
  r.bind(n, integer(1));
  r.matched_edges = {4, 5};
  Record c = r.clone_with_capacity(3);
  // The argument is room for further bindings, not the total: 1 binding present plus 3 to come
  // needs a capacity of at least 4.
  EXPECT_GE(c.bindings.capacity(), 4u);
  // The clone points at the same name storage instead of copying the text, while its values are
  // its own: rebinding person in c leaves r at 1.
  EXPECT_TRUE(c.bindings[0].name.same_block(n));
  EXPECT_EQ(c.matched_edges, r.matched_edges);
  c.bind("person", integer(2));
  EXPECT_EQ(*r.get("person"), integer(1));
  EXPECT_EQ(*c.get("person"), integer(2));
}

}  // namespace
}  // namespace tavrisk::executor
