#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "graph/store.h"
#include "tavrisk-sdk/src/embedded.h"

namespace tavrisk::sdk {
namespace {

using executor::Record;
using executor::RecordBatch;
using executor::Value;
using executor::ValueMap;
using graph::Edge;
using graph::EdgeId;
using graph::Node;
using graph::NodeId;
using graph::PropertyValue;

Record row(std::initializer_list<std::pair<const char*, Value>> bindings) {
  Record r;
  for (const auto& [name, value] : bindings) r.bind(name, value);
  return r;
}

models::QueryResult convert(const RecordBatch& batch, const graph::GraphStore& store) {
  auto result = record_batch_to_query_result(batch, store);
  EXPECT_TRUE(result.has_value());
  return result ? std::move(*result) : models::QueryResult{};
}

// A cell of the result as JSON.
JsonValue cell(const models::QueryResult& r, std::size_t row, std::size_t column) {
  return models::to_json(r.records, r.records.row(row)[column]);
}

// A gathered node or edge as JSON.
template <class Item>
JsonValue listed(const models::QueryResult& r, const Item& item) {
  return models::to_json(r.records, item.object);
}

Node carried_node(std::uint64_t id, std::string name) {
  Node n = Node::with_labels(NodeId(id), {"B", "A"});
  n.set_property("name", PropertyValue::string(name));
  return n;
}

class ConversionTest : public ::testing::Test {
 protected:
  graph::GraphStore store;
};

TEST_F(ConversionTest, BatchShapes) {
  // No records: the columns are still copied.
  RecordBatch empty{{}, {"a", "b"}};
  auto r = convert(empty, store);
  EXPECT_EQ(r.columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(r.records.empty() && r.nodes.empty() && r.edges.empty());

  // Records without columns: one empty row each.
  RecordBatch no_columns;
  no_columns.records.resize(3);
  r = convert(no_columns, store);
  ASSERT_EQ(r.records.size(), 3u);
  for (std::size_t i = 0; i < r.records.size(); ++i) EXPECT_TRUE(r.records.row(i).empty());

  // A column the record does not bind reads as null.
  RecordBatch partial;
  partial.columns = {"x", "y"};
  partial.records.push_back(row({{"x", Value(PropertyValue::integer(-3))}}));
  r = convert(partial, store);
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(cell(r, 0, 0), JsonValue(-3));
  EXPECT_TRUE(cell(r, 0, 1).is_null());
}

TEST_F(ConversionTest, PropertyCells) {
  PropertyValue::Map map;
  map.emplace("b", PropertyValue::integer(1));
  map.emplace("a", PropertyValue::floating(std::numeric_limits<double>::infinity()));
  graph::Duration d{1, 2, 3, 4};
  const struct {
    PropertyValue value;
    const char* json;
  } cases[] = {
      {PropertyValue::string("x\"y"), R"("x\"y")"},
      {PropertyValue::integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {PropertyValue::floating(1.5), "1.5"},
      {PropertyValue::floating(std::nan("")), "null"},
      {PropertyValue::boolean(true), "true"},
      {PropertyValue::datetime(1700000000123), "1700000000123"},
      {PropertyValue::duration(d), R"({"days":2,"months":1,"nanos":4,"seconds":3})"},
      {PropertyValue::map(map), R"({"a":null,"b":1})"},
      {PropertyValue::null(), "null"},
  };
  for (const auto& c : cases) {
    RecordBatch batch{{row({{"v", Value(c.value)}})}, {"v"}};
    EXPECT_EQ(cell(convert(batch, store), 0, 0).dump(), c.json) << c.value.debug();
  }
}

// JSON writes a float that is not finite as null, but the cell keeps the
// float itself, so the embedded road can hand it to Python as it is.
TEST_F(ConversionTest, NonFiniteFloatsKeepTheirValue) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double values[] = {kInf, -kInf, std::nan("")};
  for (const double v : values) {
    RecordBatch batch{{row({{"v", Value(PropertyValue::floating(v))},
                            {"l", Value(PropertyValue::array({PropertyValue::floating(v)}))}})},
                      {"v", "l"}};
    const models::QueryResult r = convert(batch, store);
    const models::Cell& scalar = r.records.row(0)[0];
    const models::Cell& item = r.records.block(r.records.row(0)[1])[0];
    for (const models::Cell& c : {scalar, item}) {
      ASSERT_EQ(c.kind(), models::CellKind::Float) << v;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(c.as_float()), std::bit_cast<std::uint64_t>(v));
    }
    EXPECT_EQ(cell(r, 0, 0).dump(), "null");
    EXPECT_EQ(cell(r, 0, 1).dump(), "[null]");
  }
  // What arrives as JSON stays as JSON has it.
  EXPECT_EQ(models::Cell::floating(kInf).kind(), models::CellKind::Null);
}

TEST_F(ConversionTest, NodeCellsAndGathering) {
  const NodeId stored = store.create_node_with_labels({"P"});
  ASSERT_TRUE(store.set_node_property("default", stored, "age", PropertyValue::integer(7)).has_value());

  RecordBatch batch;
  batch.columns = {"a", "b"};
  // The carried copy of node 1 comes first, then a reference to the same id;
  // the same node twice in one row; a reference to a node the store lacks.
  batch.records.push_back(row({{"a", Value::node(NodeId(1), carried_node(1, "old"))}, {"b", Value::node_ref(NodeId(1))}}));
  batch.records.push_back(row({{"a", Value::node_ref(NodeId(99))}, {"b", Value::node_ref(NodeId(99))}}));
  auto r = convert(batch, store);

  EXPECT_EQ(cell(r, 0, 0).dump(), R"({"id":"1","labels":["A","B"],"properties":{"name":"old"}})");
  EXPECT_EQ(cell(r, 0, 1).dump(), R"({"id":"1","labels":["P"],"properties":{"age":7}})");
  EXPECT_EQ(cell(r, 1, 0).dump(), R"({"id":"99","labels":[],"properties":{}})");
  EXPECT_EQ(cell(r, 1, 1), cell(r, 1, 0));

  ASSERT_EQ(r.nodes.size(), 2u);
  // The first occurrence decides.
  EXPECT_EQ(listed(r, r.nodes[0]).dump(), R"({"id":"1","labels":["A","B"],"properties":{"name":"old"}})");
  EXPECT_EQ(listed(r, r.nodes[1]).dump(), R"({"id":"99","labels":[],"properties":{}})");
  EXPECT_TRUE(r.edges.empty());
}

TEST_F(ConversionTest, EdgeCellsAndGathering) {
  Edge carried = Edge::create(EdgeId(7), NodeId(1), NodeId(2), "KNOWS");
  carried.properties.emplace("w", PropertyValue::floating(0.5));
  RecordBatch batch;
  batch.columns = {"r", "n"};
  // Edge 7 first met as a reference, later carried: the list keeps the reference's empty properties.
  batch.records.push_back(row({{"r", Value::edge_ref(EdgeId(7), NodeId(1), NodeId(2), executor::TypeName("KNOWS"))},
                               {"n", Value::node_ref(NodeId(7))}}));
  batch.records.push_back(row({{"r", Value::edge(EdgeId(7), carried)}}));
  auto r = convert(batch, store);

  EXPECT_EQ(cell(r, 0, 0).dump(), R"({"id":"7","properties":{},"source":"1","target":"2","type":"KNOWS"})");
  EXPECT_EQ(cell(r, 1, 0).dump(), R"({"id":"7","properties":{"w":0.5},"source":"1","target":"2","type":"KNOWS"})");
  ASSERT_EQ(r.edges.size(), 1u);
  EXPECT_EQ(listed(r, r.edges[0]).dump(), R"({"id":"7","properties":{},"source":"1","target":"2","type":"KNOWS"})");
  // Node 7 and edge 7 do not collide.
  ASSERT_EQ(r.nodes.size(), 1u);
  EXPECT_EQ(listed(r, r.nodes[0])["id"], "7");
}

TEST_F(ConversionTest, EdgeReferencesCarryTheStoredProperties) {
  store.create_node_with_labels({"A"});
  store.create_node_with_labels({"B"});
  const EdgeId e = *store.create_edge(NodeId(1), NodeId(2), "R");
  store.set_edge_property(e, "w", PropertyValue::integer(5));
  const Value ref = Value::edge_ref(e, NodeId(1), NodeId(2), executor::TypeName("R"));
  ValueMap map;
  map.insert("k", ref);
  RecordBatch batch;
  batch.columns = {"r", "l", "m", "gone"};
  batch.records.push_back(row({{"r", ref},
                               {"l", Value(Value::List{ref})},
                               {"m", Value(std::move(map))},
                               {"gone", Value::edge_ref(EdgeId(99), NodeId(1), NodeId(2), executor::TypeName("R"))}}));
  auto r = convert(batch, store);
  const std::string edge = R"({"id":"1","properties":{"w":5},"source":"1","target":"2","type":"R"})";
  EXPECT_EQ(cell(r, 0, 0).dump(), edge);
  EXPECT_EQ(cell(r, 0, 1).dump(), "[" + edge + "]");
  EXPECT_EQ(cell(r, 0, 2).dump(), R"({"k":)" + edge + "}");
  // A relationship the store no longer has keeps its reference's own fields.
  EXPECT_EQ(cell(r, 0, 3).dump(), R"({"id":"99","properties":{},"source":"1","target":"2","type":"R"})");
  ASSERT_EQ(r.edges.size(), 2u);
  EXPECT_EQ(listed(r, r.edges[0])["properties"].dump(), R"({"w":5})");
}

TEST_F(ConversionTest, PathsAreNotGathered) {
  RecordBatch batch;
  batch.columns = {"p", "q"};
  batch.records.push_back(row({{"p", Value::path({NodeId(4)}, {})},
                               {"q", Value::path({NodeId(1), NodeId(2)}, {EdgeId(10)})}}));
  auto r = convert(batch, store);
  EXPECT_EQ(cell(r, 0, 0).dump(), R"({"edges":[],"length":0,"nodes":["4"]})");
  EXPECT_EQ(cell(r, 0, 1).dump(), R"({"edges":["10"],"length":1,"nodes":["1","2"]})");
  EXPECT_TRUE(cell(r, 0, 1)["length"].is_number_integer());
  EXPECT_TRUE(r.nodes.empty() && r.edges.empty());
}

TEST_F(ConversionTest, ListsAndMapsBecomeJsonStructures) {
  ValueMap inner;
  inner.insert("b", Value(PropertyValue::string("x")));
  inner.insert("a", Value::node(NodeId(3), carried_node(3, "n3")));
  Value list(Value::List{Value(PropertyValue::integer(1)), Value::null(), Value(std::move(inner)),
                         Value(Value::List{Value::edge_ref(EdgeId(2), NodeId(3), NodeId(3), executor::TypeName("T"))})});
  RecordBatch batch{{row({{"l", list}})}, {"l"}};
  auto r = convert(batch, store);
  EXPECT_EQ(cell(r, 0, 0).dump(),
            R"([1,null,{"a":{"id":"3","labels":["A","B"],"properties":{"name":"n3"}},"b":"x"},)"
            R"([{"id":"2","properties":{},"source":"3","target":"3","type":"T"}]])");
  // Nodes and edges inside lists and maps are rendered, not gathered.
  EXPECT_TRUE(r.nodes.empty() && r.edges.empty());
}

// The read path hands the builder the plan root's chunks: an id column of
// nodes and a column of values, with a selection and a result column the
// rows do not bind. The cells and gathered nodes are those of the same rows
// handed over as records.
TEST_F(ConversionTest, ChunksConvertAsTheirRecordsDo) {
  const NodeId stored = store.create_node_with_labels({"P"});
  ASSERT_TRUE(store.set_node_property("default", stored, "age", PropertyValue::integer(7)).has_value());

  executor::Chunk chunk(std::vector<executor::ColumnType>{executor::ColumnType::NodeId, executor::ColumnType::Value});
  chunk.reserve(4);
  auto& nodes = chunk.column<executor::NodeColumn>(0);
  auto& values = chunk.column<executor::ValueColumn>(1);
  nodes.set(0, stored);
  nodes.set_null(1);
  nodes.set(2, stored);
  nodes.set(3, NodeId(99));
  values[0] = Value(PropertyValue::integer(10));
  values[1] = Value(PropertyValue::string("s"));
  values[2] = Value(PropertyValue::floating(2.5));
  values[3] = Value(Value::List{Value(PropertyValue::integer(1)), Value::node_ref(stored)});
  chunk.set_size(4);
  const std::uint16_t keep[] = {0, 1, 3};
  chunk.selection().assign(keep);
  const executor::Schema schema({executor::Name("n"), executor::Name("v")});
  const std::vector<std::string> columns{"n", "missing", "v"};
  const executor::Slot slots[] = {0, executor::kNoSlot, 1};

  QueryResultBuilder builder(store);
  builder.begin(columns);
  ASSERT_TRUE(builder.append(chunk, schema, slots, 0, 2));
  ASSERT_TRUE(builder.append(chunk, schema, slots, 2, 3));
  auto from_chunks = builder.finish();
  ASSERT_TRUE(from_chunks.has_value());

  RecordBatch batch;
  batch.columns = columns;
  for (std::uint16_t r : keep) {
    Record record;
    record.bind("n", executor::chunk_value(chunk, 0, r));
    record.bind("v", values[r]);
    batch.records.push_back(std::move(record));
  }
  auto from_records = convert(batch, store);

  ASSERT_EQ(from_chunks->records.size(), 3u);
  EXPECT_EQ(from_chunks->columns, columns);
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      EXPECT_EQ(cell(*from_chunks, r, c).dump(), cell(from_records, r, c).dump()) << r << ", " << c;
    }
  }
  EXPECT_EQ(cell(*from_chunks, 0, 0).dump(), R"({"id":"1","labels":["P"],"properties":{"age":7}})");
  EXPECT_TRUE(cell(*from_chunks, 1, 0).is_null());
  EXPECT_TRUE(cell(*from_chunks, 0, 1).is_null());
  EXPECT_EQ(cell(*from_chunks, 2, 2).dump(), R"([1,{"id":"1","labels":["P"],"properties":{"age":7}}])");
  ASSERT_EQ(from_chunks->nodes.size(), 2u);
  EXPECT_EQ(listed(*from_chunks, from_chunks->nodes[0])["id"], "1");
  EXPECT_EQ(listed(*from_chunks, from_chunks->nodes[1])["id"], "99");
}

// Thousands of nodes, met in no order of their ids and each more than once:
// every cell is the node as the store holds it (labels in name order, also
// after some were added and removed), and the node list holds every node
// once, in order of first appearance, also past the point where the builder
// stops keeping the ids met in a hash set; an id the store never had among
// them is listed once too.
TEST_F(ConversionTest, ManyNodesAreListedOnceInOrderOfFirstAppearance) {
  constexpr std::size_t kNodes = 6000;
  const std::vector<graph::Label> label_sets[] = {{"Z", "A"}, {}, {"M"}};
  std::vector<NodeId> ids;
  for (std::size_t i = 0; i < kNodes; ++i) {
    ids.push_back(store.create_node_with_labels(label_sets[i % 3]));
    ASSERT_TRUE(
        store.set_node_property("default", ids.back(), "k", PropertyValue::integer(static_cast<std::int64_t>(i)))
            .has_value());
  }
  // Text and nested values in some nodes' properties: their cells are
  // written after the rows' when the nodes are many.
  for (std::size_t i = 0; i < kNodes; i += 5) {
    PropertyValue::Map nested;
    nested.emplace("z", PropertyValue::string("deep " + std::to_string(i)));
    nested.emplace("a", PropertyValue::array({PropertyValue::integer(1), PropertyValue::string("x")}));
    ASSERT_TRUE(store.set_node_property("default", ids[i], "m", PropertyValue::map(std::move(nested))).has_value());
    ASSERT_TRUE(
        store.set_node_property("default", ids[i], "b", PropertyValue::string("t" + std::to_string(i))).has_value());
  }
  for (std::size_t i = 0; i < kNodes; i += 7) ASSERT_TRUE(store.add_label_to_node("default", ids[i], "B").has_value());
  for (std::size_t i = 0; i < kNodes; i += 11) ASSERT_TRUE(store.remove_label_from_node(ids[i], "A").has_value());
  const NodeId unknown(1'000'000'000'000);

  std::vector<NodeId> order = ids;
  std::shuffle(order.begin(), order.end(), std::mt19937(3));
  std::vector<NodeId> met = order;
  met.insert(met.begin() + 100, unknown);
  met.insert(met.end(), order.rbegin(), order.rend());
  met.push_back(unknown);

  QueryResultBuilder builder(store);
  builder.begin({"n"});
  const executor::Schema schema({executor::Name("n")});
  const executor::Slot slots[] = {0};
  for (std::size_t start = 0; start < met.size(); start += executor::kChunkCapacity) {
    const std::size_t n = std::min(executor::kChunkCapacity, met.size() - start);
    executor::Chunk chunk(std::vector<executor::ColumnType>{executor::ColumnType::NodeId});
    chunk.reserve(n);
    auto& column = chunk.column<executor::NodeColumn>(0);
    for (std::size_t i = 0; i < n; ++i) column.set(i, met[start + i]);
    chunk.set_size(n);
    ASSERT_TRUE(builder.append(chunk, schema, slots, 0, n));
  }
  auto result = builder.finish();
  ASSERT_TRUE(result.has_value());

  auto expected = [&](NodeId id) {
    JsonValue j;
    j["id"] = std::to_string(id.value);
    j["labels"] = JsonValue::array();
    j["properties"] = JsonValue::object();
    if (const Node* node = store.get_node(id)) {
      std::vector<std::string> labels(node->labels.begin(), node->labels.end());
      std::sort(labels.begin(), labels.end());
      j["labels"] = labels;
      for (const auto& [k, v] : node->properties) j["properties"][k] = v.to_json();
    }
    return j.dump();
  };
  ASSERT_EQ(result->records.size(), met.size());
  for (std::size_t r = 0; r < met.size(); ++r) ASSERT_EQ(cell(*result, r, 0).dump(), expected(met[r])) << r;
  std::vector<NodeId> first_met(order.begin(), order.end());
  first_met.insert(first_met.begin() + 100, unknown);
  ASSERT_EQ(result->nodes.size(), first_met.size());
  for (std::size_t i = 0; i < first_met.size(); ++i) {
    ASSERT_EQ(listed(*result, result->nodes[i]).dump(), expected(first_met[i])) << i;
  }
}

// Cells of every kind read back as the JSON they stand for; rows of a
// server's answer may differ in width.
TEST(RecordsTest, CellsAndRowsOfAnyWidth) {
  models::Records records;
  const JsonValue values[] = {
      JsonValue(nullptr), JsonValue(true), JsonValue(std::int64_t{-5}), JsonValue(std::uint64_t{18446744073709551615u}),
      JsonValue(0.25), JsonValue("t\u00e9xt"), JsonValue::parse(R"([1,[2,{"b":[]}],"x"])"),
      JsonValue::parse(R"({"b":1,"a":{"c":"d"}})")};
  for (const JsonValue& v : values) records.push_cell(models::from_json(records, v));
  records.end_row();
  records.end_row();  // an empty row
  records.push_cell(models::Cell::integer(3));
  records.end_row();
  ASSERT_EQ(records.size(), 3u);
  ASSERT_EQ(records.row(0).size(), std::size(values));
  for (std::size_t i = 0; i < std::size(values); ++i) {
    EXPECT_EQ(models::to_json(records, records.row(0)[i]).dump(), values[i].dump());
  }
  EXPECT_EQ(records.row(0)[3].kind(), models::CellKind::UInt);
  EXPECT_TRUE(records.row(1).empty());
  ASSERT_EQ(records.row(2).size(), 1u);
  EXPECT_EQ(records.row(2)[0].as_int(), 3);
  // A number that fits a signed integer is an Int whatever its JSON kind.
  EXPECT_EQ(models::Cell::unsigned_integer(7).kind(), models::CellKind::Int);
  EXPECT_EQ(models::Cell::floating(std::nan("")).kind(), models::CellKind::Null);
}

TEST_F(ConversionTest, NestingBeyondTheLimitIsRefused) {
  auto nested = [](std::size_t depth) {
    Value v(PropertyValue::integer(1));
    for (std::size_t i = 0; i < depth; ++i) v = Value(Value::List{std::move(v)});
    return v;
  };
  RecordBatch ok{{row({{"v", nested(kMaxResultDepth)}})}, {"v"}};
  EXPECT_TRUE(record_batch_to_query_result(ok, store).has_value());
  RecordBatch deep{{row({{"v", nested(kMaxResultDepth + 1)}})}, {"v"}};
  auto r = record_batch_to_query_result(deep, store);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "Query error: Result value nested more than 1000 levels deep");

  // The builder keeps taking rows after such a value, so the run goes on and
  // an error it meets later is the one reported; without one, the nesting
  // error is.
  QueryResultBuilder builder(store);
  builder.begin(deep.columns);
  EXPECT_TRUE(builder.append_records(deep.records));
  EXPECT_TRUE(builder.append_records(ok.records));
  auto after = builder.finish();
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().to_string(), "Query error: Result value nested more than 1000 levels deep");
}

}  // namespace
}  // namespace tavrisk::sdk
