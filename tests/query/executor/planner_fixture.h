// A small social graph and helpers that run queries through the query engine
// and show their rows and plans as text.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "graph/store.h"
#include "query/executor/planner/query_planner.h"
#include "query/executor/record/value.h"
#include "query/parser/query_builder.h"
#include "query/query_engine.h"
#include "test_operators.h"

namespace tavrisk::executor::planner_testing {

using graph::NodeId;
using graph::PropertyValue;

// Nodes (ids in creation order):
//   1 Person Alice 35   2 Person Bob 28 (x 1.0)   3 Person Carol 41 (x 2)
//   4 Person Dave 30    5 Person Eve 50           6 Robot 'Dave' (x 1)
//   7 City 'Paris'
// KNOWS: Alice->Bob, Alice->Carol, Bob->Carol, Carol->Dave, Dave->Eve, Eve->Alice
// LIKES: Alice-{w 1}->Dave, Bob-{w 2}->Eve, Carol-{w 1.0}->Eve, Dave-{w 1}->Carol
// LIVES_IN: Alice->Paris, Robot->Paris
struct SocialGraph {
  graph::GraphStore store;

  SocialGraph() {
    person("Alice", 35);
    person("Bob", 28);
    person("Carol", 41);
    person("Dave", 30);
    person("Eve", 50);
    node({"Robot"});
    node({"City"});
    set(2, "x", PropertyValue::floating(1.0));
    set(3, "x", PropertyValue::integer(2));
    set(6, "name", PropertyValue::string("Dave"));
    set(6, "x", PropertyValue::integer(1));
    set(7, "name", PropertyValue::string("Paris"));
    for (auto [a, b] : {std::pair{1, 2}, {1, 3}, {2, 3}, {3, 4}, {4, 5}, {5, 1}}) edge(a, b, "KNOWS");
    edge(1, 4, "LIKES", PropertyValue::integer(1));
    edge(2, 5, "LIKES", PropertyValue::integer(2));
    edge(3, 5, "LIKES", PropertyValue::floating(1.0));
    edge(4, 3, "LIKES", PropertyValue::integer(1));
    edge(1, 7, "LIVES_IN");
    edge(6, 7, "LIVES_IN");
  }

  void node(const std::vector<std::string>& labels) { store.create_node_with_labels(labels); }
  void person(const char* name, std::int64_t age) {
    const NodeId id = store.create_node_with_labels({"Person"});
    set(static_cast<int>(id.value), "name", PropertyValue::string(name));
    set(static_cast<int>(id.value), "age", PropertyValue::integer(age));
  }
  void set(int id, const char* key, PropertyValue v) {
    if (!store.set_node_property("t", NodeId(static_cast<std::uint64_t>(id)), key, std::move(v))) std::abort();
  }
  void edge(int a, int b, const char* type, std::optional<PropertyValue> w = std::nullopt) {
    auto e = store.create_edge(NodeId(static_cast<std::uint64_t>(a)), NodeId(static_cast<std::uint64_t>(b)), type);
    if (!e) std::abort();
    if (w) store.set_edge_property(*e, "w", *w);
  }
};

// A value as short text: N3 for a node, E5 for a relationship, null, the
// debug text of a property value, [..] for lists.
inline std::string show(const Value& v) {
  if (auto id = v.node_id()) return "N" + std::to_string(id->value);
  if (auto id = v.edge_id()) return "E" + std::to_string(id->value);
  if (v.is_null()) return "null";
  if (const PropertyValue* p = v.as_property()) {
    if (p->is(graph::PropertyKind::String)) return std::string(p->as_string());
    if (p->is(graph::PropertyKind::Integer)) return std::to_string(p->as_integer());
    if (p->is(graph::PropertyKind::Boolean)) return p->as_bool() ? "true" : "false";
    std::string out;
    p->append_debug(out);
    return out;
  }
  if (const Value::List* list = v.as_list()) {
    std::string out = "[";
    for (std::size_t i = 0; i < list->size(); ++i) out += (i ? "," : "") + show((*list)[i]);
    return out + "]";
  }
  return v.debug();
}

// Rows as "a|b|c" texts in result order.
inline std::vector<std::string> rows_of(const RecordBatch& batch) {
  std::vector<std::string> out;
  for (const Record& r : batch.records) {
    std::string line;
    for (std::size_t i = 0; i < batch.columns.size(); ++i) {
      if (i > 0) line += '|';
      const Value* v = r.get(batch.columns[i]);
      line += v ? show(*v) : "<unbound>";
    }
    out.push_back(std::move(line));
  }
  return out;
}

inline std::vector<std::string> sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

struct Outcome {
  std::vector<std::string> columns;
  std::vector<std::string> rows;
  std::string error;  // the error's text when the query failed
};

inline Outcome run(query::QueryEngine& engine, const graph::GraphStore& store, std::string_view text) {
  Outcome out;
  auto result = engine.execute(text, store);
  if (!result) {
    out.error = result.error().to_string();
    return out;
  }
  out.columns = result->columns;
  out.rows = rows_of(*result);
  return out;
}

// The same through the mutating path (graph name "default").
inline Outcome run_mut(query::QueryEngine& engine, graph::GraphStore& store, std::string_view text) {
  Outcome out;
  auto result = engine.execute_mut(text, store, "default");
  if (!result) {
    out.error = result.error().to_string();
    return out;
  }
  out.columns = result->columns;
  out.rows = rows_of(*result);
  return out;
}

// An engine whose planner takes the general road everywhere: no count
// shortcuts, adjacency-count shapes or per-row optional expands (their rows
// are compared with these).
inline query::QueryEngine general_engine() {
  return query::QueryEngine(
      query::QueryEngine::kDefaultCapacity, [](std::string_view text) { return query::parser::parse_query(text); },
      [](bool graph_native) { return QueryPlanner::plan_fn(graph_native, false); });
}

// The operator names of an EXPLAIN, top down in tree order.
inline std::vector<std::string> explain_names(query::QueryEngine& engine, const graph::GraphStore& store,
                                              std::string_view text) {
  auto result = engine.execute("EXPLAIN " + std::string(text), store);
  if (!result) return {"error: " + result.error().to_string()};
  if (result->records.size() != 1) return {"error: not one row"};
  const Value* plan = result->records[0].get("plan");
  if (plan == nullptr || plan->as_property() == nullptr) return {"error: no plan"};
  const std::string text_plan(plan->as_property()->as_string());
  std::vector<std::string> names;
  std::size_t pos = 0;
  while (pos < text_plan.size()) {
    std::size_t end = text_plan.find('\n', pos);
    if (end == std::string::npos) end = text_plan.size();
    std::string line = text_plan.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty() || line.starts_with("---")) break;
    std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    line = line.substr(start);
    if (line.starts_with("+- ")) line = line.substr(3);
    names.push_back(line.substr(0, line.find(" (")));
  }
  return names;
}

}  // namespace tavrisk::executor::planner_testing
