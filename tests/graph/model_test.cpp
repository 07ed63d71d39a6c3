#include <gtest/gtest.h>

#include <algorithm>

#include "graph/model/edge.h"
#include "graph/model/error.h"
#include "graph/model/node.h"

namespace tavrisk::graph {
namespace {

TEST(GraphErrorTest, DisplayTexts) {
  const std::pair<GraphError, const char*> cases[] = {
      {GraphError::node_not_found(NodeId(5)), "Node NodeId(5) not found"},
      {GraphError::edge_not_found(EdgeId(7)), "Edge EdgeId(7) not found"},
      {GraphError::node_already_exists(NodeId(1)), "Node NodeId(1) already exists"},
      {GraphError::edge_already_exists(EdgeId(2)), "Edge EdgeId(2) already exists"},
      {GraphError::invalid_edge_source(NodeId(4)), "Invalid edge: source node NodeId(4) does not exist"},
      {GraphError::invalid_edge_target(NodeId(9)), "Invalid edge: target node NodeId(9) does not exist"},
      {GraphError::transaction_not_found(3), "Transaction 3 not found"},
      {GraphError::transaction_not_active(3), "Transaction 3 is not active"},
      {GraphError::write_conflict("x"), "Write conflict: x"},
      {GraphError::constraint_violation("y"), "Constraint violation: y"},
  };
  for (const auto& [err, text] : cases) EXPECT_EQ(err.to_string(), text);
}

TEST(NodeTest, WithLabelsDeduplicatesAndStampsTimes) {
  Node n = Node::with_labels(NodeId(1), {"A", "B", "A"});
  EXPECT_EQ(n.labels.size(), 2u);
  EXPECT_TRUE(n.has_label("A"));
  EXPECT_TRUE(n.has_label("B"));
  EXPECT_TRUE(n.properties.empty());
  EXPECT_EQ(n.version, 1u);
  EXPECT_EQ(n.created_at, n.updated_at);
}

TEST(NodeTest, PropertyAndLabelChangesTrackUpdatedAt) {
  Node n = Node::with_labels(NodeId(1), {});
  n.updated_at = 0;
  EXPECT_FALSE(n.set_property("k", PropertyValue::integer(1)).has_value());
  EXPECT_GT(n.updated_at, 0);

  n.updated_at = 0;
  auto prev = n.set_property("k", PropertyValue::integer(1));
  ASSERT_TRUE(prev.has_value());
  EXPECT_EQ(*prev, PropertyValue::integer(1));
  EXPECT_GT(n.updated_at, 0) << "an equal value still advances updated_at";

  n.updated_at = 0;
  EXPECT_FALSE(n.remove_property("absent").has_value());
  EXPECT_FALSE(n.remove_label("absent"));
  EXPECT_EQ(n.updated_at, 0);

  EXPECT_EQ(n.remove_property("k"), PropertyValue::integer(1));
  EXPECT_GT(n.updated_at, 0);
}

TEST(NodeTest, DebugTexts) {
  Node n = Node::with_labels(NodeId(1), {"Person"});
  n.set_property("name", PropertyValue::string("Ann"));
  n.created_at = 5;
  n.updated_at = 7;
  EXPECT_EQ(n.debug(),
            "Node { id: NodeId(1), version: 1, labels: {Label(\"Person\")}, properties: {\"name\": "
            "String(\"Ann\")}, created_at: 5, updated_at: 7 }");

  Node empty = Node::with_labels(NodeId(2), {});
  empty.created_at = empty.updated_at = 0;
  EXPECT_EQ(empty.debug(), "Node { id: NodeId(2), version: 1, labels: {}, properties: {}, created_at: 0, updated_at: 0 }");

  Edge e = Edge::create(EdgeId(3), NodeId(1), NodeId(2), "R");
  e.created_at = 0;
  EXPECT_EQ(e.debug(),
            "Edge { id: EdgeId(3), version: 1, source: NodeId(1), target: NodeId(2), edge_type: EdgeType(\"R\"), "
            "properties: {}, created_at: 0 }");
}

}  // namespace
}  // namespace tavrisk::graph

namespace tavrisk::graph {
namespace {

// The batch operations a node of many labels is changed by: appending labels
// known to be absent, dropping the newest, taking out and putting back labels
// at positions. Each step is checked against a plain list of the names, from
// empty, one, two and many labels (the inline label and the array).
TEST(LabelSetTest, BatchOperationsMatchAPlainList) {
  const std::string long_name(40, 'L');
  auto names = [&](std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(i % 7 == 3 ? long_name + std::to_string(i) : "N" + std::to_string(i));
    return out;
  };
  auto listed = [](const LabelSet& s) {
    std::vector<std::string> out;
    for (const MapKey& l : s) out.emplace_back(l.view());
    return out;
  };
  for (const std::size_t start : {0u, 1u, 2u, 300u}) {
    SCOPED_TRACE(start);
    std::vector<std::string> model = names(start);
    LabelSet s(model.begin(), model.end(), model.size());
    // Appending one by one from every size, the array doubling.
    for (std::size_t i = 0; i < 5; ++i) {
      const std::string added = "A" + std::to_string(i);
      s.append_absent(added);
      model.push_back(added);
      EXPECT_EQ(listed(s), model);
    }
    // Taking out every third label and the last one, then putting them back.
    std::vector<std::uint32_t> positions;
    std::vector<std::string> gone;
    for (std::uint32_t p = 0; p < model.size(); ++p) {
      if (p % 3 == 1 || p + 1 == model.size()) {
        positions.push_back(p);
        gone.push_back(model[p]);
      }
    }
    std::vector<std::string> kept;
    for (std::uint32_t p = 0, next = 0; p < model.size(); ++p) {
      if (next < positions.size() && positions[next] == p) {
        ++next;
      } else {
        kept.push_back(model[p]);
      }
    }
    s.erase_at(positions);
    EXPECT_EQ(listed(s), kept);
    s.insert_at(positions, gone);
    EXPECT_EQ(listed(s), model);
    // Dropping the newest, down to one label and to none.
    for (const std::size_t n : {model.size() - 2, std::size_t{1}, std::size_t{0}}) {
      s.truncate(n);
      model.resize(n);
      EXPECT_EQ(listed(s), model);
      for (const std::string& l : model) EXPECT_TRUE(s.contains(l));
    }
    // Every label taken out at once, and put back.
    LabelSet all(kept.begin(), kept.end(), kept.size());
    std::vector<std::uint32_t> every(kept.size());
    for (std::uint32_t p = 0; p < every.size(); ++p) every[p] = p;
    all.erase_at(every);
    EXPECT_TRUE(all.empty());
    all.insert_at(every, kept);
    EXPECT_EQ(listed(all), kept);
  }
}

// Labels move between the one held inline and the array as they are added
// and removed; each step keeps every other label, once, in its order.
TEST(LabelSetTest, AddingAndRemovingAcrossOneAndMany) {
  const std::string long_name(40, 'L');  // a name kept on the heap
  LabelSet s;
  EXPECT_TRUE(s.insert(std::string("A")).second);
  EXPECT_FALSE(s.insert(std::string_view("A")).second);
  EXPECT_TRUE(s.insert(long_name).second);
  EXPECT_TRUE(s.emplace("C").second);
  EXPECT_EQ(std::vector<std::string>(s.begin(), s.end()), (std::vector<std::string>{"A", long_name, "C"}));
  struct Step {
    std::string erase;
    std::vector<std::string> left;
  };
  for (const Step& step : std::vector<Step>{{"absent", {"A", long_name, "C"}},
                                            {long_name, {"A", "C"}},
                                            {"A", {"C"}},
                                            {"C", {}}}) {
    s.erase(step.erase);
    EXPECT_EQ(std::vector<std::string>(s.begin(), s.end()), step.left) << "after erasing " << step.erase;
    for (const std::string& l : step.left) EXPECT_TRUE(s.contains(l));
    EXPECT_FALSE(s.contains(step.erase));
  }
  // From two labels, either one may go.
  for (const std::string& gone : {std::string("A"), long_name}) {
    LabelSet two{"A", long_name};
    LabelSet copy = two;
    two.erase(gone);
    EXPECT_EQ(two.size(), 1u);
    EXPECT_EQ(*two.begin(), gone == "A" ? long_name : "A");
    EXPECT_EQ(copy.size(), 2u) << "a copy keeps its own labels";
    EXPECT_EQ(copy, (LabelSet{long_name, "A"})) << "equality ignores order";
    EXPECT_NE(copy, two);
  }
  // A set moved from is empty, and takes labels again.
  for (const std::size_t n : {1u, 3u}) {
    LabelSet from{"A", "B", "C"};
    if (n == 1) from = LabelSet{"A"};
    LabelSet to = std::move(from);
    EXPECT_EQ(to.size(), n);
    EXPECT_TRUE(from.empty());
    EXPECT_EQ(from.begin(), from.end());
    LabelSet again;
    again = std::move(to);
    EXPECT_TRUE(to.empty());
    EXPECT_EQ(again.size(), n);
    to.insert(std::string("Z"));
    EXPECT_EQ(std::vector<std::string>(to.begin(), to.end()), std::vector<std::string>{"Z"});
  }
  // Past the array's first room of four, and out of it again from the middle.
  LabelSet many;
  std::vector<std::string> expected;
  for (int i = 0; i < 9; ++i) {
    expected.push_back(i % 2 == 0 ? "L" + std::to_string(i) : long_name + std::to_string(i));
    EXPECT_TRUE(many.insert(expected.back()).second);
  }
  const LabelSet before = many;
  for (const std::size_t at : {4u, 0u, 6u, 2u}) {
    EXPECT_EQ(many.erase(expected[at]), 1u);
    expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(at));
    EXPECT_EQ(std::vector<std::string>(many.begin(), many.end()), expected);
  }
  EXPECT_EQ(before.size(), 9u) << "a copy keeps its own labels";
  EXPECT_TRUE(before.contains(long_name + "1"));
  // A label given as a view into the set's own storage while its array grows.
  LabelSet own;
  for (int i = 0; i < 4; ++i) own.insert(long_name + std::to_string(i));
  own.insert(std::string_view(own.begin()->data(), 30));
  EXPECT_EQ(own.size(), 5u);
  EXPECT_TRUE(own.contains(std::string(30, 'L')));
}

// A set made from a list keeps each label once, in the order of its first
// mention, whether the list is short enough to be scanned or long enough to
// be looked up in a table; equality of long sets ignores their order.
TEST(LabelSetTest, MadeFromAListOfAnyLength) {
  struct Case {
    std::size_t distinct;
    std::size_t repeats;  // every label mentioned this many times
  };
  for (const Case& c : std::vector<Case>{{1, 1}, {1, 40}, {3, 2}, {16, 1}, {17, 1}, {17, 3}, {5000, 2}, {200000, 1}}) {
    std::vector<std::string> list;
    for (std::size_t r = 0; r < c.repeats; ++r) {
      for (std::size_t i = 0; i < c.distinct; ++i) {
        // Some names long enough to be kept on the heap.
        std::string name(i % 3 == 0 ? 24 : 1, 'L');
        name += std::to_string(i);
        list.push_back(std::move(name));
      }
    }
    const LabelSet set(list.begin(), list.end(), list.size());
    ASSERT_EQ(set.size(), c.distinct) << c.distinct << " x " << c.repeats;
    const std::vector<std::string> kept(set.begin(), set.end());
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), list.begin())) << c.distinct << " x " << c.repeats;
    EXPECT_TRUE(set.contains(list.back()));
    EXPECT_FALSE(set.contains("absent"));
    std::vector<std::string> reversed(list.rbegin(), list.rend());
    EXPECT_EQ(LabelSet(reversed.begin(), reversed.end(), reversed.size()), set) << c.distinct << " x " << c.repeats;
    reversed.back() = "other";
    if (c.repeats == 1) {
      EXPECT_NE(LabelSet(reversed.begin(), reversed.end(), reversed.size()), set);
    }
  }
}

}  // namespace
}  // namespace tavrisk::graph
