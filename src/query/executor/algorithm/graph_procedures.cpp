// The procedures over the whole store that give a fixed shape of rows:
// mst, maxflow, shortestpath, weightedpath, trianglecount.
#include <cstdint>
#include <optional>
#include <string_view>

#include "graph/store.h"
#include "query/executor/algorithm/algorithm_operator.h"
#include "query/executor/algorithm/arguments.h"
#include "query/executor/algorithm/view_run.h"
#include "tavrisk-graph-algorithms/src/flow/edmonds_karp.h"
#include "tavrisk-graph-algorithms/src/mst/prim.h"
#include "tavrisk-graph-algorithms/src/pathfinding/pathfinding.h"
#include "tavrisk-graph-algorithms/src/topology/triangles.h"

namespace tavrisk::executor {

namespace {

using algorithms::GraphView;
using graph::PropertyValue;
using namespace algorithm_args;

// Every node and edge, weighed by `weights` when given.
ViewSpec whole_store(std::optional<std::string_view> weights = std::nullopt) {
  return {std::nullopt, std::nullopt, weights};
}

// Node ids are literal Integers, taken with the same bits (a negative one
// names no node).
struct Endpoints {
  algorithms::NodeId from = 0;
  algorithms::NodeId to = 0;
};

// Reads arguments 0 and 1, the source first, so when both are wrong the error is about the source.
// `second` is the word for the other end in that error, Sink or Target.
ExecResult<Endpoints> endpoints(const std::vector<query::Expression>& args, std::string_view second) {
  const auto from = literal_integer(args, 0);
  if (!from) return std::unexpected(ExecutionError::type("Source must be integer ID"));
  const auto to = literal_integer(args, 1);
  if (!to) return std::unexpected(ExecutionError::type(std::string(second) + " must be integer ID"));
  return Endpoints{static_cast<algorithms::NodeId>(*from), static_cast<algorithms::NodeId>(*to)};
}

// The node as a reference, or null when it does not exist.
Value node_or_null(const GraphStore& store, algorithms::NodeId id) {
  // The existence test keeps a row from carrying a reference to a node the store does not have.
  return store.node_exists(graph::NodeId(id)) ? Value::node_ref(graph::NodeId(id)) : Value::null();
}

Value number(double v) { return Value(PropertyValue::floating(v)); }

// No path gives no row at all, rather than a row of nulls. A found path gives one row: its cost,
// then its node ids in path order as plain integers, not node references.
void append_path_row(const std::optional<algorithms::PathResult>& found, RowList& rows) {
  if (!found) return;
  PropertyValue::Array ids;
  ids.reserve(found->path.size());
  for (algorithms::NodeId id : found->path) ids.push_back(PropertyValue::integer(static_cast<std::int64_t>(id)));
  rows.add(number(found->cost), Value(PropertyValue::array(std::move(ids))));
}

}  // namespace

ExecResult<void> AlgorithmOperator::execute_mst(const GraphStore& store, RowList& rows) const {
  // The first argument names the weight property; if it is not a literal string, the view is built
  // without one.
  auto found = run_on_view(store, whole_store(literal_string(args_, 0)), algorithms::prim_mst);
  if (!found) return std::unexpected(std::move(found.error()));
  // A reference into `found`, which must stay alive until the last row is added.
  const algorithms::MstResult& tree = *found;
  // A summary row, then one row per tree edge; the columns a row does not
  // fill are null.
  rows.reserve(rows.size() + tree.edges.size() + 1);
  // The summary row comes first and is added even when the tree has no edges. A tree of four edges
  // gives five rows: one with only the total, then four with only source, target and weight.
  rows.add(number(tree.total_weight), Value::null(), Value::null(), Value::null());
  for (const algorithms::MstEdge& edge : tree.edges) {
    rows.add(Value::null(), node_or_null(store, edge.source), node_or_null(store, edge.target), number(edge.weight));
  }
  return {};
}

// The argument count is tested before the ends are read, so a call with one argument gets the
// message about source and sink, not a type error. The third argument, when it is a literal
// string, names the capacity property.
ExecResult<void> AlgorithmOperator::execute_max_flow(const GraphStore& store, RowList& rows) const {
  if (args_.size() < 2) return std::unexpected(ExecutionError::runtime("maxFlow requires source and sink"));
  auto ends = endpoints(args_, "Sink");
  if (!ends) return std::unexpected(std::move(ends.error()));
  auto flow = run_on_view(store, whole_store(literal_string(args_, 2)), [&](const GraphView& view) {
    return algorithms::edmonds_karp(view, ends->from, ends->to);
  });
  if (!flow) return std::unexpected(std::move(flow.error()));
  // Two layers are unwrapped: a failed run has returned above, while a run that yields no flow
  // value counts as 0.0, so a successful call gives exactly one row.
  rows.add(number(flow->value_or(0.0)));
  return {};
}

// Runs a breadth-first search unless the third argument is a map naming a weight property, in
// which case the view is built with those weights and Dijkstra's algorithm is used.
ExecResult<void> AlgorithmOperator::execute_shortest_path(const GraphStore& store, RowList& rows) const {
  if (args_.size() < 2) return std::unexpected(ExecutionError::runtime("shortestPath requires source and target"));
  auto ends = endpoints(args_, "Target");
  if (!ends) return std::unexpected(std::move(ends.error()));
  // Only a configuration map switches to weights; a plain string there does not.
  std::optional<std::string_view> weights;
  // Must come before literal_map, which returns nullptr for a map holding a non-literal value; the
  // call would then quietly run unweighted.
  if (auto failed = unreadable_map(args_, 2, "shortestPath")) return std::unexpected(std::move(*failed));
  if (const PropertyValue::Map* map = literal_map(args_, 2)) {
    ConfigMap config("shortestPath", *map, {"weight_property"});
    std::string_view weight_property;
    config.read("weight_property", weight_property);
    if (config.error()) return std::unexpected(*config.error());
    // Tested after the error check because has() does not look at failures. {weight_property:
    // null} counts as absent and leaves the search unweighted.
    if (config.has("weight_property")) weights = weight_property;
  }
  auto found = run_on_view(store, whole_store(weights), [&](const GraphView& view) {
    // The same optional shapes the view and picks the algorithm, so Dijkstra never runs here on a
    // view built without a weight property.
    return weights ? algorithms::dijkstra(view, ends->from, ends->to) : algorithms::bfs(view, ends->from, ends->to);
  });
  if (!found) return std::unexpected(std::move(found.error()));
  append_path_row(*found, rows);
  return {};
}

// Shares its search and row shape with the weighted form of shortestPath, but takes the property
// as a plain string and has no unweighted fallback.
ExecResult<void> AlgorithmOperator::execute_weighted_path(const GraphStore& store, RowList& rows) const {
  if (args_.size() < 3) {
    return std::unexpected(ExecutionError::runtime("weightedPath requires source, target, and weight property"));
  }
  auto ends = endpoints(args_, "Target");
  if (!ends) return std::unexpected(std::move(ends.error()));
  const auto weights = literal_string(args_, 2);
  // A third argument that is not a literal string is an error here, unlike in maxFlow, where the
  // capacity is optional.
  if (!weights) return std::unexpected(ExecutionError::type("Weight property must be a string"));
  auto found = run_on_view(store, whole_store(weights), [&](const GraphView& view) {
    return algorithms::dijkstra(view, ends->from, ends->to);
  });
  if (!found) return std::unexpected(std::move(found.error()));
  append_path_row(*found, rows);
  return {};
}

// Takes no arguments and gives a single row; the count is converted to the signed 64-bit integer
// that property values hold.
ExecResult<void> AlgorithmOperator::execute_triangle_count(const GraphStore& store, RowList& rows) const {
  auto triangles = run_on_view(store, whole_store(), [](const GraphView& view) {
    return algorithms::count_triangles(view);
  });
  if (!triangles) return std::unexpected(std::move(triangles.error()));
  rows.add(Value(PropertyValue::integer(static_cast<std::int64_t>(*triangles))));
  return {};
}

}  // namespace tavrisk::executor
