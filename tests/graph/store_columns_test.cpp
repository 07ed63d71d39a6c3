// Column reads of one property over a run of ids: every encoding the column
// store uses (dense, sparse, mixed), ids without a value or without a
// record, the record's own map behind the column, and the kind the result
// takes when kinds meet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/store.h"

namespace tavrisk::graph {
namespace {

using PV = PropertyValue;
using Kind = PropertyColumn::Kind;

std::vector<std::string> shown(const PropertyColumn& c) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < c.size(); ++i) out.push_back(c.valid(i) ? c.get(i).debug() : "null");
  return out;
}

// What a property access reads for one id: the column, else the node's own map.
std::string one_by_one(const GraphStore& store, NodeId id, std::string_view key) {
  if (const storage::Column* col = store.node_columns().column(key); col && col->has(id.value)) {
    PV v = col->get(id.value);
    if (!v.is_null()) return v.debug();
  }
  const Node* n = store.get_node(id);
  if (n == nullptr) return "null";
  auto it = n->properties.find(key);
  return it == n->properties.end() || it->second.is_null() ? "null" : it->second.debug();
}

class StoreColumnsTest : public ::testing::Test {
 protected:
  StoreColumnsTest() {
    // 3,000 nodes: `age` on every node but each tenth (a dense integer
    // column), `name` on each hundredth (sparse strings), `score` a float
    // on all, `flag` a boolean on the even ones, `mixed` an integer or a
    // string in turn on each fifth.
    for (int i = 1; i <= 3000; ++i) {
      const NodeId id = store.create_node_with_labels({"P"});
      if (i % 10 != 0) set(id, "age", PV::integer(i));
      if (i % 100 == 0) set(id, "name", PV::string("name-" + std::to_string(i) + "-long-enough-for-the-heap"));
      set(id, "score", PV::floating(i / 2.0));
      if (i % 2 == 0) set(id, "flag", PV::boolean(i % 4 == 0));
      if (i % 5 == 0) set(id, "mixed", i % 10 == 0 ? PV::integer(i) : PV::string("s" + std::to_string(i)));
    }
    EXPECT_TRUE(store.delete_node("t", NodeId(7)));
  }
  void set(NodeId id, const char* key, PV v) { ASSERT_TRUE(store.set_node_property("t", id, key, std::move(v))); }

  GraphStore store;
};

TEST_F(StoreColumnsTest, NodeReadsMatchOneByOneReads) {
  const std::vector<NodeId> ids = {NodeId(1), NodeId(7), NodeId(10), NodeId(0), NodeId(100), NodeId(2999),
                                   NodeId(5), NodeId(4000), NodeId(300), NodeId(2), NodeId(1000), NodeId(100)};
  struct Case {
    const char* key;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"age", Kind::Integer}, {"name", Kind::String}, {"score", Kind::Float},
      {"flag", Kind::Boolean}, {"mixed", Kind::Value},  {"absent", Kind::Null},
  };
  PropertyColumn out;
  for (const Case& c : cases) {
    store.read_node_property(c.key, ids, out);
    ASSERT_EQ(out.size(), ids.size()) << c.key;
    EXPECT_EQ(out.kind(), c.kind) << c.key;
    std::vector<std::string> expect;
    for (NodeId id : ids) expect.push_back(one_by_one(store, id, c.key));
    EXPECT_EQ(shown(out), expect) << c.key;
  }
  // The typed views agree with the rows; a null row holds the zero value.
  store.read_node_property("age", ids, out);
  ASSERT_EQ(out.integers().size(), ids.size());
  EXPECT_EQ(out.integers()[0], 1);
  EXPECT_FALSE(out.valid(1));
  EXPECT_EQ(out.integers()[1], 0);
  EXPECT_TRUE(out.floats().empty());
  EXPECT_EQ(out.valid_count(), 4u);
}

TEST_F(StoreColumnsTest, ReusedColumnForgetsThePreviousRead) {
  PropertyColumn out;
  const std::vector<NodeId> many = {NodeId(1), NodeId(2), NodeId(3), NodeId(4)};
  store.read_node_property("mixed", std::vector<NodeId>{NodeId(5), NodeId(10)}, out);
  EXPECT_EQ(out.kind(), Kind::Value);
  store.read_node_property("age", many, out);
  EXPECT_EQ(out.kind(), Kind::Integer);
  EXPECT_EQ(shown(out), (std::vector<std::string>{"Integer(1)", "Integer(2)", "Integer(3)", "Integer(4)"}));
  store.read_node_property("name", many, out);
  EXPECT_EQ(out.kind(), Kind::Null);
  EXPECT_EQ(shown(out), (std::vector<std::string>(4, "null")));
  store.read_node_property("age", std::vector<NodeId>{}, out);
  EXPECT_EQ(out.size(), 0u);
}

TEST_F(StoreColumnsTest, KindsMeetingInOneRunGiveValues) {
  // Integers in the dense column, then a float written over one row: the
  // column turns mixed, and a read over both kinds keeps each value's kind.
  set(NodeId(3), "age", PV::floating(2.5));
  PropertyColumn out;
  store.read_node_property("age", std::vector<NodeId>{NodeId(1), NodeId(3), NodeId(10)}, out);
  EXPECT_EQ(out.kind(), Kind::Value);
  EXPECT_EQ(shown(out), (std::vector<std::string>{"Integer(1)", "Float(2.5)", "null"}));
  // Only integers in the run: typed again.
  store.read_node_property("age", std::vector<NodeId>{NodeId(1), NodeId(2)}, out);
  EXPECT_EQ(out.kind(), Kind::Integer);
  // A list value has no typed form.
  set(NodeId(4), "tags", PV::array({PV::integer(1)}));
  store.read_node_property("tags", std::vector<NodeId>{NodeId(4), NodeId(5)}, out);
  EXPECT_EQ(out.kind(), Kind::Value);
  EXPECT_EQ(out.get(0), PV::array({PV::integer(1)}));
  EXPECT_FALSE(out.valid(1));
}

TEST_F(StoreColumnsTest, EdgeReadsTakeTheColumnThenTheEdgesOwnMap) {
  const EdgeId a = store.create_edge(NodeId(1), NodeId(2), "R").value();
  const EdgeId b = store.create_edge(NodeId(2), NodeId(3), "R").value();
  const EdgeId c = store.create_edge(NodeId(3), NodeId(4), "R").value();
  store.set_edge_property(a, "w", PV::integer(5));
  store.set_edge_property_sparse(b, "w", PV::integer(6));  // own map only
  store.set_edge_property(c, "w", PV::string("x"));
  ASSERT_TRUE(store.delete_edge(c));
  PropertyColumn out;
  store.read_edge_property("w", std::vector<EdgeId>{a, b, c, EdgeId(99)}, out);
  EXPECT_EQ(shown(out), (std::vector<std::string>{"Integer(5)", "Integer(6)", "null", "null"}));
  EXPECT_EQ(out.kind(), Kind::Integer);
}

}  // namespace
}  // namespace tavrisk::graph
