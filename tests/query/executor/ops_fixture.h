// A small graph and row helpers for the operator tests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graph/store.h"
#include "query/executor/operator/physical_operator.h"
#include "query/executor/record/record.h"
#include "query/parser/ast.h"
#include "test_operators.h"

namespace tavrisk::executor::testing_ops {

using graph::PropertyValue;

// Ten nodes and eleven relationships:
//   1:A {name 'n1', v 1}   2:A {v 2}   3:A:B {v 3}   4:B {v 4.0}   5:B
//   6..10 unlabelled (6 {v 'x'})
//   e1, e2: 1-KNOWS->2 (parallel)   e3: 1-LIKES->3   e4: 2-KNOWS->3
//   e5: 3-KNOWS->4   e6: 4-LIKES->1   e7: 5-KNOWS->5 (self-loop)
//   e8: 6-KNOWS->1   e9: 3-LIKES->7   e10: 7-KNOWS->8   e11: 8-KNOWS->9
// Node 4 is reached from 1 in two hops (1-3-4) and in three (1-2-3-4).
struct OpsGraph {
  graph::GraphStore store;

  OpsGraph() {
    const std::vector<std::vector<std::string>> labels = {{"A"}, {"A"}, {"A", "B"}, {"B"}, {"B"},
                                                          {},    {},    {},         {},    {}};
    for (const auto& l : labels) store.create_node_with_labels(l);
    set(1, "name", PropertyValue::string("n1"));
    set(1, "v", PropertyValue::integer(1));
    set(2, "v", PropertyValue::integer(2));
    set(3, "v", PropertyValue::integer(3));
    set(4, "v", PropertyValue::floating(4.0));
    set(6, "v", PropertyValue::string("x"));
    const std::vector<std::tuple<int, int, const char*>> edges = {
        {1, 2, "KNOWS"}, {1, 2, "KNOWS"}, {1, 3, "LIKES"}, {2, 3, "KNOWS"}, {3, 4, "KNOWS"}, {4, 1, "LIKES"},
        {5, 5, "KNOWS"}, {6, 1, "KNOWS"}, {3, 7, "LIKES"}, {7, 8, "KNOWS"}, {8, 9, "KNOWS"}};
    for (const auto& [a, b, t] : edges) {
      if (!store.create_edge(NodeId(a), NodeId(b), t)) std::abort();
    }
  }

  void set(int node, const char* key, PropertyValue v) { (void)store.set_node_property("t", NodeId(node), key, std::move(v)); }
};

// Compact text of a value: N3 for a node, E5 for a relationship, the debug
// text of a property value, [..] for lists, P(1,2|5) for a path.
inline std::string show(const Value& v) {
  if (auto id = v.node_id()) return "N" + std::to_string(id->value);
  if (auto id = v.edge_id()) return "E" + std::to_string(id->value);
  if (const PathValue* p = v.as_path()) {
    std::string out = "P(";
    for (std::size_t i = 0; i < p->nodes.size(); ++i) out += (i ? "," : "") + std::to_string(p->nodes[i].value);
    out += "|";
    for (std::size_t i = 0; i < p->edges.size(); ++i) out += (i ? "," : "") + std::to_string(p->edges[i].value);
    return out + ")";
  }
  if (const Value::List* l = v.as_list()) {
    std::string out = "[";
    for (std::size_t i = 0; i < l->size(); ++i) out += (i ? "," : "") + show((*l)[i]);
    return out + "]";
  }
  if (const PropertyValue* p = v.as_property()) return p->debug();
  return v.debug();
}

// "a=N1 b=N2" in binding order.
inline std::string show(const Record& r) {
  std::string out;
  for (const Binding& b : r.bindings) {
    if (!out.empty()) out += ' ';
    out += std::string(b.name.view()) + "=" + show(b.value);
  }
  return out;
}

// The rows `rows` has left, or the error text as the last item (after the
// rows that went up before it).
inline std::vector<std::string> run_rows(RowPuller& rows) {
  std::vector<std::string> out;
  for (int guard = 0; guard < 100000; ++guard) {
    RecordResult r = rows.next();
    if (!r) {
      out.push_back("error: " + r.error().to_string());
      return out;
    }
    if (!*r) return out;
    out.push_back(show(**r));
  }
  out.push_back("runaway");
  return out;
}

// Every row of one run of the operator from a fresh state, as the executors
// pull a plan (in chunks; RowPuller hands them out).
inline std::vector<std::string> run_rows(const PhysicalOperator& op, const graph::GraphStore& store) {
  RowPuller rows(op, store);
  return run_rows(rows);
}

// The rows `rows` has left, taken in batches of `size` (RowPuller::next_batch).
inline std::vector<std::string> run_batches(RowPuller& rows, std::size_t size) {
  std::vector<std::string> out;
  for (int guard = 0; guard < 100000; ++guard) {
    BatchResult b = rows.next_batch(size);
    if (!b) {
      out.push_back("error: " + b.error().to_string());
      return out;
    }
    if (!*b) return out;
    for (const Record& r : (*b)->records) out.push_back(show(r));
  }
  out.push_back("runaway");
  return out;
}

// One run of the operator from a fresh state, in batches of `size`.
inline std::vector<std::string> run_batches(const PhysicalOperator& op, const graph::GraphStore& store,
                                            std::size_t size) {
  RowPuller rows(op, store);
  return run_batches(rows, size);
}

// Rows binding the given names to node references: {{"a", 1}} -> a=N1.
inline OperatorPtr node_rows(std::vector<std::vector<std::pair<std::string, std::optional<int>>>> rows) {
  std::vector<Record> out;
  for (const auto& row : rows) {
    Record r;
    for (const auto& [name, id] : row) r.bind(name, id ? Value::node_ref(NodeId(*id)) : Value::null());
    out.push_back(std::move(r));
  }
  return std::make_unique<FixedRows>(std::move(out));
}

inline OperatorPtr value_rows(std::vector<std::vector<std::pair<std::string, Value>>> rows) {
  std::vector<Record> out;
  for (auto& row : rows) {
    Record r;
    for (auto& [name, v] : row) r.bind(name, std::move(v));
    out.push_back(std::move(r));
  }
  return std::make_unique<FixedRows>(std::move(out));
}

inline Value ival(std::int64_t i) { return Value(PropertyValue::integer(i)); }

}  // namespace tavrisk::executor::testing_ops
